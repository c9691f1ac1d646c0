#pragma once

#include <string_view>

namespace ui {

// The status line of each status code; empty for codes without a text.
std::u16string_view StatusText(int code);
// The closing line of the progress screen (111 or 112); empty otherwise.
std::u16string_view ClosingText(int code);

}  // namespace ui
