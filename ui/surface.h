#pragma once

#include <SDL.h>

#include <memory>

#include "ui/geometry.h"

namespace ui {

// An owned picture of XRGB8888 pixels. XRGB and not ARGB: an alpha channel
// would keep partial alpha on antialiased edges that later copies darken.
class Surface {
 public:
  Surface(int width, int height);
  // Takes ownership of an SDL surface of any format (such as rendered text).
  static std::unique_ptr<Surface> Adopt(SDL_Surface* surface);
  ~Surface();
  Surface(const Surface&) = delete;
  Surface& operator=(const Surface&) = delete;

  int width() const { return surface_->w; }
  int height() const { return surface_->h; }
  SDL_Surface* sdl() const { return surface_; }

  void Fill(const Rect& rect, Color color);
  // Copies `width` x `height` pixels from (`src_x`, `src_y`) of `src` to
  // (`x`, `y`) of this surface; both sides are clipped.
  void CopyFrom(const Surface& src, int src_x, int src_y, int width, int height, int x, int y);
  // Blends `src` (with its alpha) onto this surface at (`x`, `y`), touching
  // only pixels inside `clip`.
  void Blend(const Surface& src, int x, int y, const Rect& clip);
  // Draws a one-pixel outline inside `rect`.
  void Outline(const Rect& rect, Color color);

  Color At(int x, int y) const;
  void Set(int x, int y, Color color);

 private:
  explicit Surface(SDL_Surface* surface) : surface_(surface) {}

  SDL_Surface* surface_;
};

}  // namespace ui
