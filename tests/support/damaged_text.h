#pragma once

// Random damage to a text, for parsers that must refuse what they cannot
// read and never misread it: one to four edits, each a byte replaced, a
// byte inserted or the rest cut off.

#include <random>
#include <string>

namespace testing_support {

inline std::string DamagedText(std::string text, std::mt19937& random) {
  const int edits = 1 + static_cast<int>(random() % 4);
  for (int e = 0; e < edits; ++e) {
    const size_t at = random() % (text.size() + 1);
    switch (random() % 3) {
      case 0:
        if (at < text.size()) text[at] = static_cast<char>(random() % 256);
        break;
      case 1:
        text.insert(at, 1, static_cast<char>(random() % 256));
        break;
      default:
        text.resize(at);
        break;
    }
  }
  return text;
}

}  // namespace testing_support
