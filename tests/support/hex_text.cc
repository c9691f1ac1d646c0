/*
 * Spells out bytes and code units in hex for comparing in test failures.
 */
#include "tests/support/hex_text.h"

#include <sstream>

namespace testing_support {

std::string Hex(const std::string& bytes) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Unsigned, since a negative char would shift to an index below kHex.
  for (unsigned char c : bytes) {
    if (!out.empty()) out += ' ';
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

std::string Hex16(const std::u16string& text) {
  std::ostringstream out;
  out << std::hex;
  for (char16_t c : text) out << "U+" << static_cast<unsigned>(c) << ' ';
  return out.str();
}

}  // namespace testing_support
