/*
 * Receives files by YMODEM as a state machine with no clock or descriptor of its own. The caller
 * feeds bytes to Receive and elapsed time to Wait; both append the bytes to send and the events to
 * a ReceiverOutput. A complete frame is judged at its last byte, while errors, noise and EOT are
 * answered from Wait, once the line has been quiet. The phase goes from header to data, back to
 * header after an accepted EOT, and to ended on a block 0 without a name.
 */
#include "tools/ymodem_receiver.h"

#include <algorithm>
#include <utility>

#include "trip/crc16.h"

namespace sim {
namespace {

constexpr size_t kShortBlock = 128;
constexpr size_t kLongBlock = 1024;

std::string ByteName(uint8_t byte) {
  switch (byte) {
    case kAck:
      return "ACK";
    case kNak:
      return "NAK";
    case kCan:
      return "CAN";
    case kGarbage:
      return "garbage";
    default:
      return std::string(1, static_cast<char>(byte));
  }
}

// A name as one log word: blanks and control bytes would split the line.
std::string OneWord(const std::string& name) {
  std::string word = name;
  for (char& c : word) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7F) c = '?';
  }
  return word;
}

std::string Block(uint32_t n) {
  return "block " + std::to_string(n);
}

}  // namespace

// The start character settles the mode: NAK means a one-byte sum instead of a CRC, and G means
// that good blocks are not acknowledged.
YmodemReceiver::YmodemReceiver(const ReceiverOptions& options)
    : options_(options), crc_(options.start != kNak), streaming_(options.start == 'G') {}

void YmodemReceiver::Start(ReceiverOutput* out) {
  SendStart(out);
}

size_t YmodemReceiver::FrameSize(uint8_t lead) const {
  // Lead, number and its complement, payload, check: 3 + 1024 + 2 = 1029 bytes for a long block
  // with CRC, 3 + 128 + 1 = 132 for a short one with a sum.
  return 3 + (lead == kStx ? kLongBlock : kShortBlock) + (crc_ ? 2 : 1);
}

void YmodemReceiver::Receive(const uint8_t* data, size_t size, ReceiverOutput* out) {
  for (size_t i = 0; i < size; ++i) {
    const uint8_t byte = data[i];
    // Ignored bytes count too, so a purge lasts until the line is really quiet.
    quiet_ = 0;
    again_.reset();  // the sender has gone on: the last answer reached it
    if (phase_ == Phase::kCancelled || phase_ == Phase::kSilent || purging_) continue;
    if (!frame_.empty()) {
      frame_.push_back(byte);
      // Checked at the third byte, so that a false lead does not swallow a whole block: number
      // 0x01 needs 0xFE next.
      if (frame_.size() == 3 && frame_[2] != static_cast<uint8_t>(~frame_[1])) {
        frame_.clear();
        Bad("number", out);
      } else if (frame_.size() == FrameSize(frame_[0])) {
        Frame(out);
      }
      continue;
    }
    if (eot_pending_) {
      eot_pending_ = false;  // bytes right after it: it was part of something else
      junk_ = true;
    }
    if (byte == kSoh || byte == kStx) {
      frame_.assign(1, byte);
    } else if (byte == kEot &&
               (phase_ == Phase::kData || (phase_ == Phase::kHeader && after_file_))) {
      eot_pending_ = true;
    } else {
      junk_ = true;
    }
  }
}

void YmodemReceiver::Wait(uint32_t ms, ReceiverOutput* out) {
  if (phase_ == Phase::kCancelled || phase_ == Phase::kSilent) return;
  // Saturates instead of wrapping, so a very long wait still passes the thresholds.
  quiet_ = ms > UINT32_MAX - quiet_ ? UINT32_MAX : quiet_ + ms;
  if (!frame_.empty()) {
    if (quiet_ < kGapMs) return;
    frame_.clear();
    Note(Block(Expected()) + " bad short", out);
    // The line is already quiet here, so the answer needs no purge first.
    Fail(out);
  } else if (purging_) {
    if (quiet_ < kGapMs) return;
    purging_ = false;
    Fail(out);
  } else if (eot_pending_) {
    if (quiet_ < kEotQuietMs) return;
    eot_pending_ = false;
    Eot(out);
  } else if (junk_) {
    if (quiet_ < kGapMs) return;
    Note(Block(Expected()) + " bad noise", out);
    Fail(out);
  } else if (again_) {
    if (quiet_ < again_after_) return;
    const uint8_t byte = *again_;
    // Cleared before sending and not armed again: an answer is repeated once, not for ever.
    again_.reset();
    if (again_start_) {
      SendStart(out);
    } else {
      Note("resend " + ByteName(byte), out);
      Send(byte, out);
    }
  } else if (phase_ == Phase::kHeader && quiet_ >= kStartRepeatMs) {
    SendStart(out);
  }
}

std::optional<uint32_t> YmodemReceiver::DueIn() const {
  if (phase_ == Phase::kCancelled || phase_ == Phase::kSilent) return std::nullopt;
  const auto left = [this](uint32_t threshold) {
    // A threshold already passed gives 0, not a wrapped difference.
    return std::optional<uint32_t>(threshold > quiet_ ? threshold - quiet_ : 0);
  };
  if (!frame_.empty() || purging_ || junk_) return left(kGapMs);
  if (eot_pending_) return left(kEotQuietMs);
  if (again_) return left(again_after_);
  if (phase_ == Phase::kHeader) return left(kStartRepeatMs);
  return std::nullopt;
}

void YmodemReceiver::Frame(ReceiverOutput* out) {
  const std::vector<uint8_t> frame = std::move(frame_);
  frame_.clear();
  const size_t size = frame[0] == kStx ? kLongBlock : kShortBlock;
  const uint8_t number = frame[1];
  const uint8_t* payload = frame.data() + 3;
  bool checks;
  if (crc_) {
    const uint16_t crc = trip::Crc16Xmodem(payload, size);
    // The CRC comes high byte first: 0x1234 arrives as 0x12, 0x34.
    checks = frame[3 + size] == (crc >> 8) && frame[4 + size] == (crc & 0xFF);
  } else {
    uint8_t sum = 0;
    for (size_t i = 0; i < size; ++i) sum = static_cast<uint8_t>(sum + payload[i]);
    checks = frame[3 + size] == sum;
  }
  if (!checks) {
    Bad("crc", out);
    return;
  }
  junk_ = false;  // the answer to this frame covers what came before it
  if (phase_ != Phase::kData) {
    if (number == 0) {
      Header(payload, size, out);
    } else {
      Bad("number", out);
    }
  } else if (number == (expected_ & 0xFF)) {
    Take(payload, size, out);
  } else if (number == ((expected_ - 1) & 0xFF)) {
    Note(Block(expected_ - 1) + " repeat", out);
    AckRepeat(out);
  } else {
    Bad("number", out);
  }
}

void YmodemReceiver::Header(const uint8_t* payload, size_t size, ReceiverOutput* out) {
  const uint8_t* end = std::find(payload, payload + size, 0);
  if (end == payload + size) {
    Bad("header", out);
    return;
  }
  const std::string name(payload, end);
  if (name.empty()) {
    // A repeated closing block is acknowledged again but reports the batch end only once.
    if (phase_ == Phase::kEnded) {
      Note("block 0 repeat", out);
    } else {
      out->events.push_back({ReceiverEvent::Kind::kBatchEnd, "end"});
    }
    phase_ = Phase::kEnded;
    if (!streaming_) {
      Note("answer ACK", out);
      Send(kAck, out);
      Arm(kAck, kRepeatMs);
    }
    return;
  }
  // The size: decimal digits right after the name's 0x00 (further fields,
  // if any, follow a blank and are not used).
  std::optional<uint64_t> announced;
  for (const uint8_t* p = end + 1; p < payload + size && *p >= '0' && *p <= '9'; ++p) {
    const uint64_t digit = *p - '0';
    const uint64_t value = announced.value_or(0);
    // Tested before multiplying. A size beyond 64 bits counts as not announced, and the data is
    // then kept untrimmed.
    if (value > (UINT64_MAX - digit) / 10) {
      announced.reset();
      break;
    }
    announced = value * 10 + digit;
  }
  ReceiverEvent header{ReceiverEvent::Kind::kHeader,
                       "header " + OneWord(name) + " " +
                           (announced ? std::to_string(*announced) : std::string("-"))};
  header.name = name;
  header.size = announced;
  out->events.push_back(std::move(header));
  phase_ = Phase::kData;
  expected_ = 1;
  remaining_ = announced;
  eots_ = 0;
  if (!streaming_) {
    Note("answer ACK", out);
    Send(kAck, out);
  }
  if (options_.silent_after == 0u) {
    GoSilent(out);
    return;
  }
  SendStart(out);
  ArmStart();
}

void YmodemReceiver::Take(const uint8_t* payload, size_t size, ReceiverOutput* out) {
  const uint32_t n = expected_;
  if (options_.can_at == n) {
    Note(Block(n) + " refused", out);
    Note("answer CAN", out);
    Send(kCan, out);
    Send(kCan, out);
    phase_ = Phase::kCancelled;
    return;
  }
  // Refused blocks count as well: with 3, the third good block is refused, its resend is the
  // fourth, and the sixth is refused next. expected_ stays, so the resend is taken as new.
  if (options_.nak_every != 0 && ++good_ % options_.nak_every == 0) {
    Note(Block(n) + " refused", out);
    Note("answer NAK", out);
    Send(kNak, out);
    Arm(kNak, kRepeatNakMs);
    return;
  }
  // Drops the padding of the last block: of 200 announced bytes, the first short block gives 128
  // and the second 72.
  const size_t kept =
      remaining_ ? static_cast<size_t>(std::min<uint64_t>(size, *remaining_)) : size;
  if (remaining_) *remaining_ -= kept;
  ReceiverEvent data{ReceiverEvent::Kind::kData, Block(n) + " ok"};
  data.data.assign(payload, payload + kept);
  out->events.push_back(std::move(data));
  ++expected_;
  ++taken_;
  eots_ = 0;
  if (!streaming_) {
    if (options_.garbage_at == n) {
      Note("answer garbage", out);
      // Nothing is armed, but expected_ has moved on: if the sender repeats the block, AckRepeat
      // answers it.
      Send(kGarbage, out);
    } else {
      Send(kAck, out);
      // With all announced bytes in, an EOT is due. A second ACK could pass for the answer to a
      // lost EOT; a NAK asks for it again.
      Arm(remaining_ == 0u ? kNak : kAck, kRepeatMs);
    }
  }
  // After the ACK, so the Nth block is still acknowledged; GoSilent only cancels the repeat.
  if (options_.silent_after == taken_) GoSilent(out);
}

// Answers a block that was already taken without reporting its data again, so the file does not
// get it twice.
void YmodemReceiver::AckRepeat(ReceiverOutput* out) {
  if (streaming_) return;
  Note("answer ACK", out);
  Send(kAck, out);
  if (expected_ == 1) {  // block 0 again: its ACK or the start character was lost
    SendStart(out);
    ArmStart();
  } else {
    Arm(remaining_ == 0u ? kNak : kAck, kRepeatMs);
  }
}

void YmodemReceiver::Eot(ReceiverOutput* out) {
  Note("eot", out);
  if (phase_ == Phase::kData) {
    // The first EOT is refused by default and the second accepted; a data block in between
    // restarts the count.
    if (++eots_ == 1 && !options_.ack_first_eot) {
      Note("answer NAK", out);
      Send(kNak, out);
      Arm(kNak, kRepeatMs);
      return;
    }
    out->events.push_back({ReceiverEvent::Kind::kFileDone, ""});
    phase_ = Phase::kHeader;
    after_file_ = true;
  }
  // Also an EOT again after the file: the sender did not get the ACK.
  Note("answer ACK", out);
  Send(kAck, out);
  SendStart(out);
  ArmStart();
}

void YmodemReceiver::Bad(const char* reason, ReceiverOutput* out) {
  Note(Block(Expected()) + " bad " + reason, out);
  // The answer waits until Wait has seen the gap: the rest of a damaged block must not be read as
  // new frames.
  purging_ = true;
}

void YmodemReceiver::Fail(ReceiverOutput* out) {
  junk_ = false;
  if (phase_ == Phase::kEnded) return;
  // A streaming sender does not wait for answers to its blocks, so the transfer is cancelled, not
  // resumed.
  if (streaming_) {
    Note("answer CAN", out);
    Send(kCan, out);
    Send(kCan, out);
    phase_ = Phase::kCancelled;
  } else if (phase_ == Phase::kHeader) {
    // Before block 0 a NAK would itself be a start character, asking for sums instead of CRCs.
    SendStart(out);
  } else {
    Note("answer NAK", out);
    Send(kNak, out);
    Arm(kNak, kRepeatNakMs);
  }
}

void YmodemReceiver::Send(uint8_t byte, ReceiverOutput* out) {
  out->send.push_back(byte);
  // The thresholds in Wait run from the last byte sent or received.
  quiet_ = 0;
}

void YmodemReceiver::SendStart(ReceiverOutput* out) {
  Note("start " + ByteName(options_.start), out);
  Send(options_.start, out);
}

void YmodemReceiver::Note(std::string words, ReceiverOutput* out) {
  out->events.push_back({ReceiverEvent::Kind::kNote, std::move(words)});
}

void YmodemReceiver::Arm(uint8_t byte, uint32_t after_ms) {
  // There is one slot: a later answer replaces the pending repeat, and any received byte clears
  // it.
  again_ = byte;
  again_after_ = after_ms;
  again_start_ = false;
}

void YmodemReceiver::ArmStart() {
  Arm(options_.start, kRepeatMs);
  // Must follow Arm, which resets the flag. With it, Wait repeats through SendStart and logs a
  // start, not a resend.
  again_start_ = true;
}

void YmodemReceiver::GoSilent(ReceiverOutput* out) {
  // No method leaves this phase: Receive and Wait ignore everything from here on, and DueIn
  // reports nothing due.
  phase_ = Phase::kSilent;
  again_.reset();
  out->events.push_back({ReceiverEvent::Kind::kSilent, "silent"});
}

}  // namespace sim
