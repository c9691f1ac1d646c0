#include "platform/board_device.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

Error PosixBoardDevice::Send(std::span<const uint8_t> packet) {
  // O_NONBLOCK keeps a FIFO or a device that nobody serves from stalling the
  // run; the write result is ignored either way.
  const int fd = open(path_.c_str(), O_RDWR | O_APPEND | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return ErrorFromErrno(errno);
  [[maybe_unused]] const ssize_t written = write(fd, packet.data(), packet.size());
  close(fd);
  return Error::kOk;
}

}  // namespace platform
