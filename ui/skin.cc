/*
 * Looks up a bitmap's PNG bytes by id and decodes them anew on each call; bytes that do not decode
 * also give null.
 */
#include "ui/skin.h"

#include "res/bitmaps.h"
#include "ui/png.h"

namespace ui {

std::unique_ptr<Surface> LoadBitmap(int id) {
  const std::span<const uint8_t> png = res::BitmapPng(id);
  if (png.empty()) return nullptr;
  return DecodePng(png.data(), png.size());
}

}  // namespace ui
