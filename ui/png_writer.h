#pragma once

#include <string>

#include "ui/surface.h"

namespace ui {

// Writes the surface as an 8-bit RGB PNG file. False when it cannot.
bool WritePng(const Surface& surface, const std::string& path);

}  // namespace ui
