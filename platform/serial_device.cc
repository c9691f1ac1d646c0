#include "platform/serial_device.h"

// The kernel's termios2 (and its ioctls TCGETS2 / TCSETS2) is the only way to
// ask for a rate such as 256000 that has no Bnnn constant: with BOTHER in
// c_cflag the rate is given as a plain number in c_ispeed / c_ospeed. glibc's
// cfsetspeed takes only the Bnnn constants in the versions we build with, so
// termios2 is used for every rate, and <termios.h> (whose struct termios
// clashes with the kernel's) is not included here.
#include <asm/termbits.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {
namespace {

static_assert(sizeof(termios2) <= 64, "host_settings_ is too small for termios2");

// A rate the driver actually set may differ slightly from the one asked for
// (a divisor of the UART clock); more than this is a refusal.
bool CloseEnough(uint32_t asked, uint32_t got) {
  const uint64_t diff = asked > got ? asked - got : got - asked;
  return diff * 100 <= uint64_t{asked} * 3;
}

}  // namespace

PosixSerialDevice::PosixSerialDevice() {
  std::memset(host_settings_, 0, sizeof host_settings_);
}

PosixSerialDevice::~PosixSerialDevice() {
  Close();
}

Error PosixSerialDevice::Open(const std::string& host_path) {
  if (fd_ >= 0) return Error::kBusy;
  // O_NONBLOCK: a real port without carrier must not hold the open, and no
  // transfer may block (the callers do their own waiting). O_NOCTTY: the
  // line never becomes our controlling terminal.
  const int fd = open(host_path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return ErrorFromErrno(errno);
  if (!isatty(fd)) {
    const int err = errno;
    close(fd);
    return ErrorFromErrno(err);
  }
  // The unit's driver opens the port without sharing. Two locks make that
  // so here: flock keeps out every opener that also locks (root included),
  // TIOCEXCL makes the kernel refuse any further open of the terminal
  // (EBUSY) by a process without CAP_SYS_ADMIN.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;  // EWOULDBLOCK: someone holds the line
    close(fd);
    return ErrorFromErrno(err);
  }
  if (ioctl(fd, TIOCEXCL) != 0) {
    const int err = errno;
    close(fd);
    return ErrorFromErrno(err);
  }
  fd_ = fd;
  have_settings_ = false;
  return Error::kOk;
}

Error PosixSerialDevice::ReadSettings(LineSettings* settings) {
  if (fd_ < 0) return Error::kInvalid;
  termios2 tio{};
  if (ioctl(fd_, TCGETS2, &tio) != 0) return ErrorFromErrno(errno);
  std::memcpy(host_settings_, &tio, sizeof tio);
  have_settings_ = true;
  settings->baud = tio.c_ospeed;
  switch (tio.c_cflag & CSIZE) {
    case CS5:
      settings->data_bits = 5;
      break;
    case CS6:
      settings->data_bits = 6;
      break;
    case CS7:
      settings->data_bits = 7;
      break;
    default:
      settings->data_bits = 8;
      break;
  }
  settings->parity = !(tio.c_cflag & PARENB)  ? LineSettings::Parity::kNone
                     : (tio.c_cflag & PARODD) ? LineSettings::Parity::kOdd
                                              : LineSettings::Parity::kEven;
  settings->stop_bits = (tio.c_cflag & CSTOPB) ? 2 : 1;
  return Error::kOk;
}

Error PosixSerialDevice::WriteSettings(const LineSettings& settings) {
  if (fd_ < 0) return Error::kInvalid;
  termios2 tio{};
  if (have_settings_) {
    std::memcpy(&tio, host_settings_, sizeof tio);
  } else if (ioctl(fd_, TCGETS2, &tio) != 0) {
    return ErrorFromErrno(errno);
  }
  // Raw mode, as cfmakeraw makes it: no line editing, echo, signals or
  // character translation, and no XON/XOFF taken out of the input (the
  // frames are binary). Input flow control (IXOFF) and hardware flow control
  // (CRTSCTS) stay as they were.
  tio.c_iflag &= ~tcflag_t(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
  tio.c_oflag &= ~tcflag_t(OPOST);
  tio.c_lflag &= ~tcflag_t(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  // The receiver on, and the modem lines ignored: the board has no carrier.
  tio.c_cflag |= CREAD | CLOCAL;

  tcflag_t size = CS8;
  switch (settings.data_bits) {
    case 5:
      size = CS5;
      break;
    case 6:
      size = CS6;
      break;
    case 7:
      size = CS7;
      break;
    case 8:
      size = CS8;
      break;
    default:
      return Error::kInvalid;
  }
  tio.c_cflag = (tio.c_cflag & ~tcflag_t(CSIZE)) | size;
  tio.c_cflag &= ~tcflag_t(PARENB | PARODD);
  if (settings.parity != LineSettings::Parity::kNone) {
    tio.c_cflag |= PARENB;
    if (settings.parity == LineSettings::Parity::kOdd) tio.c_cflag |= PARODD;
  }
  if (settings.stop_bits != 1 && settings.stop_bits != 2) return Error::kInvalid;
  tio.c_cflag &= ~tcflag_t(CSTOPB);
  if (settings.stop_bits == 2) tio.c_cflag |= CSTOPB;

  if (settings.baud == 0) return Error::kInvalid;
  // Any rate as a number (see the top of the file); the input rate follows
  // the output rate.
  tio.c_cflag &= ~tcflag_t(CBAUD | (CBAUD << IBSHIFT));
  tio.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
  tio.c_ospeed = settings.baud;
  tio.c_ispeed = settings.baud;

  if (ioctl(fd_, TCSETS2, &tio) != 0) return ErrorFromErrno(errno);
  // Drivers do not fail a rate they cannot make; they set another one and
  // report it. Read back to tell a refusal.
  termios2 now{};
  if (ioctl(fd_, TCGETS2, &now) != 0) return ErrorFromErrno(errno);
  if (!CloseEnough(settings.baud, now.c_ospeed) || (now.c_cflag & CSIZE) != size) {
    return Error::kInvalid;
  }
  std::memcpy(host_settings_, &now, sizeof now);
  have_settings_ = true;
  return Error::kOk;
}

Error PosixSerialDevice::MakeNonBlocking() {
  if (fd_ < 0) return Error::kInvalid;
  termios2 tio{};
  if (ioctl(fd_, TCGETS2, &tio) != 0) return ErrorFromErrno(errno);
  // A read takes what is there and never waits for more.
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
  if (ioctl(fd_, TCSETS2, &tio) != 0) return ErrorFromErrno(errno);
  const int flags = fcntl(fd_, F_GETFL);
  if (flags < 0) return ErrorFromErrno(errno);
  if (!(flags & O_NONBLOCK) && fcntl(fd_, F_SETFL, flags | O_NONBLOCK) != 0) {
    return ErrorFromErrno(errno);
  }
  return Error::kOk;
}

Error PosixSerialDevice::Purge() {
  if (fd_ < 0) return Error::kInvalid;
  // Only ever before the first write of a conversation: on a pseudo-terminal
  // an output flush also drops what the other side has not read yet.
  if (ioctl(fd_, TCFLSH, TCIOFLUSH) != 0) return ErrorFromErrno(errno);
  return Error::kOk;
}

Error PosixSerialDevice::Write(std::span<const uint8_t> data, size_t* moved) {
  *moved = 0;
  if (fd_ < 0) return Error::kInvalid;
  if (data.empty()) return Error::kOk;
  const ssize_t n = write(fd_, data.data(), data.size());
  if (n >= 0) {
    *moved = size_t(n);
    return Error::kOk;
  }
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return Error::kOk;
  return ErrorFromErrno(errno);
}

Error PosixSerialDevice::Read(std::span<uint8_t> buffer, size_t* moved) {
  *moved = 0;
  if (fd_ < 0) return Error::kInvalid;
  if (buffer.empty()) return Error::kOk;
  const ssize_t n = read(fd_, buffer.data(), buffer.size());
  if (n > 0) {
    *moved = size_t(n);
    return Error::kOk;
  }
  if (n < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return Error::kOk;
    return ErrorFromErrno(errno);
  }
  // Nothing read. With VMIN 0 that is also what a line that was hung up
  // gives, for ever: tell the two apart by the hang-up the poll reports.
  pollfd p{fd_, POLLIN, 0};
  if (poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL))) return Error::kIo;
  return Error::kOk;
}

void PosixSerialDevice::Wait(bool for_write, uint32_t ms) {
  // A closed device has nothing to wait for: its Read and Write refuse at once.
  if (fd_ < 0) return;
  pollfd p{fd_, short(for_write ? POLLOUT : POLLIN), 0};
  const int rc = poll(&p, 1, int(ms));
  // A hang-up or an error wakes poll at once; the next attempt reports it.
  // Interrupted: the caller counts the step as spent and tries again.
  (void)rc;
}

void PosixSerialDevice::Close() {
  if (fd_ < 0) return;
  // The exclusive flag belongs to the terminal, not to this descriptor: a
  // pseudo-terminal whose other side stays open would keep refusing opens.
  ioctl(fd_, TIOCNXCL);
  close(fd_);  // drops the flock too
  fd_ = -1;
  have_settings_ = false;
}

}  // namespace platform
