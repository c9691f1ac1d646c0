#include "platform/debug_output.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace platform {
namespace {
std::atomic<bool> enabled{false};
}

void EnableDebugOutput(bool on) {
  enabled = on;
}

void DebugPrint(const char* format, ...) {
  if (!enabled) return;
  char line[1024];
  va_list args;
  va_start(args, format);
  vsnprintf(line, sizeof line, format, args);
  va_end(args);
  fputs(line, stderr);  // one call, so lines from two threads do not interleave
  fflush(stderr);
}

}  // namespace platform
