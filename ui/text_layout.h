#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "ui/font.h"

namespace ui {

// The width of `utf8` measured as one line, line breaks not applied (they
// take no room).
int SingleLineWidth(const Font& font, std::string_view utf8);

// Breaks `utf8` into lines no wider than `width`: at every "\n", and between
// words where the next word would not fit. A word wider than `width` on its
// own is broken between characters, so no line is ever wider. Blanks where a
// line breaks are dropped.
std::vector<std::string> WrapLines(const Font& font, std::string_view utf8, int width);

}  // namespace ui
