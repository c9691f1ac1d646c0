#pragma once

#include <memory>

#include "ui/surface.h"

namespace art {

// Draws the program's artwork for bitmap `id` (the ids of res/bitmaps.h) from
// scratch; null for an id the program does not have. Used by the build's
// artwork generator, whose pictures are then built into the program.
std::unique_ptr<ui::Surface> DrawArt(int id);

}  // namespace art
