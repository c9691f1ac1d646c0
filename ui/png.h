#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ui/surface.h"

namespace ui {

// 8-bit RGB PNG pictures of a surface.
bool WritePng(const Surface& surface, const std::string& path);
std::vector<uint8_t> EncodePng(const Surface& surface);
// Null when the bytes are not a PNG picture this can read.
std::unique_ptr<Surface> DecodePng(const uint8_t* data, size_t size);

}  // namespace ui
