#pragma once

#include <string>
#include <string_view>

namespace platform {

// Appends `text` as a JSON string literal, quotes included, that is always
// UTF-8 whatever `text` holds. A byte that is no part of a well-formed UTF-8
// sequence (a stray or cut one, an overlong form, a surrogate, past
// U+10FFFF) becomes the four characters \xhh (in JSON "\\xhh", two
// lower-case hex digits); a control character (U+0000 to U+001F, U+007F)
// becomes \u00hh, or \n, \r and \t.
void AppendJsonString(std::string& out, std::string_view text);

}  // namespace platform
