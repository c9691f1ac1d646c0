#pragma once

#include <memory>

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

  int width() const { return width_; }
  int height() const { return height_; }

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
  // The SDL surface that holds the pixels, seen only by ui/'s own sources
  // through ui/sdl_surface.h, so that no other folder compiles SDL's headers.
  friend class SdlSurface;
  struct Rep;
  explicit Surface(std::unique_ptr<Rep> rep);

  std::unique_ptr<Rep> rep_;
  int width_;
  int height_;
};

}  // namespace ui
