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
bool HasRoomFor(int free_mib, uint32_t bytes);

}  // namespace storage
