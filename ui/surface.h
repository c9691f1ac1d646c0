#pragma once

#include <SDL.h>

#include "ui/geometry.h"

namespace ui {

// An owned picture of XRGB8888 pixels. XRGB and not ARGB: an alpha channel
// would keep partial alpha on antialiased edges that later copies darken.
class Surface {
 public:
  Surface(int width, int height);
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
  // Draws a one-pixel outline inside `rect`.
  void Outline(const Rect& rect, Color color);

  Color At(int x, int y) const;

 private:
  SDL_Surface* surface_;
};

}  // namespace ui
