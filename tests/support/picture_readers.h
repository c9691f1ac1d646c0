#pragma once

// Readers for the pictures the window tests compare: the PNG files the tool
// writes with --screens, and X window dumps (XWD) of a display.

#include <optional>
#include <string>
#include <vector>

#include "ui/geometry.h"

namespace testing_support {

// An RGB picture, rows top to bottom.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<ui::Color> pixels;  // width * height, row by row

  ui::Color At(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

// Decodes a PNG file of any colour type into 8-bit RGB (alpha is dropped).
// On failure returns nothing and describes why in *error.
std::optional<Picture> ReadPng(const std::string& path, std::string* error);

// Reads an XWD file of version 7 holding a ZPixmap of a TrueColor visual
// with 24 or 32 bits per pixel: the header's fields are big-endian, the
// colour entries (12 bytes each) follow the header, then the rows, each
// bytes_per_line long, with pixels in the image's own byte order. On failure
// returns nothing and describes why in *error.
std::optional<Picture> ReadXwd(const std::string& path, std::string* error);

// "#rrggbb", for messages.
std::string ColorText(const ui::Color& color);

}  // namespace testing_support
