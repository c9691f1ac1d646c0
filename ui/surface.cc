#include "ui/surface.h"

#include <new>

namespace ui {

Surface::Surface(int width, int height)
    : surface_(SDL_CreateRGBSurfaceWithFormat(0, width, height, 32, SDL_PIXELFORMAT_XRGB8888)) {
  if (surface_ == nullptr) throw std::bad_alloc();
}

std::unique_ptr<Surface> Surface::Adopt(SDL_Surface* surface) {
  return std::unique_ptr<Surface>(new Surface(surface));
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

void Surface::Blend(const Surface& src, int x, int y, const Rect& clip) {
  SDL_Rect area{clip.left, clip.top, clip.width(), clip.height()};
  SDL_SetClipRect(surface_, &area);
  SDL_Rect to{x, y, src.width(), src.height()};
  SDL_SetSurfaceBlendMode(src.surface_, SDL_BLENDMODE_BLEND);
  SDL_BlitSurface(src.surface_, nullptr, surface_, &to);
  SDL_SetClipRect(surface_, nullptr);
}

void Surface::Outline(const Rect& rect, Color color) {
  Fill({rect.left, rect.top, rect.right, rect.top + 1}, color);
  Fill({rect.left, rect.bottom - 1, rect.right, rect.bottom}, color);
  Fill({rect.left, rect.top, rect.left + 1, rect.bottom}, color);
  Fill({rect.right - 1, rect.top, rect.right, rect.bottom}, color);
}

void Surface::Set(int x, int y, Color color) {
  auto* row = static_cast<uint8_t*>(surface_->pixels) + y * surface_->pitch;
  reinterpret_cast<uint32_t*>(row)[x] = SDL_MapRGB(surface_->format, color.r, color.g, color.b);
}

Color Surface::At(int x, int y) const {
  const auto* row = static_cast<const uint8_t*>(surface_->pixels) + y * surface_->pitch;
  const uint32_t pixel = reinterpret_cast<const uint32_t*>(row)[x];
  Color c;
  SDL_GetRGB(pixel, surface_->format, &c.r, &c.g, &c.b);
  return c;
}

}  // namespace ui
