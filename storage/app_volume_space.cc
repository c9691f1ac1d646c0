#include "storage/app_volume_space.h"

namespace storage {

int FreeMiB(platform::AppVolume* volume) {
  constexpr uint64_t kMiB = 1u << 20;
  uint64_t free_bytes = 0;
  if (volume == nullptr || !volume->FreeBytes(&free_bytes)) return -1;
  return static_cast<int>(free_bytes / kMiB);
}

bool HasRoomFor(int free_mib, uint32_t bytes) {
  return free_mib >= static_cast<int>(bytes >> 20) + 1;
}

}  // namespace storage
