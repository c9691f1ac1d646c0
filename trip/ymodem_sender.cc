/*
 * Drives a whole YMODEM transfer from the sending side. SendFile waits for the receiver, sends
 * block 0, passes the data through SendStream, SendBuffer and SendBlock, and ends with an empty
 * block 0. WaitReceiver must come before any block, since it sets the CRC and acknowledgement
 * modes that BuildFrame and SendBlock read. The block number, the CAN count and the fixed buffers
 * are shared members, so one object can run only one transfer at a time.
 */
#include "trip/ymodem_sender.h"

#include <cstring>

#include "trip/crc16.h"

CYmodemSender::CYmodemSender(CCommPort* port) : port_(port) {}

uint16_t CYmodemSender::Crc16(const uint8_t* data, uint32_t count) {
  return trip::Crc16Xmodem(data, count);
}

uint8_t CYmodemSender::CheckSum(const uint8_t* data, uint32_t count) {
  uint8_t sum = 0;
  // The sum wraps modulo 256: 0xFF and 0x02 give 0x01.
  for (uint32_t i = 0; i < count; ++i) sum = static_cast<uint8_t>(sum + data[i]);
  return sum;
}

int32_t CYmodemSender::ReadByte(uint32_t timeout_ms) {
  uint8_t byte = 0;
  const int32_t got = port_->Read(&byte, 1, timeout_ms);
  if (got < 0) return got;
  if (got == 0) return ymodem_error::kTimeout;
  return byte;
}

int32_t CYmodemSender::CheckAnswer(int32_t value) {
  // Time-outs and channel errors leave the CAN count alone, so two CANs still pair up across a
  // silent read. Any other byte resets it.
  if (value < 0) return value;
  if (value == kCan) {
    if (can_count_ == 0) {
      can_count_ = 1;
      return 0;
    }
    ++can_count_;
    return ymodem_error::kCancelled;
  }
  can_count_ = 0;
  if (value == kAck) return 1;
  if (value == kNak) return 2;
  return 0;
}

int32_t CYmodemSender::WaitReceiver(uint32_t timeout_ms) {
  uint32_t budget = timeout_ms < kMinStartWaitMs ? kMinStartWaitMs : timeout_ms;
  // Discards bytes left from earlier traffic, so that an old 'C' or NAK is not taken for a new
  // request. Any negative result ends the loop.
  while (ReadByte(0) >= 0) {
  }
  can_count_ = 0;
  for (;;) {
    const int32_t value = ReadByte(kStartPollMs);
    if (value == 'G' || value == 'C' || value == kNak) {
      crc_mode_ = value == kNak ? 0 : 1;
      acknowledged_mode_ = value == 'G' ? 0 : 1;
      start_character_ = static_cast<uint8_t>(value);
      return 0;
    }
    if (value < 0 && value != ymodem_error::kTimeout) return value;
    // An unrelated byte uses up a step just as a silent poll does, so a chattering line cannot
    // hold the loop forever. With 11000 ms the budget allows 1101 polls.
    if (budget < kStartPollMs) return ymodem_error::kTimeout;
    budget -= kStartPollMs;
  }
}

int32_t CYmodemSender::MakeHeader(uint8_t* buffer, std::string_view name, uint32_t size) {
  // The last byte stays zero to end the size text. Name and digits together may take at most 125
  // bytes, as the zero between them needs one more and the final test wants `at` below 127.
  constexpr uint32_t kLast = kHeaderSize - 1;  // never written
  std::memset(buffer, 0, kHeaderSize);
  uint32_t at = 0;
  size_t from = 0;
  for (;;) {
    if (at >= kLast) return ymodem_error::kHeader;
    const char c = from < name.size() ? name[from] : '\0';
    ++from;
    uint8_t byte = static_cast<uint8_t>(c);
    if (byte >= 'A' && byte <= 'Z') byte = static_cast<uint8_t>(byte - 'A' + 'a');
    if (byte == '\\') byte = '/';
    buffer[at++] = byte;
    if (byte == 0) break;
  }
  char digits[10];
  int count = 0;
  // Digits come out lowest first and are copied backwards. The body runs at least once, so size 0
  // is written as "0"; ten places hold the largest uint32_t.
  do {
    digits[count++] = static_cast<char>('0' + size % 10);
    size /= 10;
  } while (size != 0);
  while (count > 0) {
    if (at >= kLast) return ymodem_error::kHeader;
    buffer[at++] = static_cast<uint8_t>(digits[--count]);
  }
  return at < kLast ? 0 : ymodem_error::kHeader;
}

uint32_t CYmodemSender::BuildFrame(const uint8_t* data, uint32_t count, uint32_t* taken) {
  // A long block is used only when it can be filled. 300 bytes go out as 128, 128 and 44, the last
  // padded with 84 fill bytes.
  const uint32_t block = (one_k_allowed_ != 0 && count >= kLongBlock) ? kLongBlock : kShortBlock;
  const uint32_t n = count < block ? count : block;
  *taken = n;
  if (n == 0) {
    frame_[0] = kEot;
    return 1;
  }
  frame_[0] = block == kLongBlock ? kStx : kSoh;
  // Only the low 8 bits are sent: block 256 goes out as 0x00 with complement 0xFF.
  frame_[1] = static_cast<uint8_t>(block_number_);
  frame_[2] = static_cast<uint8_t>(~block_number_);
  uint8_t* payload = frame_ + 3;
  std::memcpy(payload, data, n);
  std::memset(payload + n, kFill, block - n);
  // The check value covers the payload and its fill, not the three leading bytes. The CRC goes
  // high byte first.
  if (crc_mode_ != 0) {
    const uint16_t crc = Crc16(payload, block);
    payload[block] = static_cast<uint8_t>(crc >> 8);
    payload[block + 1] = static_cast<uint8_t>(crc);
    return 3 + block + 2;
  }
  payload[block] = CheckSum(payload, block);
  return 3 + block + 1;
}

int32_t CYmodemSender::SendBlock(const uint8_t* data, uint32_t count) {
  uint32_t tries = kMaxTries;
  bool wait_answer = acknowledged_mode_ != 0;
  uint32_t taken = 0;
  uint32_t length = 0;
  bool rebuild = true;
  for (;;) {
    if (rebuild) {
      length = BuildFrame(data, count, &taken);
      // EOT needs an answer even when the receiver started with 'G' and data blocks go
      // unacknowledged.
      if (taken == 0) wait_answer = true;
      rebuild = false;
    }
    if (tries == 0) return ymodem_error::kTries;
    --tries;

    // Write the frame, looking for an early answer while bytes are left.
    bool drain = false;
    uint32_t sent = 0;
    while (sent < length) {
      const int32_t wrote = port_->Write(frame_ + sent, length - sent, kWriteMs);
      if (wrote < 0) return wrote;
      if (wrote == 0) return ymodem_error::kTimeout;
      const uint32_t moved = static_cast<uint32_t>(wrote);
      // The clamp keeps `sent` from passing `length`, which would make the next remainder wrap
      // around.
      sent += moved < length - sent ? moved : length - sent;
      if (sent < length) {
        const int32_t answer = CheckAnswer(ReadByte(kEarlyAnswerMs));
        if (answer == ymodem_error::kTimeout || answer == 1 || answer == 2) continue;
        if (answer < 0) return answer;
        drain = true;
        break;
      }
    }

    if (!drain) {
      if (wait_answer) {
        const int32_t value = ReadByte(kAnswerMs);
        const int32_t answer = CheckAnswer(value);
        if (value == kNak && taken == 0) {
          rebuild = true;  // EOT again, without a drain
          continue;
        }
        if (answer < 0) return answer;
        if (answer == 1) break;
        if (answer == 0 && value == 'C' && crc_mode_ == 0) {
          // The new mode changes the trailer and the frame length, so the frame must be built
          // again.
          crc_mode_ = 1;  // the same block again, now with a CRC
          rebuild = true;
          continue;
        }
      } else {
        // Without acknowledgements this only looks for a cancel. A first CAN is counted and the
        // block still passes; the count carries over to the next block.
        const int32_t answer = CheckAnswer(ReadByte(0));
        if (answer < 0 && answer != ymodem_error::kTimeout) return answer;
        break;
      }
    }

    // Drain until the line is quiet, then send the same frame again.
    while (ReadByte(kDrainMs) >= 0) {
    }
  }
  ++block_number_;
  return static_cast<int32_t>(taken);
}

int32_t CYmodemSender::SendBuffer(const uint8_t* data, uint32_t count) {
  // The body must run once for a count of 0, as that is how SendStream gets its EOT sent.
  do {
    const int32_t taken = SendBlock(data, count);
    if (taken < 0) return taken;
    data += taken;
    count -= static_cast<uint32_t>(taken);
  } while (count > 0);
  return 0;
}

int32_t CYmodemSender::SendStream(CDataSource* source) {
  block_number_ = 1;
  for (;;) {
    const int32_t got = source->Read(chunk_, kLongBlock);
    if (got < 0) return ymodem_error::kSource;
    const uint32_t count =
        static_cast<uint32_t>(got) < kLongBlock ? static_cast<uint32_t>(got) : kLongBlock;
    const int32_t sent = SendBuffer(chunk_, count);
    if (sent < 0) return sent;
    if (count == 0) return 0;
  }
}

int32_t CYmodemSender::SendFile(std::string_view name, uint32_t size, CDataSource* source,
                                uint32_t timeout_ms) {
  one_k_allowed_ = 1;
  // The header is built before anything is read or sent, so a name that does not fit fails without
  // touching the line.
  const int32_t header = MakeHeader(header_, name, size);
  if (header < 0) return header;
  int32_t result = WaitReceiver(timeout_ms);
  if (result < 0) return result;
  block_number_ = 0;
  result = SendBlock(header_, kHeaderSize);
  if (result < 0) return result;
  result = ReadByte(kNextStartMs);
  if (result < 0) return result;
  if (result != start_character_) return ymodem_error::kProtocol;
  result = SendStream(source);
  if (result < 0) return result;
  result = ReadByte(kNextStartMs);
  if (result < 0) return result;
  if (result != start_character_) return ymodem_error::kProtocol;
  std::memset(header_, 0, kHeaderSize);
  block_number_ = 0;
  result = SendBlock(header_, kHeaderSize);
  if (result < 0) return result;
  return 0;
}
