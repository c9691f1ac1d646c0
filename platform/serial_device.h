#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "platform/error.h"

namespace platform {

// The line settings of a serial device that the tool cares about. Whatever
// else the device has (flow control, special characters) is kept by the
// device as it was read.
struct LineSettings {
  enum class Parity { kNone, kOdd, kEven };
  uint32_t baud = 0;  // bits per second
  int data_bits = 8;
  Parity parity = Parity::kNone;
  int stop_bits = 1;
};

// The host side of one serial line. The device is opened exclusively: while
// it is open, another opener is refused (Error::kBusy or kAccessDenied).
// Transfers never block: each Read or Write is one attempt that moves what
// it can at once (possibly nothing); Wait is how a caller lets time pass
// until the line can move bytes again.
class SerialDevice {
 public:
  virtual ~SerialDevice() = default;

  // kNotFound when the device does not exist, kBusy or kAccessDenied when it
  // is in use or not permitted, anything else for other failures.
  virtual Error Open(const std::string& host_path) = 0;
  virtual bool IsOpen() const = 0;

  // The settings the device has now.
  virtual Error ReadSettings(LineSettings* settings) = 0;
  // Puts the device into raw mode with the given rate and framing, on top of
  // the settings last read (ReadSettings): everything raw mode does not need
  // stays as it was. kInvalid when the device refuses them.
  virtual Error WriteSettings(const LineSettings& settings) = 0;
  // Reads return at once with what is waiting, writes take what fits now.
  virtual Error MakeNonBlocking() = 0;
  // Discards pending input and output. Only before a conversation starts:
  // bytes written but not yet taken by the other side would be lost.
  virtual Error Purge() = 0;

  // One attempt each; `*moved` is the count of bytes written or read (0 when
  // the line had no room or no data). An error means the line failed (for a
  // read also: the other side hung up).
  virtual Error Write(std::span<const uint8_t> data, size_t* moved) = 0;
  virtual Error Read(std::span<uint8_t> buffer, size_t* moved) = 0;

  // Waits at most `ms` milliseconds, returning early as soon as input has
  // arrived (for_write false) or the line takes output again (for_write true).
  // A closed device returns at once.
  virtual void Wait(bool for_write, uint32_t ms) = 0;

  // Releases the device; nothing pending is discarded. No effect when closed.
  virtual void Close() = 0;
};

// A terminal device (a serial port or a pseudo-terminal) set up with termios.
class PosixSerialDevice : public SerialDevice {
 public:
  PosixSerialDevice();
  ~PosixSerialDevice() override;
  PosixSerialDevice(const PosixSerialDevice&) = delete;
  PosixSerialDevice& operator=(const PosixSerialDevice&) = delete;

  Error Open(const std::string& host_path) override;
  bool IsOpen() const override { return fd_ >= 0; }
  Error ReadSettings(LineSettings* settings) override;
  Error WriteSettings(const LineSettings& settings) override;
  Error MakeNonBlocking() override;
  Error Purge() override;
  Error Write(std::span<const uint8_t> data, size_t* moved) override;
  Error Read(std::span<uint8_t> buffer, size_t* moved) override;
  void Wait(bool for_write, uint32_t ms) override;
  void Close() override;

 private:
  int fd_ = -1;
  // The host settings last read (a struct termios2), so that WriteSettings
  // changes only what it must. Kept as bytes: the kernel's structure cannot
  // share a header with <termios.h>.
  alignas(8) unsigned char host_settings_[64];
  bool have_settings_ = false;
};

}  // namespace platform
