#pragma once

#include <string>
#include <string_view>

namespace platform {

// Wide text inside the program is UTF-16; names on the host and the run log
// are UTF-8. Malformed input becomes U+FFFD rather than failing, so a broken
// name on a card can still be shown and reported.
std::string ToUtf8(std::u16string_view text);
std::u16string FromUtf8(std::string_view text);

}  // namespace platform
