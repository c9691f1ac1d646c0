#pragma once

#include <memory>

#include "ui/surface.h"

namespace ui {

// A fresh copy of the program's bitmap `id` (the ids of res/bitmaps.h), or
// null when the program has no such bitmap.
std::unique_ptr<Surface> LoadBitmap(int id);

}  // namespace ui
