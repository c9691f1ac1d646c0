#pragma once

// Texts written out code unit by code unit, so that a failed comparison of
// encoded text shows where the two differ.

#include <string>

namespace testing_support {

// Each byte as two capital hex digits, separated by spaces: "EC 97 85".
std::string Hex(const std::string& bytes);
// Each UTF-16 code unit as "U+" and small hex digits, each followed by a
// space: "U+c5c5 ".
std::string Hex16(const std::u16string& text);

}  // namespace testing_support
