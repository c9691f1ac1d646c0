/*
 * Carries bytes over a serial device and turns its platform errors into serial_error codes. Open
 * comes first, then Config, which sets the line and makes the device non-blocking. Read and Write
 * rely on that: they try the device, wait briefly and try again, checking the stop token before
 * every try.
 */
#include "trip/serial_port.h"

#include <algorithm>
#include <span>
#include <utility>

#include "platform/debug_output.h"

namespace {

// Also the longest wait requested between two looks at the stop token.
constexpr uint32_t kPollStepMs = 10;
constexpr uint32_t kReopenPauseMs = 500;

// `size` is what the caller handed over, `n` what was written.
void TraceWrite(const uint8_t* data, uint32_t size, uint32_t n) {
  // From 5 bytes up, indexes 0 to 4, n - 2 and n - 1 all lie inside the written part.
  if (n >= 5) {
    platform::DebugPrint(
        "!!!!!SendbytesLen = %d\t\tSendData = [0]%x , [1]%x , [2]%x , [3]%x [4]%x [5]%x "
        "......[%d]%x[%d]%x\n",
        int(n), data[0], data[1], data[2], data[3], data[4],
        // The line names byte 5 even for a write of 5 bytes; past the end of
        // the caller's buffer 0 stands in for it.
        size > 5 ? data[5] : 0, int(n - 2), data[n - 2], int(n - 1), data[n - 1]);
  } else if (n >= 1 && n <= 3) {
    platform::DebugPrint("@@@@SendbytesLen = %d\t\tSendData = [0]%x \n", int(n), data[0]);
  }
  // Exactly 4 bytes: no line.
}

}  // namespace

CSerialPort::CSerialPort(const platform::UnitRoot& root, platform::Clock& clock)
    : CSerialPort(root.DevicePath(kDeviceName), clock,
                  std::make_unique<platform::PosixSerialDevice>()) {}

CSerialPort::CSerialPort(std::string host_path, platform::Clock& clock,
                         std::unique_ptr<platform::SerialDevice> device)
    : path_(std::move(host_path)), clock_(clock), device_(std::move(device)) {}

CSerialPort::~CSerialPort() {
  Close();
}

int32_t CSerialPort::OnError(int32_t code) {
  return code;
}

int32_t CSerialPort::Open() {
  // One failed open is retried after 500 ms, and only the second error decides the code returned.
  platform::Error error = device_->Open(path_);
  if (error == platform::Error::kOk) return 0;
  clock_.Sleep(kReopenPauseMs);
  error = device_->Open(path_);
  if (error == platform::Error::kOk) return 0;
  switch (error) {
    case platform::Error::kNotFound:
      return serial_error::kNoDevice;
    case platform::Error::kBusy:
    case platform::Error::kAccessDenied:
      return serial_error::kBusy;
    default:
      return OnError(serial_error::kOther);
  }
}

int32_t CSerialPort::Config(uint32_t baud) {
  // Starting from the port's current settings is what lets an unlisted rate leave the baud
  // unchanged.
  platform::LineSettings settings;
  if (device_->ReadSettings(&settings) != platform::Error::kOk) {
    return OnError(serial_error::kOther);
  }
  if (baud == 256000 || baud == 115200 || baud == 19200) settings.baud = baud;
  settings.data_bits = 8;
  settings.parity = platform::LineSettings::Parity::kNone;
  settings.stop_bits = 1;
  const platform::Error set = device_->WriteSettings(settings);
  if (set == platform::Error::kInvalid) return serial_error::kSettings;
  if (set != platform::Error::kOk) return OnError(serial_error::kOther);
  if (device_->MakeNonBlocking() != platform::Error::kOk) return OnError(serial_error::kOther);
  if (device_->Purge() != platform::Error::kOk) return OnError(serial_error::kOther);
  return 0;
}

int32_t CSerialPort::Write(const uint8_t* data, uint32_t size, uint32_t timeout_ms) {
  // Counts down the waits asked for, not time measured: 25 ms gives waits of 10, 10 and 5, then a
  // last try. A timeout of 0 still tries once.
  uint32_t remaining = timeout_ms;
  for (;;) {
    if (StopRequested()) return serial_error::kStopped;
    size_t moved = 0;
    if (device_->Write(std::span<const uint8_t>(data, size), &moved) != platform::Error::kOk) {
      return OnError(serial_error::kWrite);
    }
    if (moved > 0) {
      TraceWrite(data, size, uint32_t(moved));
      return int32_t(moved);  // a short write ends the call
    }
    if (remaining == 0) return 0;
    const uint32_t step = std::min(kPollStepMs, remaining);
    remaining -= step;
    device_->Wait(true, step);
  }
}

int32_t CSerialPort::Read(uint8_t* buffer, uint32_t capacity, uint32_t timeout_ms) {
  // Same countdown as in Write. The call returns with the first bytes that arrive and does not
  // wait to fill the buffer, so callers must gather a longer frame themselves.
  uint32_t remaining = timeout_ms;
  for (;;) {
    if (StopRequested()) return serial_error::kStopped;
    size_t moved = 0;
    if (device_->Read(std::span<uint8_t>(buffer, capacity), &moved) != platform::Error::kOk) {
      return OnError(serial_error::kRead);
    }
    if (moved > 0) {
      for (size_t i = 0; i < moved; ++i) {
        platform::DebugPrint("Recvbytes = %d,\t\tRecvData[%d] = %x \n", int(moved), int(i),
                             buffer[i]);
      }
      return int32_t(moved);
    }
    if (remaining == 0) return 0;
    const uint32_t step = std::min(kPollStepMs, remaining);
    remaining -= step;
    device_->Wait(false, step);
  }
}

void CSerialPort::Close() {
  // The check lets the destructor call this again after an explicit Close.
  if (device_->IsOpen()) device_->Close();
}
