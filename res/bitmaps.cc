/*
 * Scans the built-in table for the id; the first match wins, without copying.
 */
#include "res/bitmaps.h"

#include "res/bitmap_data.h"

namespace res {

std::span<const uint8_t> BitmapPng(int id) {
  for (int i = 0; i < kBitmapCount; ++i) {
    if (kBitmapData[i].id == id) return {kBitmapData[i].png, kBitmapData[i].size};
  }
  return {};
}

}  // namespace res
