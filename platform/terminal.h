#pragma once

#include <cstdio>

namespace platform {

// True when `stream` is a terminal, where a progress line may be redrawn in
// place; false for a file, a pipe or a stream without a descriptor.
bool IsTerminal(std::FILE* stream);

}  // namespace platform
