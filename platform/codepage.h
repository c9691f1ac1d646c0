#pragma once

#include <string>
#include <string_view>

namespace platform {

// The unit's ANSI code page, CP949. Manifests, the flashing library's OS path
// and the transfer file name are 8-bit text in it. A character that the code
// page cannot hold becomes '?', as the unit's own conversion does.
std::string ToAnsi(std::u16string_view text);
std::u16string FromAnsi(std::string_view text);

}  // namespace platform
