#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace testing_support {

// `size` bytes of every value, zeros among them, in an order no copy or
// transfer could invent; `salt` picks another order.
inline std::string PatternBytes(size_t size, uint32_t salt = 0) {
  std::string bytes(size, '\0');
  uint32_t x = 2463534242u + salt;
  for (char& b : bytes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<char>(x >> 24);
  }
  return bytes;
}

}  // namespace testing_support
