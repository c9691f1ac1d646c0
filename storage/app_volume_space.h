#pragma once

// The application volume's room, in the whole MiB that the unit reckons in.

#include <cstdint>

#include "platform/app_volume.h"

namespace storage {

// The volume's free space in whole MiB; -1 when there is no volume or its
// free space cannot be read.
int FreeMiB(platform::AppVolume* volume);

// True when `free_mib` holds `bytes` (in whole MiB, rounded down) with one
// MiB to spare.
bool HasRoomFor(int64_t free_mib, uint64_t bytes);

// False when the volume, once re-created, cannot hold `bytes` with one MiB to
// spare; true when it can, and when its capacity cannot be read (the free
// space is tested again after the re-creation).
bool FitsOnceRecreated(platform::AppVolume* volume, uint64_t bytes);

}  // namespace storage
