#pragma once

#include <cstdint>
#include <string_view>

#include "trip/comm_port.h"
#include "trip/file_source.h"

// The sender's codes (trip::Error names them all).
namespace ymodem_error {
constexpr int32_t kTimeout = trip::Code(trip::Error::kTimeout);
constexpr int32_t kTries = trip::Code(trip::Error::kTries);
constexpr int32_t kSource = trip::Code(trip::Error::kSource);
constexpr int32_t kProtocol = trip::Code(trip::Error::kProtocol);
constexpr int32_t kCancelled = trip::Code(trip::Error::kCancelled);
constexpr int32_t kHeader = trip::Code(trip::Error::kHeader);
}  // namespace ymodem_error

// Sends one file to a YMODEM receiver over a byte channel: block 0 with the
// name and size, the data in 1024- and 128-byte blocks with CRC-16 or an
// 8-bit checksum, EOT and the empty block 0 that ends the batch. Every wait is
// a Read of the channel with a time-out; nothing is sent on failure (no CAN).
// Results are 0 or a count on success, a negative code on failure; codes of
// the channel pass through unchanged.
class CYmodemSender {
 public:
  static constexpr uint8_t kSoh = 0x01;
  static constexpr uint8_t kStx = 0x02;
  static constexpr uint8_t kEot = 0x04;
  static constexpr uint8_t kAck = 0x06;
  static constexpr uint8_t kNak = 0x15;
  static constexpr uint8_t kCan = 0x18;
  static constexpr uint8_t kFill = 0x1A;
  static constexpr uint32_t kHeaderSize = 128;
  static constexpr uint32_t kLongBlock = 1024;
  static constexpr uint32_t kShortBlock = 128;
  static constexpr uint32_t kMaxTries = 10;
  static constexpr uint32_t kMinStartWaitMs = 11000;
  static constexpr uint32_t kStartPollMs = 10;
  static constexpr uint32_t kAnswerMs = 1000;
  static constexpr uint32_t kWriteMs = 1000;
  static constexpr uint32_t kDrainMs = 500;
  static constexpr uint32_t kEarlyAnswerMs = 10;
  static constexpr uint32_t kNextStartMs = 11000;

  // The channel is not owned.
  explicit CYmodemSender(CCommPort* port);

  // The whole transfer: waits for the receiver's start request (at least
  // 11,000 ms), sends block 0, the data of `source` and the closing block.
  // `name` is the file name as 8-bit text (up to its first 0x00 if it holds
  // one), `size` the size announced in block 0.
  int32_t SendFile(std::string_view name, uint32_t size, CDataSource* source, uint32_t timeout_ms);
  // Waits for 'C', 'G' or NAK and sets the modes from it: 0, -200 or a
  // channel error.
  int32_t WaitReceiver(uint32_t timeout_ms);
  // Sends the data of `source` from block 1 on, then EOT.
  int32_t SendStream(CDataSource* source);
  // Sends `count` bytes as blocks; a count of 0 sends EOT.
  int32_t SendBuffer(const uint8_t* data, uint32_t count);
  // Sends one block from the first bytes of `data` (EOT when `count` is 0),
  // with up to 10 transmissions: the data bytes taken (1..1024), 0 for EOT,
  // or a negative code.
  int32_t SendBlock(const uint8_t* data, uint32_t count);
  // Block 0: the name (letters small, '\' as '/'), 0x00, the size in decimal
  // and zeros to the end of the 128 bytes. 0, or -303 if it does not fit.
  static int32_t MakeHeader(uint8_t* buffer, std::string_view name, uint32_t size);
  // One byte from the channel: 0..255, -200 if none came in time, or a
  // channel error.
  int32_t ReadByte(uint32_t timeout_ms);
  // Classifies a ReadByte result: 1 ACK, 2 NAK, 0 anything else (a first
  // CAN included), -302 for a CAN after a CAN, a negative input unchanged.
  int32_t CheckAnswer(int32_t value);
  static uint16_t Crc16(const uint8_t* data, uint32_t count);
  static uint8_t CheckSum(const uint8_t* data, uint32_t count);

  uint32_t block_number() const { return block_number_; }
  bool crc_mode() const { return crc_mode_ != 0; }
  bool acknowledged_mode() const { return acknowledged_mode_ != 0; }
  bool one_k_allowed() const { return one_k_allowed_ != 0; }
  uint8_t start_character() const { return start_character_; }
  uint32_t can_count() const { return can_count_; }

 private:
  // Builds the frame for `count` bytes of `data` into frame_: its length;
  // `*taken` receives the data bytes it holds (0 for EOT).
  uint32_t BuildFrame(const uint8_t* data, uint32_t count, uint32_t* taken);

  CCommPort* port_;
  uint32_t block_number_ = 0;
  uint32_t crc_mode_ = 0;
  uint32_t acknowledged_mode_ = 0;
  uint32_t one_k_allowed_ = 0;
  uint8_t start_character_ = 0;
  uint32_t can_count_ = 0;
  // The frame being sent and the chunk being read: fixed buffers, so that a
  // transfer allocates nothing.
  uint8_t frame_[3 + kLongBlock + 2] = {};
  uint8_t chunk_[kLongBlock] = {};
  uint8_t header_[kHeaderSize] = {};
};
