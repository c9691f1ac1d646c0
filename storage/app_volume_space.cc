/*
 * Turns the volume's byte counts into whole MiB and tests whether a package fits.
 */
#include "storage/app_volume_space.h"

namespace storage {

int FreeMiB(platform::AppVolume* volume) {
  constexpr uint64_t kMiB = 1u << 20;
  uint64_t free_bytes = 0;
  if (volume == nullptr || !volume->FreeBytes(&free_bytes)) return -1;
  return static_cast<int>(free_bytes / kMiB);
}

bool HasRoomFor(int64_t free_mib, uint64_t bytes) {
  // The extra one covers the part rounded off: 5.5 MiB needs 6 free. A free_mib of -1 always
  // fails.
  return free_mib >= static_cast<int64_t>(bytes >> 20) + 1;
}

bool FitsOnceRecreated(platform::AppVolume* volume, uint64_t bytes) {
  uint64_t capacity = 0;
  if (volume == nullptr || !volume->CapacityBytes(&capacity)) return true;
  return HasRoomFor(static_cast<int64_t>(capacity >> 20), bytes);
}

}  // namespace storage
