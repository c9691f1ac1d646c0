/*
 * Implements the surface on an SDL surface held in Rep, whose destructor frees it. Surfaces come
 * either from a size or through Adopt, and both ways end in the constructor that rejects null and
 * caches the dimensions. Fills and blits go through SDL, which clips them; At and Set address
 * pixels directly and do not.
 */
#include "ui/surface.h"

#include <new>

#include "ui/sdl_surface.h"

namespace ui {

struct Surface::Rep {
  explicit Rep(SDL_Surface* surface) : sdl(surface) {}
  ~Rep() { SDL_FreeSurface(sdl); }
  Rep(const Rep&) = delete;
  Rep& operator=(const Rep&) = delete;

  SDL_Surface* const sdl;
};

std::unique_ptr<Surface> SdlSurface::Adopt(SDL_Surface* surface) {
  // make_unique cannot reach the private constructor. A null `surface` makes that constructor
  // throw std::bad_alloc.
  return std::unique_ptr<Surface>(new Surface(std::make_unique<Surface::Rep>(surface)));
}

SDL_Surface* SdlSurface::Of(const Surface& surface) {
  return surface.rep_->sdl;
}

Surface::Surface(int width, int height)
    : Surface(std::make_unique<Rep>(
          SDL_CreateRGBSurfaceWithFormat(0, width, height, 32, SDL_PIXELFORMAT_XRGB8888))) {}

Surface::Surface(std::unique_ptr<Rep> rep) : rep_(std::move(rep)) {
  if (rep_->sdl == nullptr) throw std::bad_alloc();
  width_ = rep_->sdl->w;
  height_ = rep_->sdl->h;
}

// Defined here, where Rep is complete, because unique_ptr needs the full type to delete it.
Surface::~Surface() = default;

void Surface::Fill(const Rect& rect, Color color) {
  SDL_Surface* surface = rep_->sdl;
  SDL_Rect r{rect.left, rect.top, rect.width(), rect.height()};
  SDL_FillRect(surface, &r, SDL_MapRGB(surface->format, color.r, color.g, color.b));
}

void Surface::CopyFrom(const Surface& src, int src_x, int src_y, int width, int height, int x,
                       int y) {
  SDL_Rect from{src_x, src_y, width, height};
  SDL_Rect to{x, y, width, height};
  SDL_BlitSurface(src.rep_->sdl, &from, rep_->sdl, &to);
}

void Surface::Blend(const Surface& src, int x, int y, const Rect& clip) {
  SDL_Surface* surface = rep_->sdl;
  SDL_Rect area{clip.left, clip.top, clip.width(), clip.height()};
  SDL_SetClipRect(surface, &area);
  SDL_Rect to{x, y, src.width(), src.height()};
  SDL_SetSurfaceBlendMode(src.rep_->sdl, SDL_BLENDMODE_BLEND);
  SDL_BlitSurface(src.rep_->sdl, nullptr, surface, &to);
  // Resets the clip to the whole surface; otherwise later fills and copies would stay confined to
  // this rectangle.
  SDL_SetClipRect(surface, nullptr);
}

void Surface::Outline(const Rect& rect, Color color) {
  Fill({rect.left, rect.top, rect.right, rect.top + 1}, color);
  // `right` and `bottom` are exclusive: with a bottom of 20 the last row is y = 19.
  Fill({rect.left, rect.bottom - 1, rect.right, rect.bottom}, color);
  Fill({rect.left, rect.top, rect.left + 1, rect.bottom}, color);
  Fill({rect.right - 1, rect.top, rect.right, rect.bottom}, color);
}

// The position must lie inside the surface and the pixels must be 32-bit, as the sized constructor
// makes them. Rows are stepped in bytes because `pitch` may exceed 4 x width.
void Surface::Set(int x, int y, Color color) {
  SDL_Surface* surface = rep_->sdl;
  auto* row = static_cast<uint8_t*>(surface->pixels) + y * surface->pitch;
  reinterpret_cast<uint32_t*>(row)[x] = SDL_MapRGB(surface->format, color.r, color.g, color.b);
}

Color Surface::At(int x, int y) const {
  const SDL_Surface* surface = rep_->sdl;
  const auto* row = static_cast<const uint8_t*>(surface->pixels) + y * surface->pitch;
  const uint32_t pixel = reinterpret_cast<const uint32_t*>(row)[x];
  Color c;
  SDL_GetRGB(pixel, surface->format, &c.r, &c.g, &c.b);
  return c;
}

}  // namespace ui
