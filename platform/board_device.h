#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "platform/error.h"

namespace platform {

// The board-control device. Every packet opens the device afresh, writes the
// whole packet with one write and closes it again; no handle stays open.
class BoardDevice {
 public:
  virtual ~BoardDevice() = default;
  // The result is that of opening the device: the write itself is not
  // examined, as the board gives no answer.
  virtual Error Send(std::span<const uint8_t> packet) = 0;
};

// A character device, a FIFO or a plain file that already exists, opened
// read-write in append mode (a plain file collects the packets in order).
class PosixBoardDevice : public BoardDevice {
 public:
  explicit PosixBoardDevice(std::string host_path) : path_(std::move(host_path)) {}
  Error Send(std::span<const uint8_t> packet) override;

 private:
  std::string path_;
};

}  // namespace platform
