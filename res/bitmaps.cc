#include "res/bitmaps.h"

#include "res/bitmap_data.h"
#include "ui/png.h"

namespace res {

std::unique_ptr<ui::Surface> LoadBitmap(int id) {
  for (int i = 0; i < kBitmapCount; ++i) {
    if (kBitmapData[i].id == id) return ui::DecodePng(kBitmapData[i].png, kBitmapData[i].size);
  }
  return nullptr;
}

}  // namespace res
