#pragma once

#include <string_view>

#include "platform/error.h"
#include "platform/unit_root.h"

namespace platform {

// Starts another program of the unit and does not wait for it.
class ProcessLauncher {
 public:
  virtual ~ProcessLauncher() = default;
  // `path` is a unit path; the program gets no arguments.
  virtual Error Start(std::u16string_view path) = 0;
};

// posix_spawn of the mapped host path, which must be an executable file.
class PosixProcessLauncher : public ProcessLauncher {
 public:
  explicit PosixProcessLauncher(const UnitRoot& root) : root_(root) {}
  Error Start(std::u16string_view path) override;

 private:
  const UnitRoot& root_;
};

}  // namespace platform
