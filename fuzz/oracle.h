#pragma once

#include <cstdio>
#include <cstdlib>

// An oracle of a fuzz target that does not hold is a finding like a crash:
// the message names it, and abort() makes libFuzzer keep the input.
inline void Require(bool holds, const char* oracle) {
  if (holds) return;
  std::fprintf(stderr, "oracle failed: %s\n", oracle);
  std::abort();
}
