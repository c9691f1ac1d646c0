#pragma once

// For ui/'s sources that hand pictures to SDL or take them from it. No
// header that other folders include may include this one.

#include <SDL.h>

#include <memory>

#include "ui/surface.h"

namespace ui {

class SdlSurface {
 public:
  // Takes ownership of an SDL surface of any format (such as rendered text).
  static std::unique_ptr<Surface> Adopt(SDL_Surface* surface);
  // The SDL surface behind `surface`, which keeps owning it.
  static SDL_Surface* Of(const Surface& surface);
};

}  // namespace ui
