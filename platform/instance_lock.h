#pragma once

#include <string>

namespace platform {

// A named lock that tells whether another copy of the tool already runs.
class InstanceLock {
 public:
  enum class State {
    kHeld,           // this process holds the lock until it ends
    kHeldElsewhere,  // another process holds it
    kUnavailable,    // the lock could not be made; the caller goes on without it
  };

  virtual ~InstanceLock() = default;
  virtual State Acquire() = 0;
  virtual void Release() = 0;
};

// An advisory lock (flock) on the file "NAME.lock" in the unit root. The lock
// dies with the process, so a crashed run never blocks the next one.
class PosixInstanceLock : public InstanceLock {
 public:
  PosixInstanceLock(const std::string& root_dir, const std::string& name);
  ~PosixInstanceLock() override;

  State Acquire() override;
  void Release() override;

 private:
  std::string path_;
  int fd_ = -1;
};

}  // namespace platform
