#include "platform/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "platform/error.h"

namespace platform {

PosixInstanceLock::PosixInstanceLock(const std::string& root_dir, const std::string& name)
    : path_((root_dir == "/" ? "" : root_dir) + "/" + name + ".lock") {}

PosixInstanceLock::~PosixInstanceLock() {
  Release();
}

InstanceLock::State PosixInstanceLock::Acquire(std::string* why) {
  if (fd_ >= 0) return State::kHeld;
  const auto unavailable = [&](const char* what, int err) {
    if (why != nullptr) {
      *why = std::string("cannot ") + what + " the lock " + path_ + ": " +
             ErrorName(ErrorFromErrno(err));
    }
    return State::kUnavailable;
  };
  const int fd = open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return unavailable("open", errno);
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    close(fd);
    return err == EWOULDBLOCK ? State::kHeldElsewhere : unavailable("take", err);
  }
  fd_ = fd;
  return State::kHeld;
}

void PosixInstanceLock::Release() {
  if (fd_ < 0) return;
  close(fd_);  // closing drops the lock; the file stays for the next run
  fd_ = -1;
}

}  // namespace platform
