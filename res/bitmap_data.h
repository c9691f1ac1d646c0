#pragma once

#include <cstddef>

namespace res {

// A bitmap built into the program, as PNG bytes (made by refirm-art).
struct BitmapData {
  int id;
  const unsigned char* png;
  size_t size;
};

extern const BitmapData kBitmapData[];
extern const int kBitmapCount;

}  // namespace res
