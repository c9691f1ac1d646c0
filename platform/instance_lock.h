#pragma once

#include <string>

namespace platform {

// A named lock that tells whether another copy of the tool already runs.
class InstanceLock {
 public:
  enum class State {
    kHeld,           // this process holds the lock until it ends
    kHeldElsewhere,  // another process holds it
    // The lock cannot be taken for another reason, so nothing tells whether
    // another copy runs: the caller must not run as if none did.
    kUnavailable,
  };

  virtual ~InstanceLock() = default;
  // `why` (when given) receives, for kUnavailable, what failed in words,
  // naming the lock.
  virtual State Acquire(std::string* why) = 0;
  virtual void Release() = 0;
};

// An advisory lock (flock) on the file "NAME.lock" in the unit root. The lock
// dies with the process, so a crashed run never blocks the next one.
class PosixInstanceLock : public InstanceLock {
 public:
  PosixInstanceLock(const std::string& root_dir, const std::string& name);
  ~PosixInstanceLock() override;

  State Acquire(std::string* why) override;
  void Release() override;

 private:
  std::string path_;
  int fd_ = -1;
};

}  // namespace platform
