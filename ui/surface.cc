#include "ui/surface.h"

#include <new>

namespace ui {

Surface::Surface(int width, int height)
    : surface_(SDL_CreateRGBSurfaceWithFormat(0, width, height, 32, SDL_PIXELFORMAT_XRGB8888)) {
  if (surface_ == nullptr) throw std::bad_alloc();
}

Surface::~Surface() {
  SDL_FreeSurface(surface_);
}

void Surface::Fill(const Rect& rect, Color color) {
  SDL_Rect r{rect.left, rect.top, rect.width(), rect.height()};
  SDL_FillRect(surface_, &r, SDL_MapRGB(surface_->format, color.r, color.g, color.b));
}

void Surface::CopyFrom(const Surface& src, int src_x, int src_y, int width, int height, int x,
                       int y) {
  SDL_Rect from{src_x, src_y, width, height};
  SDL_Rect to{x, y, width, height};
  SDL_BlitSurface(src.surface_, &from, surface_, &to);
}

void Surface::Outline(const Rect& rect, Color color) {
  Fill({rect.left, rect.top, rect.right, rect.top + 1}, color);
  Fill({rect.left, rect.bottom - 1, rect.right, rect.bottom}, color);
  Fill({rect.left, rect.top, rect.left + 1, rect.bottom}, color);
  Fill({rect.right - 1, rect.top, rect.right, rect.bottom}, color);
}

Color Surface::At(int x, int y) const {
  const auto* row = static_cast<const uint8_t*>(surface_->pixels) + y * surface_->pitch;
  const uint32_t pixel = reinterpret_cast<const uint32_t*>(row)[x];
  Color c;
  SDL_GetRGB(pixel, surface_->format, &c.r, &c.g, &c.b);
  return c;
}

}  // namespace ui
