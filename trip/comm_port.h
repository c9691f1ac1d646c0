#pragma once

#include <cstddef>
#include <cstdint>
#include <stop_token>
#include <utility>

#include "trip/trip_error.h"

// The byte channel to the TRIP board. Results are 0 or a byte count on
// success and a negative code of the serial layer on failure:
//   -100 other failure, -101 no such device, -102 device busy or not
//   permitted, -103 line settings refused, -104 write failed, -105 read failed,
//   -106 stopped from another thread.
// Time-outs are in milliseconds.
class CCommPort {
 public:
  virtual ~CCommPort() = default;
  virtual int32_t Open() = 0;
  // 256000, 115200 or 19200; any other rate keeps the port's current one.
  virtual int32_t Config(uint32_t baud) = 0;
  // Bytes written (1..size), 0 when nothing could be written in time, or -104.
  virtual int32_t Write(const uint8_t* data, uint32_t size, uint32_t timeout_ms) = 0;
  // Bytes received (1..capacity), 0 when nothing arrived in time, or -105.
  virtual int32_t Read(uint8_t* buffer, uint32_t capacity, uint32_t timeout_ms) = 0;
  virtual void Close() = 0;

  // How another thread ends a transfer that has stalled: once `stop` is
  // requested, Read and Write return -106 at their next polling step instead
  // of waiting on. The default token never stops; the owner of the transfer
  // puts it back once the transfer's thread has been joined.
  void SetStopToken(std::stop_token stop) { stop_ = std::move(stop); }

 protected:
  bool StopRequested() const { return stop_.stop_requested(); }

 private:
  std::stop_token stop_;
};

// The serial layer's codes (trip::Error names them all).
namespace serial_error {
constexpr int32_t kOther = trip::Code(trip::Error::kPortOther);
constexpr int32_t kNoDevice = trip::Code(trip::Error::kPortNoDevice);
constexpr int32_t kBusy = trip::Code(trip::Error::kPortBusy);
constexpr int32_t kSettings = trip::Code(trip::Error::kPortSettings);
constexpr int32_t kWrite = trip::Code(trip::Error::kPortWrite);
constexpr int32_t kRead = trip::Code(trip::Error::kPortRead);
constexpr int32_t kStopped = trip::Code(trip::Error::kPortStopped);
}  // namespace serial_error
