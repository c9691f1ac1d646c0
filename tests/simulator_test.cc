// The stand-ins for the TRIP board and its cable: the YMODEM receiver state
// machine fed by hand and by the tool's own sender, tripsim on its own
// pseudo-terminal, linesim, and the two together over a line with errors.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/serial_device.h"
#include "tests/support/temp_folder.h"
#include "tools/sim_process.h"
#include "tools/ymodem_receiver.h"
#include "trip/crc16.h"
#include "trip/file_source.h"
#include "trip/serial_port.h"
#include "trip/trip_protocol.h"
#include "trip/ymodem_sender.h"

// Tests a YMODEM receiver first as a plain object and then inside the running tripsim and linesim
// programs. In the object tests, bytes and elapsed milliseconds are handed to an Rx, which gathers
// replies, log words and file data for comparison; a LoopPort can put the tool's sender on the
// other side of the same Rx. The program tests start processes in a temporary folder, talk to them
// through the tool's serial port or a raw descriptor, and compare the stored file, the log or the
// trace. Time is virtual in the first group and real in the second.
extern char** environ;

namespace {

using Bytes = std::vector<uint8_t>;
using Words = std::vector<std::string>;
using sim::kAck;
using sim::kCan;
using sim::kEot;
using sim::kNak;

// The generator is seeded with `salt` alone, so equal arguments give equal bytes on each run, and
// a shorter pattern is the start of a longer one with the same salt.
Bytes Pattern(size_t size, uint32_t salt = 1) {
  Bytes bytes(size);
  std::mt19937 gen(salt);
  for (auto& b : bytes) b = static_cast<uint8_t>(gen());
  return bytes;
}

// A block frame: `payload` padded with 0x1A to 128 or 1024 bytes (or the
// given size), CRC-16 or the 8-bit checksum.
Bytes Frame(uint8_t number, Bytes payload, bool crc = true, uint8_t fill = 0x1A) {
  // Exactly 128 bytes still make a short block; 129 already make a long one. The resize below also
  // cuts, so a payload over 1024 bytes would lose its tail.
  const size_t block = payload.size() > 128 ? 1024 : 128;
  payload.resize(block, fill);
  // Sized once for the whole frame: the start, the block number twice, the
  // payload and the check.
  Bytes frame;
  frame.reserve(3 + block + 2);
  frame.push_back(block == 1024 ? sim::kStx : sim::kSoh);
  frame.push_back(number);
  // The complement lets the receiver check the number itself: block 1 is sent as 0x01 0xFE. It
  // sits at index 2 of the frame, which the wrong-complement case relies on.
  frame.push_back(static_cast<uint8_t>(~number));
  frame.insert(frame.end(), payload.begin(), payload.end());
  if (crc) {
    const uint16_t value = trip::Crc16Xmodem(payload.data(), payload.size());
    // The CRC goes high byte first, so a value of 0x1234 is sent as 0x12 0x34.
    frame.push_back(static_cast<uint8_t>(value >> 8));
    frame.push_back(static_cast<uint8_t>(value));
  } else {
    // The sum covers the payload alone and wraps at 256. A checksum frame is therefore one byte
    // shorter than a CRC frame: 132 bytes against 133 for a short block.
    uint8_t sum = 0;
    for (uint8_t b : payload) sum = static_cast<uint8_t>(sum + b);
    frame.push_back(sum);
  }
  return frame;
}

// Block 0 is filled with zeros instead of 0x1A, so the fill also terminates the last field of
// `text`. The caller puts the NUL between name and size into `text`; an empty `text` gives an
// all-zero block, which ends the batch.
Bytes HeaderFrame(const std::string& text, bool crc = true) {
  return Frame(0, Bytes(text.begin(), text.end()), crc, 0x00);
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// The receiver with everything it has sent, said and handed out so far.
struct Rx {
  // Starting already produces output, so `sent` and `words` hold the start request before a test
  // feeds anything. Tests that compare only later answers call Forget() first.
  explicit Rx(const sim::ReceiverOptions& options = {}) : rx(options) {
    sim::ReceiverOutput out;
    rx.Start(&out);
    Take(out);
  }
  void Feed(const Bytes& bytes) {
    sim::ReceiverOutput out;
    rx.Receive(bytes.data(), bytes.size(), &out);
    Take(out);
  }
  // Tells the receiver that `ms` milliseconds passed without a byte. Nothing sleeps, so a test can
  // stop one millisecond short of a limit and then cross it.
  void Quiet(uint32_t ms) {
    sim::ReceiverOutput out;
    rx.Wait(ms, &out);
    Take(out);
  }
  // Appends to what is there, so the expected values in the tests cover everything since
  // construction or the last Forget(), in order.
  void Take(const sim::ReceiverOutput& out) {
    sent.insert(sent.end(), out.send.begin(), out.send.end());
    for (const sim::ReceiverEvent& e : out.events) {
      if (!e.words.empty()) words.push_back(e.words);
      if (e.kind == sim::ReceiverEvent::Kind::kData)
        file.insert(file.end(), e.data.begin(), e.data.end());
      files_done += e.kind == sim::ReceiverEvent::Kind::kFileDone;
      ended |= e.kind == sim::ReceiverEvent::Kind::kBatchEnd;
    }
  }
  // Clears the answers and words but keeps `file`, `files_done` and `ended`. It must not be called
  // while a LoopPort reads from this Rx, because that port holds an index into `sent` which would
  // then point past its end.
  void Forget() {
    sent.clear();
    words.clear();
  }

  sim::YmodemReceiver rx;
  Bytes sent;
  Words words;
  Bytes file;
  int files_done = 0;
  bool ended = false;
};

// The tool's sender wired straight to the receiver, in virtual time: a Read
// that finds nothing lets the receiver's quiet time pass instead of sleeping.
class LoopPort : public CCommPort {
 public:
  explicit LoopPort(Rx& rx) : rx_(rx) {}
  int32_t Open() override { return 0; }
  int32_t Config(uint32_t) override { return 0; }
  void Close() override {}
  // The receiver handles the bytes before Write returns, so an answer it gives at once is already
  // waiting for the next Read.
  int32_t Write(const uint8_t* data, uint32_t size, uint32_t) override {
    rx_.Feed(Bytes(data, data + size));
    return static_cast<int32_t>(size);
  }
  // Moves virtual time forward from one receiver deadline to the next until there is something to
  // read or the timeout is used up. With a timeout of 1000 and a deadline in 300, it passes 300
  // ms, looks for output, and goes on with 700 left.
  int32_t Read(uint8_t* buffer, uint32_t capacity, uint32_t timeout_ms) override {
    uint32_t left = timeout_ms;
    while (read_ == rx_.sent.size()) {
      // The count runs over the whole life of the port and is not reset by a Read, so an exchange
      // that never ends fails with a read error instead of hanging the test.
      if (++steps_ > 1000000) return serial_error::kRead;  // a runaway
      const auto due = rx_.rx.DueIn();
      // With no deadline, or one beyond the time left, nothing can arrive before the timeout. The
      // remaining time is still passed on, so the receiver's clock keeps step with the sender's.
      if (!due || *due > left) {
        rx_.Quiet(left);
        return 0;
      }
      rx_.Quiet(*due);
      left -= *due;
    }
    // Bytes beyond `capacity` stay in `sent` for the next Read; `read_` marks how far the sender
    // has got.
    const size_t n = std::min<size_t>(capacity, rx_.sent.size() - read_);
    std::copy_n(rx_.sent.begin() + static_cast<long>(read_), n, buffer);
    read_ += n;
    return static_cast<int32_t>(n);
  }

 private:
  Rx& rx_;
  size_t read_ = 0;
  int steps_ = 0;
};

// Serves the file from memory. A Read near the end returns fewer bytes than asked for, and 0 once
// all have been handed out.
class MemorySource : public CDataSource {
 public:
  explicit MemorySource(Bytes bytes) : bytes_(std::move(bytes)) {}
  int32_t Read(uint8_t* buffer, uint32_t count) override {
    const size_t n = std::min<size_t>(count, bytes_.size() - at_);
    std::copy_n(bytes_.begin() + static_cast<long>(at_), n, buffer);
    at_ += n;
    return static_cast<int32_t>(n);
  }

 private:
  Bytes bytes_;
  size_t at_ = 0;
};

const char kFirmwareName[] = "\\SD_CARD\\SYSTEM\\App\\W4T_TRIP_ASSISTBOOT.bin";
// The last part of the firmware name in lower case, which is the name tripsim stores the file
// under.
const char kStoredName[] = "w4t_trip_assistboot.bin";

// ---------------------------------------------------------------------------
// The receiver on its own.

TEST(SimulatorReceiver, TakesFilesFromTheToolsSender) {
  // The sizes cover an empty file, one short block, exactly 1024 bytes, and lengths that do not
  // fill their last block. The start characters choose CRC, checksum (NAK) and streaming (G) mode.
  struct Case {
    uint8_t start;
    bool ack_first_eot;
    size_t size;
  } cases[] = {
      {'C', false, 0},     {'C', false, 100},  {'C', false, 1024}, {'C', false, 2500},
      {kNak, false, 1500}, {'G', false, 3000}, {'C', true, 700},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(1, static_cast<char>(c.start)) + " " + std::to_string(c.size) +
                 (c.ack_first_eot ? " eot-ack" : ""));
    sim::ReceiverOptions options;
    options.start = c.start;
    options.ack_first_eot = c.ack_first_eot;
    Rx rx(options);
    LoopPort port(rx);
    CYmodemSender sender(&port);
    // Salting with the size gives files of different sizes different contents.
    const Bytes data = Pattern(c.size, static_cast<uint32_t>(c.size));
    MemorySource source(data);
    ASSERT_EQ(sender.SendFile(kFirmwareName, static_cast<uint32_t>(c.size), &source, 1000), 0);
    EXPECT_EQ(rx.file, data);
    EXPECT_EQ(rx.files_done, 1);
    // The sender has to close the batch after its one file; the data alone would not set this.
    EXPECT_TRUE(rx.ended);
    EXPECT_NE(
        std::find(rx.words.begin(), rx.words.end(),
                  "header /sd_card/system/app/w4t_trip_assistboot.bin " + std::to_string(c.size)),
        rx.words.end());
  }
}

// A file of 300 bytes: two whole blocks of 128 and 44 bytes in the third.
struct BadInputCase {
  // `run` gets the receiver after block 0 was accepted, with its answers forgotten, and the data
  // blocks as `b[0]` to `b[2]`. `answers` and `words` must match exactly, so an extra reply fails
  // a case just as a missing one does.
  const char* what;
  sim::ReceiverOptions options;
  std::function<void(Rx&, const std::vector<Bytes>&)> run;
  Bytes answers;
  Words words;
  size_t kept;  // bytes of the file handed out
};

// Starts from the default options, so a case states only what it changes.
sim::ReceiverOptions With(std::function<void(sim::ReceiverOptions&)> set) {
  sim::ReceiverOptions options;
  set(options);
  return options;
}

TEST(SimulatorReceiver, AnswersEachFrameAsItChecksOut) {
  const Bytes data = Pattern(300);
  // Takes the frame by value, so the block in the list stays intact and can be sent again.
  // Flipping one bit always changes the byte; index 2 is the complement, 3 to 130 are the payload
  // of a short block, and 131 is where its check begins.
  const auto corrupt = [](Bytes frame, size_t at) {
    frame[at] ^= 0x10;
    return frame;
  };
  const BadInputCase cases[] = {
      {"a corrupted block is refused once the line is quiet, then taken when sent again",
       {},
       [&](Rx& rx, const auto& b) {
         rx.Feed(corrupt(b[0], 40));
         // One millisecond short of the gap there must be no answer yet: the refusal waits until
         // the line has gone quiet. The next millisecond completes the gap and brings the NAK.
         rx.Quiet(sim::YmodemReceiver::kGapMs - 1);
         EXPECT_TRUE(rx.sent.empty());
         rx.Quiet(1);
         rx.Feed(b[0]);
       },
       {kNak, kAck},
       {"block 1 bad crc", "answer NAK", "block 1 ok"},
       128},
      {"a repeated block is acknowledged and kept once",
       {},
       [](Rx& rx, const auto& b) {
         rx.Feed(b[0]);
         rx.Feed(b[0]);
       },
       {kAck, kAck},
       {"block 1 ok", "block 1 repeat", "answer ACK"},
       128},
      {"a frame cut short is refused once the line is quiet",
       {},
       [](Rx& rx, const auto& b) {
         // 100 of the frame's 133 bytes: the receiver goes on waiting for the rest until the gap
         // has passed.
         rx.Feed(Bytes(b[0].begin(), b[0].begin() + 100));
         rx.Quiet(sim::YmodemReceiver::kGapMs);
       },
       {kNak},
       {"block 1 bad short", "answer NAK"},
       0},
      {"junk before a frame is skipped",
       {},
       [](Rx& rx, const auto& b) {
         // None of these four bytes starts a frame, and the real frame follows without a gap, so
         // no noise is reported.
         rx.Feed(Concat({{0x00, 0xFF, 'C', 0x7E}, b[0]}));
       },
       {kAck},
       {"block 1 ok"},
       128},
      {"a wrong complement is refused",
       {},
       [&](Rx& rx, const auto& b) {
         rx.Feed(corrupt(b[0], 2));
         rx.Quiet(sim::YmodemReceiver::kGapMs);
       },
       {kNak},
       {"block 1 bad number", "answer NAK"},
       0},
      {"a block out of sequence is refused and not kept",
       {},
       [](Rx& rx, const auto& b) {
         // The frame carries number 2 while block 1 is due. The log names the block that was
         // expected, hence "block 1 bad number".
         rx.Feed(b[1]);
         rx.Quiet(sim::YmodemReceiver::kGapMs);
       },
       {kNak},
       {"block 1 bad number", "answer NAK"},
       0},
      {"noise and then quiet is answered like a bad frame",
       {},
       [](Rx& rx, const auto&) {
         rx.Feed({0x33, 0x44});
         rx.Quiet(sim::YmodemReceiver::kGapMs);
       },
       {kNak},
       {"block 1 bad noise", "answer NAK"},
       0},
      {"the announced size cuts the data; the first EOT is refused, the second ends the file",
       {},
       [](Rx& rx, const auto& b) {
         // The three blocks carry 384 bytes, of which the announced size of 300 keeps the first
         // 300; the 84 fill bytes of the last block are dropped.
         for (const Bytes& frame : b) rx.Feed(frame);
         for (int i = 0; i < 2; ++i) {
           rx.Feed({kEot});
           // An EOT counts only when nothing follows it, so each one needs its quiet time before
           // it is answered.
           rx.Quiet(sim::YmodemReceiver::kEotQuietMs);
         }
         EXPECT_EQ(rx.files_done, 1);
       },
       {kAck, kAck, kAck, kNak, kAck, 'C'},
       {"block 1 ok", "block 2 ok", "block 3 ok", "eot", "answer NAK", "eot", "answer ACK",
        "start C"},
       300},
      {"with eot-ack the first EOT ends the file",
       With([](auto& o) { o.ack_first_eot = true; }),
       [](Rx& rx, const auto& b) {
         for (const Bytes& frame : b) rx.Feed(frame);
         rx.Feed({kEot});
         rx.Quiet(sim::YmodemReceiver::kEotQuietMs);
         EXPECT_EQ(rx.files_done, 1);
       },
       {kAck, kAck, kAck, kAck, 'C'},
       {"block 1 ok", "block 2 ok", "block 3 ok", "eot", "answer ACK", "start C"},
       300},
      {"an EOT with bytes right after it is noise",
       {},
       [](Rx& rx, const auto&) {
         // Both bytes arrive in one piece, so the EOT does not stand alone and must not end the
         // file.
         rx.Feed({kEot, 0x10});
         rx.Quiet(sim::YmodemReceiver::kGapMs);
         EXPECT_EQ(rx.files_done, 0);
       },
       {kNak},
       {"block 1 bad noise", "answer NAK"},
       0},
      {"checksum mode checks the sum",
       With([](auto& o) { o.start = kNak; }),
       [&](Rx& rx, const auto& b) {
         // Three leading bytes and 128 of payload put the checksum at index 131. The payload is
         // intact and only the check is wrong, yet the log still says "bad crc".
         rx.Feed(corrupt(b[0], 3 + 128));
         rx.Quiet(sim::YmodemReceiver::kGapMs);
         rx.Feed(b[0]);
       },
       {kNak, kAck},
       {"block 1 bad crc", "answer NAK", "block 1 ok"},
       128},
      {"streaming mode answers no block and cancels on a bad one",
       With([](auto& o) { o.start = 'G'; }),
       [&](Rx& rx, const auto& b) {
         rx.Feed(b[0]);
         rx.Feed(corrupt(b[1], 50));
         rx.Quiet(sim::YmodemReceiver::kGapMs);
         // After the cancel even an intact block 2 is ignored: no further word or answer, and the
         // file stays at 128 bytes.
         rx.Feed(b[1]);
       },
       {kCan, kCan},
       {"block 1 ok", "block 2 bad crc", "answer CAN"},
       128},
      {"nak-every refuses every Nth good block",
       With([](auto& o) { o.nak_every = 2; }),
       [](Rx& rx, const auto& b) {
         rx.Feed(b[0]);
         rx.Feed(b[1]);
         // Good frames are counted as they arrive, not by block number: block 2 is the second and
         // is refused, and its resend is the third and is taken.
         rx.Feed(b[1]);
       },
       {kAck, kNak, kAck},
       {"block 1 ok", "block 2 refused", "answer NAK", "block 2 ok"},
       256},
      {"can-at cancels at that block and then takes nothing",
       With([](auto& o) { o.can_at = 2; }),
       [](Rx& rx, const auto& b) {
         rx.Feed(b[0]);
         rx.Feed(b[1]);
         rx.Feed(b[1]);
         rx.Quiet(5000);
       },
       {kAck, kCan, kCan},
       {"block 1 ok", "block 2 refused", "answer CAN"},
       128},
      {"garbage-at answers garbage once; the block sent again is a repeat",
       With([](auto& o) { o.garbage_at = 1; }),
       [](Rx& rx, const auto& b) {
         rx.Feed(b[0]);
         // The first copy was kept although its answer was unreadable, so the sender's resend is
         // acknowledged as a repeat and adds nothing to the file.
         rx.Feed(b[0]);
       },
       {sim::kGarbage, kAck},
       {"block 1 ok", "answer garbage", "block 1 repeat", "answer ACK"},
       128},
      {"silent-after acknowledges that block, then answers nothing",
       With([](auto& o) { o.silent_after = 1; }),
       [](Rx& rx, const auto& b) {
         rx.Feed(b[0]);
         rx.Feed(b[1]);
         rx.Quiet(5000);
         // No deadline is left, so no later quiet time can bring the receiver to speak again.
         EXPECT_FALSE(rx.rx.DueIn());
       },
       {kAck},
       {"block 1 ok", "silent"},
       128},
  };
  for (const BadInputCase& c : cases) {
    SCOPED_TRACE(c.what);
    // A receiver started with NAK expects the 8-bit sum, so block 0 and the data blocks must be
    // built to match its mode.
    const bool crc = c.options.start != kNak;
    std::vector<Bytes> blocks;
    for (size_t at = 0; at < data.size(); at += 128) {
      // The number is taken before the block is added, so numbering starts at 1; block 0 is the
      // header.
      blocks.push_back(
          Frame(static_cast<uint8_t>(blocks.size() + 1),
                Bytes(data.begin() + static_cast<long>(at),
                      data.begin() + static_cast<long>(std::min<size_t>(at + 128, 300))),
                crc));
    }
    Rx rx(c.options);
    // The length of 10 keeps the NUL: six characters of name, the NUL, three digits. The literal
    // is split because "\0300" would be read as the octal escape \030 followed by a 0.
    rx.Feed(HeaderFrame(std::string("fw.bin\0"
                                    "300",
                                    10),
                        crc));
    // The last word being the start request shows that the header was accepted and the receiver
    // now waits for block 1. Without this, a case could fail for a reason of its own setup.
    ASSERT_EQ(rx.words.back(),
              "start " + std::string(c.options.start == kNak
                                         ? "NAK"
                                         : std::string(1, static_cast<char>(c.options.start))));
    rx.Forget();
    c.run(rx, blocks);
    EXPECT_EQ(rx.sent, c.answers);
    EXPECT_EQ(rx.words, c.words);
    EXPECT_EQ(rx.file, Bytes(data.begin(), data.begin() + static_cast<long>(c.kept)));
  }
}

// Follows one receiver through start, header, data and noise. In each state the last answer is
// repeated once after its own quiet time; the long waits afterwards show that the header and data
// answers are not repeated without end.
TEST(SimulatorReceiver, AsksAgainWhenTheLineStaysQuiet) {
  Rx rx;
  EXPECT_EQ(rx.sent, Bytes{'C'});
  rx.Quiet(sim::YmodemReceiver::kStartRepeatMs - 1);
  rx.Quiet(1);
  EXPECT_EQ(rx.sent, (Bytes{'C', 'C'}));

  // Block 0 with a name but no size: its data is kept whole, padding and all.
  rx.Forget();
  // The explicit length keeps the NUL in the text. The log shows the space in the name as "?" and
  // the missing size as "-".
  rx.Feed(HeaderFrame(std::string("a b\0", 4)));
  EXPECT_EQ(rx.words, (Words{"header a?b -", "answer ACK", "start C"}));
  EXPECT_EQ(rx.sent, (Bytes{kAck, 'C'}));
  // The start character once more if the data does not begin, then only the
  // sender can move things on.
  rx.Quiet(sim::YmodemReceiver::kRepeatMs);
  rx.Quiet(10 * sim::YmodemReceiver::kRepeatMs);
  EXPECT_EQ(rx.sent, (Bytes{kAck, 'C', 'C'}));

  rx.Forget();
  // Three bytes of data and 125 of fill: with no announced size the receiver cannot tell them
  // apart, so all 128 are expected below.
  rx.Feed(Frame(1, {1, 2, 3}));
  rx.Quiet(sim::YmodemReceiver::kRepeatMs);
  rx.Quiet(10 * sim::YmodemReceiver::kRepeatMs);
  EXPECT_EQ(rx.sent, (Bytes{kAck, kAck}));
  EXPECT_EQ(rx.file.size(), 128u);

  // A NAK is sent again only after the sender's own 500 ms wait.
  rx.Forget();
  rx.Feed({0x99});
  rx.Quiet(sim::YmodemReceiver::kGapMs);
  // Stops one millisecond before the repeat is due to show that the second NAK does not come
  // early.
  rx.Quiet(sim::YmodemReceiver::kRepeatNakMs - 1);
  EXPECT_EQ(rx.sent, Bytes{kNak});
  rx.Quiet(1);
  EXPECT_EQ(rx.sent, (Bytes{kNak, kNak}));
}

TEST(SimulatorReceiver, OnceTheAnnouncedSizeIsInQuietIsTakenForALostEot) {
  Rx rx;
  rx.Feed(
      HeaderFrame(std::string("f\0"
                              "3",
                              3)));
  rx.Forget();
  // This block completes the announced 3 bytes. The quiet that follows brings a NAK, as a first
  // EOT would, where a file of unknown size gets its ACK again.
  rx.Feed(Frame(1, {1, 2, 3}));
  rx.Quiet(sim::YmodemReceiver::kRepeatMs);
  EXPECT_EQ(rx.sent, (Bytes{kAck, kNak}));
  EXPECT_EQ(rx.file, (Bytes{1, 2, 3}));
}

// Only the ACK for block 0 is sent. The start character that normally follows it is held back, and
// 20 seconds of quiet do not bring it out.
TEST(SimulatorReceiver, SilentAfterNoneAcknowledgesBlockZeroAndAsksForNothing) {
  sim::ReceiverOptions options;
  options.silent_after = 0;
  Rx rx(options);
  rx.Forget();
  rx.Feed(
      HeaderFrame(std::string("f\0"
                              "3",
                              3)));
  rx.Quiet(20000);
  EXPECT_EQ(rx.sent, Bytes{kAck});
  EXPECT_TRUE(rx.rx.silent());
}

TEST(SimulatorReceiver, TheEmptyBlockZeroEndsTheBatch) {
  Rx rx;
  // The all-zero block ends the batch without completing a file, which is why `files_done` stays
  // 0.
  rx.Feed(HeaderFrame(""));
  EXPECT_TRUE(rx.ended);
  EXPECT_EQ(rx.files_done, 0);
  // Sent again (the ACK was damaged on the way): acknowledged again, and
  // once more if the line stays quiet (the ACK may have been lost), then
  // nothing.
  rx.Feed(HeaderFrame(""));
  rx.Quiet(20000);
  rx.Quiet(20000);
  EXPECT_EQ(rx.sent, (Bytes{'C', kAck, kAck, kAck}));
  EXPECT_EQ(rx.words,
            (Words{"start C", "end", "answer ACK", "block 0 repeat", "answer ACK", "resend ACK"}));
}

// ---------------------------------------------------------------------------
// The programs.

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

Bytes ReadBytes(const std::string& path) {
  const std::string text = ReadText(path);
  return Bytes(text.begin(), text.end());
}

// Raw mode keeps the terminal from echoing or translating the test's bytes. The descriptor does
// not block, so WriteAll and ReadUntil wait with poll. Returns -1 if the open fails; otherwise the
// caller closes it.
int OpenRaw(const std::string& path) {
  const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  termios tio;
  if (fd >= 0 && tcgetattr(fd, &tio) == 0) {
    cfmakeraw(&tio);
    tcsetattr(fd, TCSANOW, &tio);
  }
  return fd;
}

void WriteAll(int fd, const Bytes& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else {
      // A full buffer is the one reason accepted for a write that takes nothing; the loop then
      // waits for room and goes on from `done`. A failed assertion here returns from this helper,
      // not from the test that called it.
      ASSERT_EQ(errno, EAGAIN);
      pollfd p{fd, POLLOUT, 0};
      poll(&p, 1, 100);
    }
  }
}

// What arrives until `count` bytes are there or the line has been quiet for
// `quiet_ms`.
Bytes ReadUntil(int fd, size_t count, int quiet_ms) {
  Bytes got;
  while (got.size() < count) {
    pollfd p{fd, POLLIN, 0};
    // The quiet time starts anew after each piece, so it limits the pause between pieces and not
    // the whole read. With 0, only what is already waiting is taken.
    if (poll(&p, 1, quiet_ms) <= 0) break;
    uint8_t buffer[4096];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    // A read takes whatever is there, so the result can be longer than `count`; callers that need
    // an exact length compare the size.
    if (n > 0) got.insert(got.end(), buffer, buffer + n);
  }
  return got;
}

using Program = sim::SimProcess;

std::unique_ptr<CSerialPort> OpenToolPort(const std::string& path, platform::Clock& clock) {
  auto port =
      std::make_unique<CSerialPort>(path, clock, std::make_unique<platform::PosixSerialDevice>());
  EXPECT_EQ(trip::OpenTripPort(*port, trip::kTripBaud), 0);
  return port;
}

// Sends the upgrade-ready request until a reply checks out (on a noisy line
// the request or its reply may be damaged), then the file.
int32_t SendFirmware(CCommPort& port, platform::Clock& clock, const Bytes& data) {
  // After five bad replies the file is sent all the same, so a board that never became ready shows
  // up in the result of SendFile.
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (trip::ReplyChecksOut(trip::Request::kUpgradeReady,
                             trip::Exchange(port, clock, trip::Request::kUpgradeReady))) {
      break;
    }
  }
  CYmodemSender sender(&port);
  MemorySource source(data);
  return sender.SendFile(kFirmwareName, static_cast<uint32_t>(data.size()), &source, 1000);
}

class SimulatorTripsim : public ::testing::Test {
 protected:
  ::testing::AssertionResult Start(std::vector<std::string> args) {
    // The common options and the link path go after the test's own, so a test passes only what it
    // varies.
    args.insert(args.end(),
                {"--log", dir_.Path("trip.log"), "--store", dir_.path(), dir_.Path("COM3")});
    if (tripsim_.Start(TRIPSIM_BINARY, args, dir_.Path("tripsim.err"))) {
      return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << tripsim_.error();
  }
  std::string Link() const { return dir_.Path("COM3"); }
  std::string Log() const { return ReadText(dir_.Path("trip.log")); }
  std::string Stored() const { return dir_.Path(kStoredName); }

  // Declared before the process, so it is destroyed after it: the folder outlives the program that
  // writes its log and files there.
  testing_support::TempFolder dir_{"tripsim"};
  Program tripsim_;
  platform::SystemClock clock_;
};

TEST_F(SimulatorTripsim, RepliesCheckOutUnlessBroken) {
  for (const bool broken : {false, true}) {
    SCOPED_TRACE(broken ? "broken replies" : "good replies");
    tripsim_.Stop();
    std::vector<std::string> args = {"--type", "2", "--firmware", "1.2.3"};
    if (broken) args.push_back("--broken-replies");
    ASSERT_TRUE(Start(args));
    auto port = OpenToolPort(Link(), clock_);
    for (const trip::Request request :
         {trip::Request::kInit, trip::Request::kReadVersion, trip::Request::kUpgradeReady}) {
      const trip::Reply reply = trip::Exchange(*port, clock_, request);
      EXPECT_EQ(trip::ReplyChecksOut(request, reply), !broken) << static_cast<int>(request);
      if (request == trip::Request::kReadVersion) {
        const trip::TripIdentity identity = trip::MakeTripModel(reply);
        // This is checked for the broken replies too: they fail the check but still carry a
        // readable model and version.
        EXPECT_EQ(identity.model, "RB2T09");
        EXPECT_EQ(identity.version, "123");
      }
    }
  }
  const std::string log = Log();
  const size_t init = log.find(" request init\n");
  const size_t version = log.find(" request version\n");
  const size_t ready = log.find(" request upgrade-ready\n");
  const size_t start = log.find(" start C\n");
  // npos is the largest value, so with `start` found the chain of comparisons also proves that the
  // other three were found. The start request comes last because the board asks for the file once
  // upgrade-ready is answered.
  EXPECT_TRUE(init < version && version < ready && ready < start && start != std::string::npos)
      << log;
}

TEST_F(SimulatorTripsim, StoresTheFileTheToolSends) {
  struct Case {
    const char* start;
    size_t size;
  } cases[] = {{"C", 5000}, {"G", 3000}, {"NAK", 1100}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start);
    tripsim_.Stop();
    // Removes the file of the previous case, so a transfer that stores nothing cannot pass on old
    // data.
    std::filesystem::remove(Stored());
    ASSERT_TRUE(Start({"--start", c.start, "--exit-after-store"}));
    // The probe opens the port and closes it again; the update reopens it.
    OpenToolPort(Link(), clock_).reset();
    auto port = OpenToolPort(Link(), clock_);
    const Bytes data = Pattern(c.size, 7);
    EXPECT_EQ(trip::TripInit(*port, clock_), 1);
    EXPECT_EQ(SendFirmware(*port, clock_, data), 0);
    EXPECT_EQ(ReadBytes(Stored()), data);
    EXPECT_EQ(tripsim_.Wait(3000), 0);
    // symlink_status looks at the link itself. A link left dangling after the program ended would
    // still be found, whereas a plain exists() on the path would miss it.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(Link())));
  }
  EXPECT_NE(Log().find(" stored " + Stored() + " 1100\n"), std::string::npos) << Log();
}

TEST_F(SimulatorTripsim, SilentTransfersStallUntilTheNextInit) {
  ASSERT_TRUE(Start({"--silent-after", "1", "--stall-transfers", "1"}));
  auto port = OpenToolPort(Link(), clock_);
  const Bytes data = Pattern(3000, 3);
  // The second block goes unanswered: the sender gives up.
  EXPECT_EQ(SendFirmware(*port, clock_, data), ymodem_error::kTimeout);
  // The init request ends the stalled state. With one transfer set to stall, the second one runs
  // through on the same port.
  EXPECT_EQ(trip::TripInit(*port, clock_), 1);
  EXPECT_EQ(SendFirmware(*port, clock_, data), 0);
  EXPECT_EQ(ReadBytes(Stored()), data);
  const std::string log = Log();
  EXPECT_NE(log.find(" block 1 ok\n"), std::string::npos) << log;
  EXPECT_NE(log.find(" silent\n"), std::string::npos) << log;
}

TEST_F(SimulatorTripsim, AnAbsentBoardAnswersNothing) {
  ASSERT_TRUE(Start({"--absent"}));
  auto port = OpenToolPort(Link(), clock_);
  EXPECT_EQ(trip::Exchange(*port, clock_, trip::Request::kReadVersion), trip::Reply{});
  EXPECT_EQ(trip::Exchange(*port, clock_, trip::Request::kUpgradeReady), trip::Reply{});
  uint8_t byte;
  // Waits 200 ms for a stray byte: without a board there must be no start character either.
  EXPECT_EQ(port->Read(&byte, 1, 200), 0);
  EXPECT_EQ(Log().find("start"), std::string::npos) << Log();
}

// The tool writes a request at once, but a line under load may hand it on in
// pieces with pauses between them: the pieces still make up the request.
TEST_F(SimulatorTripsim, ARequestArrivingInPiecesIsAnswered) {
  ASSERT_TRUE(Start({"--type", "2", "--firmware", "1.2.3"}));
  const int fd = OpenRaw(Link());
  ASSERT_GE(fd, 0);
  const std::span<const uint8_t> request = trip::RequestFrame(trip::Request::kReadVersion);
  // The cuts split the frame after its first byte, around the middle and late, and each round must
  // give one complete reply.
  for (const long cut : {1, 7, 14}) {
    SCOPED_TRACE(cut);
    WriteAll(fd, Bytes(request.begin(), request.begin() + cut));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    WriteAll(fd, Bytes(request.begin() + cut, request.end()));
    const Bytes got = ReadUntil(fd, trip::kReplyBytes, 1000);
    trip::Reply reply{};
    // Asserted before the copy, because the reply has a fixed size and more bytes would run past
    // it.
    ASSERT_EQ(got.size(), reply.size());
    std::copy(got.begin(), got.end(), reply.begin());
    EXPECT_TRUE(trip::ReplyChecksOut(trip::Request::kReadVersion, reply));
    EXPECT_EQ(trip::MakeTripModel(reply).version, "123");
  }
  close(fd);
  // Exactly three entries: no piece was logged as a request or as noise of its own.
  EXPECT_EQ(sim::SimLogEvents(dir_.Path("trip.log")), Words(3, "request version"));
}

TEST(SimulatorPrograms, RefuseBadOptions) {
  const testing_support::TempFolder dir("sim-options");
  const std::vector<std::pair<const char*, std::vector<std::string>>> cases = {
      {TRIPSIM_BINARY, {}},
      {TRIPSIM_BINARY, {"--type", "256", dir.Path("P")}},
      {TRIPSIM_BINARY, {"--firmware", "1.2", dir.Path("P")}},
      {TRIPSIM_BINARY, {"--start", "X", dir.Path("P")}},
      {TRIPSIM_BINARY, {"--nak-every", "0", dir.Path("P")}},
      {TRIPSIM_BINARY, {"--frobnicate", dir.Path("P")}},
      {TRIPSIM_BINARY, {dir.Path("P"), dir.Path("Q")}},
      {LINESIM_BINARY, {dir.Path("A")}},
      {LINESIM_BINARY, {"--baud", "fast", dir.Path("A"), dir.Path("B")}},
      {LINESIM_BINARY, {"--bit-errors", "1.5", dir.Path("A"), dir.Path("B")}},
      {LINESIM_BINARY, {"--lost-bytes", dir.Path("A"), dir.Path("B")}},
  };
  // Each command line must end with exit status 2 and a pointer to --help. In the --lost-bytes
  // case the first path stands where the rate belongs, so it is refused as a number.
  for (const auto& [binary, args] : cases) {
    SCOPED_TRACE(std::string(binary) + " " + (args.empty() ? "" : args[0]));
    Program program;
    ASSERT_TRUE(program.Start(binary, args, dir.Path("err"), false)) << program.error();
    EXPECT_EQ(program.Wait(5000), 2);
    EXPECT_NE(ReadText(dir.Path("err")).find(" --help' for more information"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(dir.Path("P"))));
  }
}

// ---------------------------------------------------------------------------
// linesim.

class SimulatorLinesim : public ::testing::Test {
 protected:
  // Starts a new linesim (ending one that runs) and opens both ends.
  ::testing::AssertionResult Start(std::vector<std::string> args) {
    // The old ends are closed before the old process is stopped and the same two paths are used
    // again.
    Close();
    linesim_.Stop();
    args.insert(args.end(), {dir_.Path("A"), dir_.Path("B")});
    if (!linesim_.Start(LINESIM_BINARY, args, dir_.Path("linesim.err"))) {
      return ::testing::AssertionFailure() << linesim_.error();
    }
    a_ = OpenRaw(dir_.Path("A"));
    b_ = OpenRaw(dir_.Path("B"));
    return ::testing::AssertionSuccess();
  }
  // Runs before the members are destroyed, so both ends are closed while the linesim object still
  // exists.
  ~SimulatorLinesim() override { Close(); }
  void Close() {
    if (a_ >= 0) close(a_);
    if (b_ >= 0) close(b_);
    a_ = b_ = -1;
  }

  testing_support::TempFolder dir_{"linesim"};
  Program linesim_;
  int a_ = -1;
  int b_ = -1;
};

TEST_F(SimulatorLinesim, CarriesBytesBothWaysUnchangedAndTracesThem) {
  ASSERT_TRUE(Start({"--baud", "1000000", "--trace", dir_.Path("trace")}));
  // All 256 values are sent, so a terminal that still treated control characters or line ends
  // specially would be caught.
  Bytes every(256);
  for (size_t i = 0; i < every.size(); ++i) every[i] = static_cast<uint8_t>(i);
  // The reverse order makes the two directions differ, so bytes traced under the wrong direction
  // would fail the comparison.
  const Bytes back(every.rbegin(), every.rend());
  WriteAll(a_, every);
  EXPECT_EQ(ReadUntil(b_, every.size(), 2000), every);
  WriteAll(b_, back);
  EXPECT_EQ(ReadUntil(a_, back.size(), 2000), back);
  // Stopping first ends the writer, so the trace read below is no longer growing.
  ASSERT_EQ(linesim_.Stop(), 0);
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(dir_.Path("A"))));

  // The trace: microseconds, the direction, the bytes; together all of them.
  std::istringstream trace(ReadText(dir_.Path("trace")));
  Bytes traced[2];
  long long last_us = -1;
  for (std::string line; std::getline(trace, line);) {
    std::istringstream words(line);
    long long us;
    std::string direction;
    ASSERT_TRUE(words >> us >> direction) << line;
    EXPECT_GE(us, last_us);
    last_us = us;
    ASSERT_TRUE(direction == "a>b" || direction == "b>a") << line;
    for (std::string hex; words >> hex;) {
      ASSERT_EQ(hex.size(), 2u) << line;
      // The comparison gives the index: 0 collects a>b and 1 collects b>a.
      traced[direction == "b>a"].push_back(static_cast<uint8_t>(std::stoul(hex, nullptr, 16)));
    }
  }
  EXPECT_EQ(traced[0], every);
  EXPECT_EQ(traced[1], back);
}

TEST_F(SimulatorLinesim, DamagesBytesWhenAskedTo) {
  struct Case {
    const char* option;
    bool lost;
  } cases[] = {{"--bit-errors", false}, {"--lost-bytes", true}};
  const Bytes sent = Pattern(1000, 5);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option);
    ASSERT_TRUE(Start({"--baud", "1000000", c.option, "0.2", "--stream", "4"}));
    for (const auto& [from, to] : {std::pair{a_, b_}, std::pair{b_, a_}}) {
      WriteAll(from, sent);
      // With lost bytes the full count never arrives, and the read ends after 300 ms of quiet. Bit
      // errors change values but not the number of bytes.
      const Bytes got = ReadUntil(to, sent.size(), 300);
      if (c.lost) {
        EXPECT_LT(got.size(), sent.size());
      } else {
        ASSERT_EQ(got.size(), sent.size());
        EXPECT_NE(got, sent);
      }
    }
  }
}

TEST_F(SimulatorLinesim, PacesTheLine) {
  ASSERT_TRUE(Start({"--baud", "9600"}));
  // 2000 bytes take over two seconds at 9600 baud: a tenth of a second
  // after they were written, only the first of them can be through.
  WriteAll(a_, Pattern(2000));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // At ten bits a byte, 9600 baud carries 960 bytes a second, so about 96 of the 2000 can be
  // through after 100 ms. The quiet time of 0 keeps the read from waiting for more.
  const Bytes got = ReadUntil(b_, 2000, 0);
  EXPECT_GT(got.size(), 0u);
  EXPECT_LT(got.size(), 2000u);
}

// ---------------------------------------------------------------------------
// The board behind the cable.

// The tool's sender resends damaged frames, but a damaged start character
// after block 0 or after the file ends its transfer (-301). Stream 6 leaves
// the board's direction intact for its first 600 bytes and damages two of
// the tool's frames: a bit in block 0 and a byte lost from the last block.
TEST(SimulatorLine, TheFileArrivesIntactOverANoisyLine) {
  const testing_support::TempFolder dir("sim-line");
  // Linesim is started first because it provides the end that tripsim opens as its device. On the
  // way out the order is reversed: tripsim is destroyed before the line it uses.
  Program linesim, tripsim;
  ASSERT_TRUE(linesim.Start(LINESIM_BINARY,
                            {"--bit-errors", "1e-3", "--lost-bytes", "1e-3", "--stream", "6",
                             dir.Path("A"), dir.Path("B")},
                            dir.Path("linesim.err")))
      << linesim.error();
  ASSERT_TRUE(tripsim.Start(
      TRIPSIM_BINARY,
      {"--device", "--store", dir.path(), "--log", dir.Path("trip.log"), dir.Path("B")},
      dir.Path("tripsim.err")))
      << tripsim.error();
  platform::SystemClock clock;
  auto port = OpenToolPort(dir.Path("A"), clock);
  // 128-byte blocks: at these rates most 1024-byte frames would be damaged.
  const Bytes data = Pattern(500, 11);
  EXPECT_EQ(SendFirmware(*port, clock, data), 0);
  EXPECT_EQ(ReadBytes(dir.Path(kStoredName)), data);
  const std::string log = ReadText(dir.Path("trip.log"));
  // These two entries prove that the line did damage frames in this run; without them the test
  // could pass on a line that happened to carry everything unharmed.
  EXPECT_NE(log.find(" block 0 bad crc\n"), std::string::npos) << log;
  EXPECT_NE(log.find(" bad short\n"), std::string::npos) << log;
}

}  // namespace
