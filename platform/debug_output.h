#pragma once

namespace platform {

// The unit's debug output: diagnostic lines for engineers, never for the
// user. They go to standard error once enabled (--debug) and are dropped
// otherwise. Safe from any thread.
void EnableDebugOutput(bool enabled);
void DebugPrint(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace platform
