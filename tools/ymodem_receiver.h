#pragma once

// The receiving side of a YMODEM batch, as the TRIP board's boot loader runs
// it, for the board simulator and its tests. A pure state machine: it does no
// I/O and reads no clock. It is fed the bytes that arrive and the time that
// passes without any, and hands back the bytes to send and what happened.
//
// What a caller may rely on:
// - Block 0 (name, 0x00, decimal size) opens a file; data blocks of 128 (SOH)
//   and 1024 (STX) bytes follow, with CRC-16 in 'C' and 'G' mode and an 8-bit
//   checksum in NAK mode, block number and complement checked.
// - A bad frame (check bytes, complement, a number that is neither the next
//   block nor the previous one) or one cut short is dropped; once the line has
//   been quiet for kGapMs the receiver answers NAK (the start character while
//   it waits for block 0). A repeat of the previous block is acknowledged and
//   dropped. Bytes between frames that start none are skipped; if no good
//   frame follows them, the quiet after them is answered like a bad frame.
// - An EOT counts only when the line stays quiet for kEotQuietMs after it
//   (other bytes right after it make it noise). The first EOT of a file is
//   answered NAK, the second ACK (the first at once with ack_first_eot); the
//   file is then complete, and the start character asks for the next block 0.
//   An empty block 0 ends the batch.
// - Data is handed out cut to the size that block 0 announced (without a size,
//   whole blocks, padding included).
// - In 'G' mode only EOT is acknowledged (the start character still follows
//   block 0 and the file); anything bad cancels the transfer (CAN CAN), since
//   nothing can be sent again.
// - While it waits for block 0 it repeats the start character after every
//   kStartRepeatMs of quiet. Once after each answer that asks the sender to go
//   on, if the line stays quiet, it sends that answer's last byte again
//   (after kRepeatMs, or kRepeatNakMs for a NAK that makes the sender wait for
//   500 ms of quiet first), because a sender that loses an answer gives up
//   after 1 s. When the announced size is complete, that repeat is a NAK
//   instead of an ACK: the quiet may as well be a lost EOT.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace sim {

inline constexpr uint8_t kSoh = 0x01;
inline constexpr uint8_t kStx = 0x02;
inline constexpr uint8_t kEot = 0x04;
inline constexpr uint8_t kAck = 0x06;
inline constexpr uint8_t kNak = 0x15;
inline constexpr uint8_t kCan = 0x18;
inline constexpr uint8_t kGarbage = 0x55;

struct ReceiverOptions {
  // 'C' (CRC-16, an answer per block), 'G' (CRC-16, streaming) or kNak
  // (8-bit checksum, an answer per block).
  uint8_t start = 'C';
  bool ack_first_eot = false;
  // Every Nth good new data block is refused with NAK (it comes again); 0 never.
  uint32_t nak_every = 0;
  // Data block N (counting from 1) is answered CAN CAN, ending the transfer.
  uint32_t can_at = 0;
  // Data block N is taken but answered with one garbage byte instead of ACK,
  // so that the sender sends it again.
  uint32_t garbage_at = 0;
  // Once this many data blocks are in, the receiver falls silent for good:
  // the ACK of the last block counted still goes out, nothing after it. With
  // 0, block 0 is acknowledged but the start character that asks for the data
  // never follows.
  std::optional<uint32_t> silent_after;
};

struct ReceiverEvent {
  enum class Kind {
    kNote,      // only `words`
    kHeader,    // block 0 of a file: `name`, `size`
    kData,      // a data block taken: `data`, its bytes within the size
    kFileDone,  // the file is complete (its last EOT accepted)
    kBatchEnd,  // the empty block 0
    kSilent,    // silent_after reached
  };
  ReceiverEvent(Kind kind, std::string words) : kind(kind), words(std::move(words)) {}

  Kind kind;
  // What happened, as log words ("block 3 ok", "answer NAK"); empty for
  // kFileDone. Vocabulary: start <C|G|NAK>, header <name> <size|->,
  // block <n> ok|repeat|refused, block <n> bad crc|number|short|noise|header,
  // answer <ACK|NAK|CAN|garbage> (every answer but the ACK of a block taken),
  // resend <ACK|NAK> (an answer sent again), eot, end, silent. <n> counts
  // data blocks from 1 (0 for block 0); for a bad frame it is the block that
  // was expected.
  std::string words;
  std::string name;
  std::optional<uint64_t> size;
  std::vector<uint8_t> data;
};

struct ReceiverOutput {
  std::vector<uint8_t> send;  // to go out in this order
  std::vector<ReceiverEvent> events;
};

class YmodemReceiver {
 public:
  static constexpr uint32_t kGapMs = 50;
  static constexpr uint32_t kEotQuietMs = 20;
  static constexpr uint32_t kStartRepeatMs = 1000;
  static constexpr uint32_t kRepeatMs = 400;
  static constexpr uint32_t kRepeatNakMs = 700;

  explicit YmodemReceiver(const ReceiverOptions& options);

  // Sends the first start character.
  void Start(ReceiverOutput* out);
  // Bytes that arrived.
  void Receive(const uint8_t* data, size_t size, ReceiverOutput* out);
  // `ms` milliseconds passed without a byte arriving. Sending counts as
  // activity too: the quiet is measured from the last byte in either
  // direction.
  void Wait(uint32_t ms, ReceiverOutput* out);
  // Milliseconds of further quiet after which Wait will act (0: it will act
  // at once); none when only arriving bytes can change anything.
  std::optional<uint32_t> DueIn() const;

  bool silent() const { return phase_ == Phase::kSilent; }
  // A frame has begun and is not complete yet.
  bool in_frame() const { return !frame_.empty(); }

 private:
  enum class Phase { kHeader, kData, kEnded, kCancelled, kSilent };

  size_t FrameSize(uint8_t lead) const;
  void Frame(ReceiverOutput* out);
  void Header(const uint8_t* payload, size_t size, ReceiverOutput* out);
  void Take(const uint8_t* payload, size_t size, ReceiverOutput* out);
  void Eot(ReceiverOutput* out);
  void Bad(const char* reason, ReceiverOutput* out);
  void Fail(ReceiverOutput* out);
  void AckRepeat(ReceiverOutput* out);
  void Send(uint8_t byte, ReceiverOutput* out);
  void SendStart(ReceiverOutput* out);
  void Note(std::string words, ReceiverOutput* out);
  void Arm(uint8_t byte, uint32_t after_ms);
  void ArmStart();
  void GoSilent(ReceiverOutput* out);
  uint32_t Expected() const { return phase_ == Phase::kData ? expected_ : 0; }

  ReceiverOptions options_;
  bool crc_;
  bool streaming_;
  Phase phase_ = Phase::kHeader;
  std::vector<uint8_t> frame_;  // the frame coming in, from its lead byte
  bool purging_ = false;        // dropping bytes until the line is quiet
  bool junk_ = false;           // bytes skipped since the last answer
  bool eot_pending_ = false;
  bool after_file_ = false;  // a file was completed in this batch
  uint32_t quiet_ = 0;
  std::optional<uint8_t> again_;  // the byte to send again once, if quiet
  uint32_t again_after_ = 0;
  bool again_start_ = false;  // it is the start character
  uint32_t expected_ = 0;     // the next data block, counting from 1
  std::optional<uint64_t> remaining_;
  uint32_t eots_ = 0;
  uint32_t taken_ = 0;
  uint32_t good_ = 0;
};

}  // namespace sim
