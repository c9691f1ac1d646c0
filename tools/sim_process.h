#pragma once

// The TRIP board and line simulators (build/tripsim, build/linesim) running
// beside a test or a benchmark.

#include <sys/types.h>

#include <string>
#include <vector>

namespace sim {

// A simulator process. It is ended (SIGTERM, then SIGKILL) and reaped when
// the object goes, whatever happened before.
class SimProcess {
 public:
  SimProcess() = default;
  SimProcess(const SimProcess&) = delete;
  SimProcess& operator=(const SimProcess&) = delete;
  ~SimProcess() { Stop(); }

  // Starts `binary` with `args`, its standard error into `err_path` (or
  // discarded). With `wait_ready`, true only once it has printed "ready"
  // (within 10 s); otherwise error() says why.
  bool Start(const std::string& binary, std::vector<std::string> args,
             const std::string& err_path = "", bool wait_ready = true);
  const std::string& error() const { return error_; }

  // Waits at most `ms` for the process to end: its exit status (128 + the
  // signal when a signal ended it), or -1.
  int Wait(int ms);
  // SIGTERM, and SIGKILL when it has not ended within 3 s: its exit status.
  int Stop();

 private:
  pid_t pid_ = -1;
  int out_ = -1;  // its standard output, kept open so that it never meets a closed pipe
  std::string error_;
};

// The events of a simulator's log: each line without its leading time.
std::vector<std::string> SimLogEvents(const std::string& path);

}  // namespace sim
