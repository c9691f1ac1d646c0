// The YMODEM sender and the file reader that feeds it, against an in-memory
// byte channel: either a plain script of answers or a small receiver that
// checks every frame it is sent.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "platform/unit_root.h"
#include "tests/support/temp_folder.h"
#include "trip/crc16.h"
#include "trip/file_source.h"
#include "trip/ymodem_sender.h"

namespace {

constexpr int kSoh = 0x01, kStx = 0x02, kEot = 0x04, kAck = 0x06, kNak = 0x15, kCan = 0x18;
// A script token for one Read that finds nothing within its time-out.
constexpr int kSilence = -1;

class ScriptPort;

// Something that listens on the line and answers.
class LineModel {
 public:
  virtual ~LineModel() = default;
  virtual void OnBytes(const uint8_t* data, size_t size, ScriptPort& port) = 0;
  virtual void OnIdle(ScriptPort& port) = 0;
};

// An in-memory channel. Reads are taken from `incoming` (bytes 0..255,
// kSilence, or a negative channel code); an empty queue times out. Time is
// virtual: a time-out moves `now_ms` on at once, so nothing sleeps. A runaway
// sender is stopped by a bound on the number of reads.
class ScriptPort : public CCommPort {
 public:
  static constexpr int kReadLimit = 200000;

  int32_t Open() override { return 0; }
  int32_t Config(uint32_t) override { return 0; }
  void Close() override {}

  int32_t Write(const uint8_t* data, uint32_t size, uint32_t timeout_ms) override {
    write_timeouts.push_back(timeout_ms);
    uint32_t n = size;
    if (!write_script.empty()) {
      const int v = write_script.front();
      write_script.pop_front();
      if (v <= 0) return v;
      n = std::min<uint32_t>(static_cast<uint32_t>(v), size);
    } else if (write_limit != 0) {
      n = std::min(write_limit, size);
    }
    written.insert(written.end(), data, data + n);
    if (model != nullptr) model->OnBytes(data, n, *this);
    return static_cast<int32_t>(n);
  }

  int32_t Read(uint8_t* buffer, uint32_t capacity, uint32_t timeout_ms) override {
    read_timeouts.push_back(timeout_ms);
    if (read_timeouts.size() > kReadLimit) {
      runaway = true;
      return serial_error::kRead;
    }
    if (timeout_ms > 0) {
      incoming.insert(incoming.end(), later.begin(), later.end());
      later.clear();
    }
    if (incoming.empty() && model != nullptr) model->OnIdle(*this);
    if (incoming.empty() || incoming.front() == kSilence) {
      if (!incoming.empty()) incoming.pop_front();
      now_ms += timeout_ms;
      return 0;
    }
    if (incoming.front() < 0) {
      const int v = incoming.front();
      incoming.pop_front();
      return v;
    }
    uint32_t n = 0;
    while (n < capacity && !incoming.empty() && incoming.front() >= 0) {
      buffer[n++] = static_cast<uint8_t>(incoming.front());
      incoming.pop_front();
    }
    return static_cast<int32_t>(n);
  }

  void Push(std::initializer_list<int> tokens) { incoming.insert(incoming.end(), tokens); }
  void Push(const std::vector<int>& tokens) {
    incoming.insert(incoming.end(), tokens.begin(), tokens.end());
  }
  int CountReads(uint32_t timeout) const {
    return static_cast<int>(std::count(read_timeouts.begin(), read_timeouts.end(), timeout));
  }

  std::deque<int> incoming;
  // Tokens that arrive only once some time passes: a Read with a time-out
  // above 0 finds them, a mere look at what is waiting does not.
  std::deque<int> later;
  std::deque<int> write_script;  // per Write: >0 bytes taken at most, 0 or <0 returned
  uint32_t write_limit = 0;      // bytes per Write, 0 = all
  LineModel* model = nullptr;
  std::vector<uint8_t> written;
  std::vector<uint32_t> read_timeouts;
  std::vector<uint32_t> write_timeouts;
  uint64_t now_ms = 0;
  bool runaway = false;
};

uint16_t DirectCrc(const uint8_t* data, size_t size) {
  uint16_t crc = 0;
  for (size_t i = 0; i < size; ++i) {
    crc = static_cast<uint16_t>(crc ^ (data[i] << 8));
    for (int b = 0; b < 8; ++b) {
      crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
    }
  }
  return crc;
}

// One frame as the receiver took it in.
struct Frame {
  int lead = 0;     // SOH, STX or EOT
  int number = -1;  // block number on the wire
  size_t wire = 0;  // bytes on the wire
  std::vector<uint8_t> bytes;
};

// A YMODEM receiver for one file. It asks with its start character, checks
// every frame (lead byte, block number and complement, CRC-16 or checksum,
// block 0 contents, the padding of the last block) and answers as a receiver
// does: ACK (not to data blocks when streaming), NAK to the first EOT, the
// start character after block 0 and after the end of the file. `replies`
// takes over the answer to the frame with that index (every frame counts, EOT
// included): the frame is then not taken unless `accept` is set, in which case
// the tokens follow the ordinary answer.
class Receiver : public LineModel {
 public:
  struct Reply {
    std::vector<int> tokens;
    bool accept = false;
  };

  explicit Receiver(int start) : start_(start), crc_(start != kNak), acked_(start != 'G') {}

  void OnIdle(ScriptPort& port) override {
    // It asks again now and then until a frame begins to arrive.
    if (state_ == State::kStart && !heard_ && ++idle_ % 3 == 0) port.Push({start_});
  }

  void OnBytes(const uint8_t* data, size_t size, ScriptPort& port) override {
    heard_ = true;
    pending_.insert(pending_.end(), data, data + size);
    while (!pending_.empty()) {
      const int lead = pending_.front();
      if (lead == kEot) {
        Frame f{kEot, -1, 1, {}};
        pending_.erase(pending_.begin());
        Handle(f, port);
        continue;
      }
      if (lead != kSoh && lead != kStx) {
        Error("unexpected lead byte " + std::to_string(lead));
        pending_.erase(pending_.begin());
        continue;
      }
      const size_t n = lead == kStx ? 1024 : 128;
      const size_t wire = 3 + n + (crc_ ? 2 : 1);
      if (pending_.size() < wire) return;
      Frame f{lead, pending_[1], wire, {}};
      const bool complement_ok = static_cast<uint8_t>(~pending_[1]) == pending_[2];
      f.bytes.assign(pending_.begin() + 3, pending_.begin() + 3 + static_cast<long>(n));
      bool check_ok;
      if (crc_) {
        const uint16_t crc = DirectCrc(f.bytes.data(), n);
        check_ok = pending_[3 + n] == (crc >> 8) && pending_[4 + n] == (crc & 0xFF);
      } else {
        uint8_t sum = 0;
        for (uint8_t b : f.bytes) sum = static_cast<uint8_t>(sum + b);
        check_ok = pending_[3 + n] == sum;
      }
      pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(wire));
      if (!complement_ok) Error("block number complement");
      if (!check_ok) Error("check bytes");
      if (!complement_ok || !check_ok) {
        frames.push_back(f);
        port.Push({kNak});
        continue;
      }
      Handle(f, port);
    }
  }

  // What came through.
  std::vector<Frame> frames;
  std::vector<std::string> errors;
  std::string name;
  std::string size_text;
  std::vector<uint8_t> data;
  bool finished = false;
  std::map<size_t, Reply> replies;
  std::function<void(const Frame&)> on_frame;

  // The file as announced, with the padding checked and cut off.
  std::vector<uint8_t> File() {
    std::vector<uint8_t> file = data;
    const size_t size = size_text.empty() ? 0 : std::stoul(size_text);
    if (file.size() < size) {
      Error("fewer data bytes than announced");
      return file;
    }
    for (size_t i = size; i < file.size(); ++i) {
      if (file[i] != 0x1A) {
        Error("padding byte " + std::to_string(i));
        break;
      }
    }
    if (file.size() - size >= 128) Error("a whole block of padding");
    file.resize(size);
    return file;
  }

 private:
  enum class State { kStart, kData, kClosing, kDone };

  void Error(const std::string& what) { errors.push_back(what); }

  void Handle(Frame& f, ScriptPort& port) {
    const size_t index = frames.size();
    frames.push_back(f);
    if (on_frame) on_frame(f);
    const auto reply = replies.find(index);
    if (reply != replies.end() && !reply->second.accept) {
      port.Push(reply->second.tokens);
      if (!crc_ && reply->second.tokens == std::vector<int>{'C'}) crc_ = true;
      return;
    }
    Take(f, port);
    if (reply != replies.end()) port.Push(reply->second.tokens);
  }

  void Take(const Frame& f, ScriptPort& port) {
    switch (state_) {
      case State::kStart:
        if (f.lead != kSoh || f.number != 0) {
          Error("block 0 expected");
          return;
        }
        ReadHeader(f.bytes);
        if (acked_) {
          port.Push({kAck, start_});
        } else {
          port.later.push_back(start_);  // sent once block 0 is dealt with
        }
        state_ = State::kData;
        expected_ = 1;
        return;
      case State::kData:
        if (f.lead == kEot) {
          if (++eots_ == 1) {
            port.Push({kNak});
          } else {
            port.Push({kAck, start_});
            state_ = State::kClosing;
          }
          return;
        }
        if (f.number == static_cast<int>(expected_ & 0xFF)) {
          data.insert(data.end(), f.bytes.begin(), f.bytes.end());
          ++expected_;
          if (acked_) port.Push({kAck});
        } else if (f.number == static_cast<int>((expected_ - 1) & 0xFF)) {
          if (acked_) port.Push({kAck});  // a repeat of a taken block
        } else {
          Error("block number " + std::to_string(f.number));
        }
        return;
      case State::kClosing:
        if (f.lead != kSoh || f.number != 0 ||
            std::any_of(f.bytes.begin(), f.bytes.end(), [](uint8_t b) { return b != 0; })) {
          Error("closing block expected");
          return;
        }
        finished = true;
        state_ = State::kDone;
        if (acked_) port.Push({kAck});
        return;
      case State::kDone:
        Error("frame after the end");
        return;
    }
  }

  void ReadHeader(const std::vector<uint8_t>& block) {
    size_t i = 0;
    while (i < block.size() && block[i] != 0) name += static_cast<char>(block[i++]);
    ++i;
    while (i < block.size() && block[i] != 0) size_text += static_cast<char>(block[i++]);
    for (; i < block.size(); ++i) {
      if (block[i] != 0) Error("block 0 not zero after the size");
    }
    if (block.size() != 128 || block[127] != 0) Error("block 0 last byte");
  }

  int start_;
  bool crc_;
  bool acked_;
  State state_ = State::kStart;
  int idle_ = 0;
  bool heard_ = false;
  int eots_ = 0;
  uint32_t expected_ = 0;
  std::vector<uint8_t> pending_;
};

// File data from memory, in reads of at most `chunk` bytes; read number
// `fail_at` (counting from 1) fails.
class MemorySource : public CDataSource {
 public:
  explicit MemorySource(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
  int32_t Read(uint8_t* buffer, uint32_t count) override {
    ++reads;
    if (reads == fail_at) return -7;
    const size_t n = std::min<size_t>({count, chunk, bytes_.size() - at_});
    std::copy_n(bytes_.begin() + static_cast<long>(at_), n, buffer);
    at_ += n;
    return static_cast<int32_t>(n);
  }
  int reads = 0;
  int fail_at = 0;
  size_t chunk = 1024;

 private:
  std::vector<uint8_t> bytes_;
  size_t at_ = 0;
};

std::vector<uint8_t> Pattern(size_t size, uint32_t salt = 1) {
  std::vector<uint8_t> bytes(size);
  std::mt19937 gen(salt);
  for (auto& b : bytes) b = static_cast<uint8_t>(gen());
  return bytes;
}

const char kFirmwareName[] = "\\SD_CARD\\SYSTEM\\App\\W4T_TRIP_ASSISTBOOT.bin";
const char kFirmwareWireName[] = "/sd_card/system/app/w4t_trip_assistboot.bin";

// The frames a file of `size` bytes should be sent as: block 0, the data
// blocks, two EOT (the first answered NAK) and the closing block.
std::vector<std::pair<int, int>> ExpectedFrames(size_t size) {
  std::vector<std::pair<int, int>> frames{{kSoh, 0}};
  uint32_t number = 1;
  for (size_t full = size / 1024; full > 0; --full) frames.push_back({kStx, number++ & 0xFF});
  for (size_t rest = size % 1024; rest > 0; rest -= std::min<size_t>(rest, 128)) {
    frames.push_back({kSoh, number++ & 0xFF});
  }
  frames.push_back({kEot, -1});
  frames.push_back({kEot, -1});
  frames.push_back({kSoh, 0});
  return frames;
}

std::vector<std::pair<int, int>> Kinds(const std::vector<Frame>& frames) {
  std::vector<std::pair<int, int>> kinds;
  for (const Frame& f : frames) kinds.push_back({f.lead, f.number});
  return kinds;
}

// A temporary unit root with files in it.
class TempUnit {
 public:
  void Put(const std::string& name, const std::vector<uint8_t>& bytes) {
    std::ofstream out(dir_.Path(name), std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<long>(bytes.size()));
  }
  std::filesystem::path Host(const std::string& name) const { return dir_.Path(name); }
  platform::FileSystem& files() { return files_; }

 private:
  testing_support::TempFolder dir_{"ymodem"};
  platform::UnitRoot root_{dir_.path()};
  platform::PosixFileSystem files_{root_};
};

// A quiet stream for the progress line.
struct NullStream {
  NullStream() : file(std::tmpfile()) {}
  ~NullStream() { std::fclose(file); }
  std::string Text() {
    std::fflush(file);
    std::rewind(file);
    std::string text;
    for (int c; (c = std::fgetc(file)) != EOF;) text += static_cast<char>(c);
    return text;
  }
  std::FILE* file;
};

// A whole transfer of `bytes` from memory to a receiver.
struct MemoryTransfer {
  MemoryTransfer(int start, std::vector<uint8_t> file)
      : rx(start), source(std::move(file)), sender(&port) {
    port.model = &rx;
  }
  int32_t Run(const std::string& name, uint32_t size) {
    return sender.SendFile(name, size, &source, 0);
  }
  ScriptPort port;
  Receiver rx;
  MemorySource source;
  CYmodemSender sender;
};

// ---------------------------------------------------------------------------

TEST(YmodemCrc, KnownValueAndDirectForm) {
  const std::string digits = "123456789";
  EXPECT_EQ(trip::Crc16Xmodem(reinterpret_cast<const uint8_t*>(digits.data()), digits.size()),
            0x31C3);
  EXPECT_EQ(CYmodemSender::Crc16(reinterpret_cast<const uint8_t*>(digits.data()), 9), 0x31C3);
  EXPECT_EQ(trip::Crc16Xmodem(nullptr, 0), 0);
  for (size_t size : {1u, 2u, 127u, 128u, 1024u, 4099u}) {
    const auto bytes = Pattern(size, static_cast<uint32_t>(size));
    EXPECT_EQ(trip::Crc16Xmodem(bytes.data(), size), DirectCrc(bytes.data(), size)) << size;
  }
}

TEST(YmodemCrc, CheckSumIsSumModulo256) {
  const uint8_t bytes[] = {0xFF, 0x02, 0x80, 0x80, 0x01};
  EXPECT_EQ(CYmodemSender::CheckSum(bytes, 5), 0x02);
  EXPECT_EQ(CYmodemSender::CheckSum(bytes, 0), 0x00);
  std::vector<uint8_t> fill(1024, 0x1A);
  EXPECT_EQ(CYmodemSender::CheckSum(fill.data(), 1024), static_cast<uint8_t>(1024 * 0x1A));
}

TEST(YmodemHeader, Layouts) {
  struct Case {
    std::string name;
    uint32_t size;
    int32_t result;
    std::string text;  // name, 0x00 and digits as expected (when it fits)
  };
  const std::string n120(120, 'a'), n124(124, 'b'), n125(125, 'c'), n127(127, 'd');
  const Case cases[] = {
      {kFirmwareName, 65539, 0, std::string(kFirmwareWireName) + '\0' + "65539"},
      {"a.bin", 0, 0, std::string("a.bin") + '\0' + "0"},
      {"", 4294967295u, 0, std::string(1, '\0') + "4294967295"},
      {"@AZ[\\`az{/\xB0\xA1\x7F", 7, 0, std::string("@az[/`az{/\xB0\xA1\x7F") + '\0' + "7"},
      {std::string("ab\0CD", 5), 12, 0, std::string("ab") + '\0' + "12"},
      {n120, 12345, 0, n120 + '\0' + "12345"},
      {n120, 123456, -303, ""},
      {n124, 0, 0, n124 + '\0' + "0"},
      {n125, 0, -303, ""},
      {n127, 0, -303, ""},
      {std::string(300, 'e'), 1, -303, ""},
  };
  for (const Case& c : cases) {
    uint8_t block[128];
    std::fill(std::begin(block), std::end(block), 0xEE);
    EXPECT_EQ(CYmodemSender::MakeHeader(block, c.name, c.size), c.result) << c.name;
    EXPECT_EQ(block[127], 0) << c.name;
    if (c.result != 0) continue;
    std::string expected = c.text;
    expected.resize(128, '\0');
    EXPECT_EQ(std::string(reinterpret_cast<char*>(block), 128), expected) << c.name;
  }
}

TEST(YmodemHeader, TooLongSendsNothing) {
  ScriptPort port;
  port.Push({'C'});
  CYmodemSender sender(&port);
  MemorySource source(Pattern(10));
  EXPECT_EQ(sender.SendFile(std::string(120, 'n'), 123456, &source, 0), -303);
  EXPECT_TRUE(port.written.empty());
  EXPECT_TRUE(port.read_timeouts.empty());
  EXPECT_EQ(source.reads, 0);
}

TEST(YmodemAnswer, ReadByteAndCheckAnswer) {
  ScriptPort port;
  CYmodemSender sender(&port);
  port.Push({'A', kSilence, serial_error::kRead});
  EXPECT_EQ(sender.ReadByte(7), 'A');
  EXPECT_EQ(sender.ReadByte(8), -200);
  EXPECT_EQ(sender.ReadByte(9), -105);
  EXPECT_EQ(port.read_timeouts, (std::vector<uint32_t>{7, 8, 9}));
  EXPECT_EQ(port.now_ms, 8u);

  struct Step {
    int32_t in, out;
    uint32_t cans;
  };
  const Step steps[] = {
      {-200, -200, 0}, {kCan, 0, 1}, {-200, -200, 1}, {-105, -105, 1}, {kCan, -302, 2},
      {kCan, -302, 3}, {kAck, 1, 0}, {kNak, 2, 0},    {kCan, 0, 1},    {'C', 0, 0},
      {kCan, 0, 1},    {kNak, 2, 0}, {0x00, 0, 0},    {0xFF, 0, 0},
  };
  for (const Step& s : steps) {
    EXPECT_EQ(sender.CheckAnswer(s.in), s.out) << s.in;
    EXPECT_EQ(sender.can_count(), s.cans) << s.in;
  }
}

TEST(YmodemStart, ModesFromTheStartCharacter) {
  struct Case {
    std::vector<int> script;
    uint32_t timeout;
    int32_t result;
    int start;
    bool crc, acked;
  };
  const Case cases[] = {
      {{kSilence, 'C'}, 0, 0, 'C', true, true},
      {{kSilence, 'G'}, 0, 0, 'G', true, false},
      {{kSilence, kNak}, 0, 0, kNak, false, true},
      // A start character already waiting is thrown away with the rest.
      {{'C', kSilence, kNak}, 0, 0, kNak, false, true},
      // Waiting bytes are thrown away first; other bytes and CAN are passed over.
      {{'G', 'G', kSilence, 'x', kCan, kCan, kAck, kSilence, 'C'}, 0, 0, 'C', true, true},
      // An error ends the discarding without ending the wait.
      {{'x', serial_error::kRead, kNak}, 0, 0, kNak, false, true},
      {{kSilence, kSilence, serial_error::kRead, 'C'}, 0, -105, 0, false, false},
      {{kSilence, 'G', 0x99}, 0, 0, 'G', true, false},
  };
  for (const Case& c : cases) {
    ScriptPort port;
    port.Push(c.script);
    CYmodemSender sender(&port);
    ASSERT_EQ(sender.CheckAnswer(kCan), 0);
    EXPECT_EQ(sender.WaitReceiver(c.timeout), c.result);
    if (c.result != 0) continue;
    EXPECT_EQ(sender.start_character(), c.start);
    EXPECT_EQ(sender.crc_mode(), c.crc);
    EXPECT_EQ(sender.acknowledged_mode(), c.acked);
    EXPECT_EQ(sender.can_count(), 0u);
    EXPECT_TRUE(port.written.empty());
  }
}

TEST(YmodemStart, WaitsAtLeastElevenSecondsInTenMillisecondPolls) {
  struct Case {
    uint32_t timeout;
    int polls;
  };
  for (const Case c : {Case{0, 1101}, Case{10999, 1101}, Case{11000, 1101}, Case{20000, 2001},
                       Case{20005, 2001}}) {
    ScriptPort port;
    CYmodemSender sender(&port);
    EXPECT_EQ(sender.WaitReceiver(c.timeout), -200);
    ASSERT_FALSE(port.read_timeouts.empty());
    EXPECT_EQ(port.read_timeouts.front(), 0u);
    EXPECT_EQ(port.CountReads(10), c.polls) << c.timeout;
    EXPECT_EQ(port.read_timeouts.size(), static_cast<size_t>(c.polls) + 1);
  }
  // Through SendFile: nothing is sent, the source is not read.
  ScriptPort port;
  CYmodemSender sender(&port);
  MemorySource source(Pattern(5));
  EXPECT_EQ(sender.SendFile("x", 5, &source, 100), -200);
  EXPECT_TRUE(port.written.empty());
  EXPECT_EQ(source.reads, 0);
}

// Every size and every start mode, from a file on the unit through the file
// reader, received byte for byte.
TEST(YmodemTransfer, FilesArriveByteForByte) {
  TempUnit unit;
  for (size_t size : {0u, 1u, 128u, 1023u, 1024u, 1500u, 65539u}) {
    const auto bytes = Pattern(size, static_cast<uint32_t>(size) + 3);
    unit.Put("FW.BIN", bytes);
    for (int start : {int{'C'}, int{'G'}, kNak}) {
      SCOPED_TRACE("size " + std::to_string(size) + " start " + std::to_string(start));
      NullStream progress;
      CFileSource source(unit.files(), progress.file);
      ASSERT_EQ(source.Open("\\fw.bin"), 0);
      ASSERT_EQ(source.Size(), static_cast<int32_t>(size));
      ScriptPort port;
      Receiver rx(start);
      port.model = &rx;
      CYmodemSender sender(&port);
      EXPECT_EQ(sender.SendFile(kFirmwareName, static_cast<uint32_t>(size), &source, 0), 0);
      source.Close();
      EXPECT_TRUE(rx.errors.empty()) << rx.errors.front();
      EXPECT_TRUE(rx.finished);
      EXPECT_EQ(rx.name, kFirmwareWireName);
      EXPECT_EQ(rx.size_text, std::to_string(size));
      EXPECT_EQ(rx.File(), bytes);
      EXPECT_EQ(Kinds(rx.frames), ExpectedFrames(size));
      const size_t check = start == kNak ? 1 : 2;
      for (const Frame& f : rx.frames) {
        const size_t n = f.lead == kStx ? 1024 : f.lead == kSoh ? 128 : 0;
        EXPECT_EQ(f.wire, n == 0 ? 1 : 3 + n + check);
      }
      EXPECT_EQ(port.written.size(), [&] {
        size_t total = 0;
        for (const Frame& f : rx.frames) total += f.wire;
        return total;
      }());
      EXPECT_EQ(sender.crc_mode(), start != kNak);
      // Answers awaited: every block when acknowledged, only EOT when streaming.
      const int blocks = static_cast<int>(rx.frames.size()) - 2;
      EXPECT_EQ(port.CountReads(1000), start == 'G' ? 2 : blocks + 2);
      EXPECT_EQ(port.CountReads(11000), 2);
      EXPECT_EQ(source.Position(), size);
      EXPECT_EQ(source.Percentage(), size == 0 ? 0 : 100);
      EXPECT_FALSE(port.runaway);
    }
  }
}

TEST(YmodemTransfer, BlockNumbersWrapAfter255) {
  const auto bytes = Pattern(270000, 9);
  MemoryTransfer t('G', bytes);
  EXPECT_EQ(t.Run("big", 270000), 0);
  EXPECT_TRUE(t.rx.errors.empty());
  EXPECT_EQ(t.rx.File(), bytes);
  EXPECT_EQ(Kinds(t.rx.frames), ExpectedFrames(270000));
  ASSERT_GT(t.rx.frames.size(), 258u);
  EXPECT_EQ(t.rx.frames[256].number, 0);  // block 256
  EXPECT_EQ(t.rx.frames[257].number, 1);
}

TEST(YmodemTransfer, LastShortChunkGoesAsPaddedShortBlocks) {
  const auto bytes = Pattern(1500, 4);
  MemoryTransfer t('C', bytes);
  ASSERT_EQ(t.Run("f", 1500), 0);
  const std::vector<std::pair<int, int>> expected{{kSoh, 0},  {kStx, 1},  {kSoh, 2},
                                                  {kSoh, 3},  {kSoh, 4},  {kSoh, 5},
                                                  {kEot, -1}, {kEot, -1}, {kSoh, 0}};
  EXPECT_EQ(Kinds(t.rx.frames), expected);
  const Frame& last = t.rx.frames[5];
  EXPECT_TRUE(std::equal(last.bytes.begin(), last.bytes.begin() + 92, bytes.begin() + 1408));
  EXPECT_EQ(std::count(last.bytes.begin() + 92, last.bytes.end(), 0x1A), 36);
  // On the wire: the 1024-byte block right after block 0 and its answer.
  ASSERT_GE(t.port.written.size(), 133u + 1029u);
  EXPECT_EQ(t.port.written[133], kStx);
  EXPECT_EQ(t.port.written[134], 1);
  EXPECT_EQ(t.port.written[135], 0xFE);
  const uint16_t crc = DirectCrc(bytes.data(), 1024);
  EXPECT_EQ(t.port.written[133 + 1027], crc >> 8);
  EXPECT_EQ(t.port.written[133 + 1028], crc & 0xFF);
}

TEST(YmodemTransfer, EmptyFileIsBlockZeroThenEot) {
  MemoryTransfer t('C', {});
  ASSERT_EQ(t.Run("EMPTY", 0), 0);
  EXPECT_EQ(t.rx.size_text, "0");
  EXPECT_EQ(t.rx.name, "empty");
  EXPECT_EQ(Kinds(t.rx.frames), ExpectedFrames(0));
  EXPECT_EQ(t.source.reads, 1);
}

TEST(YmodemTransfer, StreamingSendsDataBlocksBackToBack) {
  const auto bytes = Pattern(5000, 5);
  MemoryTransfer t('G', bytes);
  ASSERT_EQ(t.Run("s", 5000), 0);
  EXPECT_EQ(t.rx.File(), bytes);
  // After each block only a look at what is waiting: no time passes.
  EXPECT_EQ(t.port.CountReads(1000), 2);  // the two EOT
  EXPECT_EQ(t.port.CountReads(500), 0);
}

TEST(YmodemTransfer, PartialWritesStillGiveWholeFrames) {
  for (uint32_t limit : {1u, 7u, 100u, 1028u}) {
    const auto bytes = Pattern(2100, limit);
    MemoryTransfer t('C', bytes);
    t.port.write_limit = limit;
    ASSERT_EQ(t.Run("p", 2100), 0) << limit;
    EXPECT_TRUE(t.rx.errors.empty());
    EXPECT_EQ(t.rx.File(), bytes);
    EXPECT_EQ(Kinds(t.rx.frames), ExpectedFrames(2100));
    EXPECT_GT(t.port.CountReads(10), 0);
    for (uint32_t w : t.port.write_timeouts) EXPECT_EQ(w, 1000u);
  }
}

// Answers to one frame of a one-byte file: frames 0 block 0, 1 block 1,
// 2 and 3 EOT, 4 the closing block (when nothing is resent).
TEST(YmodemRetry, AnswersAndResends) {
  using Reply = Receiver::Reply;
  struct Case {
    const char* what;
    int start;
    std::map<size_t, Reply> replies;
    int32_t result;
    size_t frames;  // frames the receiver saw
  };
  std::map<size_t, Reply> nine_naks, ten_naks, ten_junk, ten_eot_naks;
  for (size_t i = 1; i <= 9; ++i) nine_naks[i] = {{kNak}};
  for (size_t i = 1; i <= 10; ++i) ten_naks[i] = {{kNak}};
  for (size_t i = 1; i <= 10; ++i) ten_junk[i] = {{'x'}};
  for (size_t i = 2; i <= 11; ++i) ten_eot_naks[i] = {{kNak}};
  const Case cases[] = {
      {"plain", 'C', {}, 0, 5},
      {"NAK once", 'C', {{1, {{kNak}}}}, 0, 6},
      {"NAK to block 0", 'C', {{0, {{kNak}}}, {1, {{kNak}}}}, 0, 7},
      {"NAK nine times", 'C', nine_naks, 0, 14},
      {"NAK ten times", 'C', ten_naks, -201, 11},
      {"junk ten times", 'C', ten_junk, -201, 11},
      {"junk burst drained", 'C', {{1, {{'x', 'y', kCan, kAck, 'G'}}}}, 0, 6},
      {"NAK then junk", 'C', {{1, {{kNak, 'x', 'x'}}}}, 0, 6},
      {"checksum NAK", kNak, {{1, {{kNak}}}}, 0, 6},
      {"no answer", 'C', {{1, {{}}}}, -200, 2},
      {"bad start after block 0", 'C', {{0, {{kAck, 'x'}}}}, -301, 1},
      {"no start after block 0", 'C', {{0, {{kAck}}}}, -200, 1},
      {"streaming start differs", 'G', {{0, {{kSilence, 'C'}}}}, -301, 1},
      {"streaming start taken as the answer", 'G', {{0, {{'G'}}}}, -200, 1},
      {"EOT junk then normal", 'C', {{2, {{'x'}}}}, 0, 6},
      {"EOT NAK ten times", 'C', ten_eot_naks, -201, 12},
      {"EOT unanswered", 'C', {{2, {{}}}}, -200, 3},
      {"EOT unanswered streaming", 'G', {{2, {{}}}}, -200, 3},
      {"no start after EOT", 'C', {{3, {{kAck}}}}, -200, 4},
      {"bad start after EOT", 'C', {{3, {{kAck, kNak}}}}, -301, 4},
      {"closing block unanswered", 'C', {{4, {{}}}}, -200, 5},
      {"closing block NAK", 'C', {{4, {{kNak}}}}, 0, 6},
      {"closing block streaming", 'G', {{4, {{}, true}}}, 0, 5},
      {"closing block streaming, junk", 'G', {{4, {{'x'}, true}}}, 0, 5},
      {"single CAN then ACK", 'C', {{1, {{kCan}}}}, 0, 6},
      {"CAN twice", 'C', {{1, {{kCan}}}, {2, {{kCan}}}}, -302, 3},
      {"CAN burst then silence", 'C', {{1, {{kCan, kCan, kCan, kCan}}}, {2, {{}}}}, -200, 3},
      {"CAN then NAK then CAN", 'C', {{1, {{kCan}}}, {2, {{kNak}}}, {3, {{kCan}}}}, 0, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto bytes = Pattern(1, 2);
    MemoryTransfer t(c.start, bytes);
    t.rx.replies = c.replies;
    EXPECT_EQ(t.Run("one", 1), c.result);
    EXPECT_EQ(t.rx.frames.size(), c.frames);
    EXPECT_TRUE(t.rx.errors.empty());
    EXPECT_FALSE(t.port.runaway);
    if (c.result == 0) {
      EXPECT_TRUE(t.rx.finished);
      EXPECT_EQ(t.rx.File(), bytes);
    }
    // A resent frame is the same frame again.
    for (size_t i = 1; i < t.rx.frames.size(); ++i) {
      const Frame& a = t.rx.frames[i - 1];
      const Frame& b = t.rx.frames[i];
      if (a.lead == b.lead && a.number == b.number && a.lead != kEot) {
        EXPECT_EQ(a.bytes, b.bytes);
      }
    }
  }
}

TEST(YmodemRetry, TenTransmissionsAtMostForOneBlock) {
  MemoryTransfer t('C', Pattern(300, 6));
  for (size_t i = 2; i <= 11; ++i) t.rx.replies[i] = {{kNak}};  // block 2
  EXPECT_EQ(t.Run("t", 300), -201);
  ASSERT_EQ(t.rx.frames.size(), 12u);
  for (size_t i = 2; i < 12; ++i) EXPECT_EQ(t.rx.frames[i].number, 2);
  // Each failed transmission waited once for an answer and drained once.
  EXPECT_EQ(t.port.CountReads(500), 10);
  EXPECT_EQ(t.port.written.size(), 12u * 133u);
}

TEST(YmodemRetry, CAnswerTurnsChecksumIntoCrc) {
  const auto bytes = Pattern(300, 8);
  MemoryTransfer t(kNak, bytes);
  t.rx.replies[1] = {{'C'}};
  ASSERT_EQ(t.Run("c", 300), 0);
  EXPECT_TRUE(t.rx.errors.empty());
  EXPECT_EQ(t.rx.File(), bytes);
  ASSERT_GE(t.rx.frames.size(), 4u);
  EXPECT_EQ(t.rx.frames[0].wire, 132u);
  EXPECT_EQ(t.rx.frames[1].wire, 132u);
  EXPECT_EQ(t.rx.frames[2].wire, 133u);  // the same block, rebuilt
  EXPECT_EQ(t.rx.frames[2].number, 1);
  EXPECT_EQ(t.rx.frames[1].bytes, t.rx.frames[2].bytes);
  EXPECT_EQ(t.rx.frames[3].wire, 133u);
  EXPECT_TRUE(t.sender.crc_mode());
  EXPECT_EQ(t.port.CountReads(500), 0);  // no drain for the switch
}

TEST(YmodemRetry, CAnswerInCrcModeIsDrainedAndResent) {
  MemoryTransfer t('C', Pattern(10, 1));
  t.rx.replies[1] = {{'C'}};
  ASSERT_EQ(t.Run("c", 10), 0);
  EXPECT_EQ(t.rx.frames[2].wire, 133u);
  EXPECT_EQ(t.port.CountReads(500), 1);
}

TEST(YmodemCancel, StreamingCanCountSpansBlocks) {
  struct Case {
    std::vector<size_t> can_after;  // frame indexes followed by a CAN
    int32_t result;
  };
  // Frames: 0 block 0, 1..4 blocks 1..4 of a 4096-byte file.
  const Case cases[] = {
      {{1}, 0},
      {{1, 3}, -302},  // silence in between does not reset the count
      {{1, 2}, -302},
      {{4}, 0},
  };
  for (const Case& c : cases) {
    MemoryTransfer t('G', Pattern(4096, 3));
    for (size_t i : c.can_after) t.rx.replies[i] = {{kCan}, true};
    EXPECT_EQ(t.Run("g", 4096), c.result);
    EXPECT_TRUE(t.rx.errors.empty());
  }
  // A data byte in between resets it.
  MemoryTransfer t('G', Pattern(4096, 3));
  t.rx.replies[1] = {{kCan}, true};
  t.rx.replies[2] = {{'z'}, true};
  t.rx.replies[3] = {{kCan}, true};
  EXPECT_EQ(t.Run("g", 4096), 0);
}

// Scripted answers to one block, written in pieces.
TEST(YmodemBlock, EarlyAnswersWhileWriting) {
  struct Case {
    const char* what;
    std::vector<int> writes;  // per Write
    std::vector<int> answers;
    int32_t result;
    size_t written;
  };
  const Case cases[] = {
      {"ACK and NAK do not stop the writing", {50, 50, 50}, {kAck, kNak, kAck}, 128, 133},
      {"junk restarts the frame",
       {50, 50, 50, 50},
       {'x', 'y', kSilence, kSilence, kSilence, kAck},
       128,
       183},
      {"first CAN restarts the frame",
       {50, 50, 50, 50},
       {kCan, kSilence, kSilence, kSilence, kAck},
       128,
       183},
      {"CAN twice", {50, 50, 50}, {kCan, kSilence, kCan}, -302, 100},
      {"read error", {50, 50}, {serial_error::kRead}, -105, 50},
      {"nothing moves", {50, 0}, {}, -200, 50},
      {"write error", {serial_error::kWrite}, {}, -104, 0},
      {"write moves more than asked", {500}, {kAck}, 128, 133},
      {"answer read error", {}, {serial_error::kRead}, -105, 133},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptPort port;
    port.Push({kSilence, 'C'});
    CYmodemSender sender(&port);
    ASSERT_EQ(sender.WaitReceiver(0), 0);
    port.read_timeouts.clear();
    port.Push(c.answers);
    port.write_script.assign(c.writes.begin(), c.writes.end());
    const auto bytes = Pattern(128, 1);
    EXPECT_EQ(sender.SendBlock(bytes.data(), 128), c.result);
    EXPECT_EQ(port.written.size(), c.written);
  }
}

TEST(YmodemBlock, BlockSizeAndEot) {
  ScriptPort port;
  port.Push({kSilence, kNak});
  CYmodemSender sender(&port);
  ASSERT_EQ(sender.WaitReceiver(0), 0);
  const auto bytes = Pattern(3000, 2);
  // Without 1K allowed (SendFile allows it) every block is 128 bytes.
  port.Push({kAck});
  EXPECT_EQ(sender.SendBlock(bytes.data(), 3000), 128);
  EXPECT_EQ(port.written.size(), 132u);
  EXPECT_EQ(port.written[0], kSoh);
  EXPECT_EQ(sender.block_number(), 1u);
  // EOT: NAK sends it again without a drain, ACK ends it.
  port.written.clear();
  port.read_timeouts.clear();
  port.Push({kNak, kNak, kAck});
  EXPECT_EQ(sender.SendBlock(bytes.data(), 0), 0);
  EXPECT_EQ(port.written, (std::vector<uint8_t>{kEot, kEot, kEot}));
  EXPECT_EQ(port.read_timeouts, (std::vector<uint32_t>{1000, 1000, 1000}));
  EXPECT_EQ(sender.block_number(), 2u);
  // SendBuffer of 0 bytes is one EOT.
  port.written.clear();
  port.Push({kAck});
  EXPECT_EQ(sender.SendBuffer(bytes.data(), 0), 0);
  EXPECT_EQ(port.written, (std::vector<uint8_t>{kEot}));
}

TEST(YmodemSource, FailingSourceStopsTheTransfer) {
  for (int fail_at : {1, 2, 3}) {
    MemoryTransfer t('C', Pattern(3000, 1));
    t.source.fail_at = fail_at;
    EXPECT_EQ(t.Run("f", 3000), -300) << fail_at;
    EXPECT_EQ(t.rx.frames.size(), 1u + static_cast<size_t>(fail_at - 1)) << fail_at;
  }
}

TEST(YmodemSource, FileReaderFailures) {
  TempUnit unit;
  NullStream progress;
  CFileSource source(unit.files(), progress.file);
  uint8_t buffer[1024];
  EXPECT_EQ(source.Read(buffer, 1024), -300);  // nothing open
  EXPECT_EQ(source.Open("\\missing.bin"), -300);
  EXPECT_FALSE(source.IsOpen());
  std::filesystem::create_directory(unit.Host("folder"));
  EXPECT_EQ(source.Open("\\folder"), -300);
  EXPECT_FALSE(source.IsOpen());

  // The file shrinks after it was opened: the reader finds the end early.
  unit.Put("fw.bin", Pattern(3000, 1));
  ASSERT_EQ(source.Open("\\FW.BIN"), 0);
  EXPECT_EQ(source.Size(), 3000);
  std::filesystem::resize_file(unit.Host("fw.bin"), 1500);
  EXPECT_EQ(source.Read(buffer, 1024), 1024);
  EXPECT_EQ(source.Read(buffer, 1024), 476);
  EXPECT_EQ(source.Read(buffer, 1024), -300);
  source.Close();
  EXPECT_FALSE(source.IsOpen());

  // The same through a transfer.
  unit.Put("fw.bin", Pattern(3000, 1));
  ASSERT_EQ(source.Open("\\fw.bin"), 0);
  std::filesystem::resize_file(unit.Host("fw.bin"), 1500);
  ScriptPort port;
  Receiver rx('C');
  port.model = &rx;
  CYmodemSender sender(&port);
  EXPECT_EQ(sender.SendFile("fw.bin", 3000, &source, 0), -300);
  source.Close();
}

TEST(YmodemSource, ProgressLineShowsTheStateBeforeEachRead) {
  TempUnit unit;
  unit.Put("fw.bin", Pattern(2048, 1));
  NullStream progress;
  CFileSource source(unit.files(), progress.file);
  ASSERT_EQ(source.Open("\\fw.bin"), 0);
  uint8_t buffer[1024];
  const int32_t first = source.Read(buffer, 1024);
  const int32_t second = source.Read(buffer, 1024);
  const int32_t third = source.Read(buffer, 1024);
  EXPECT_EQ(first, 1024);
  EXPECT_EQ(second, 1024);
  EXPECT_EQ(third, 0);
  // A file is no terminal: each line is kept, one per new tenth.
  EXPECT_EQ(progress.Text(),
            "       0 bytes of 2048 -   0%\n"
            "    1024 bytes of 2048 -  50%\n"
            "    2048 bytes of 2048 - 100%\n");
  EXPECT_EQ(source.Position(), 2048u);
  EXPECT_EQ(source.Percentage(), 100);
  // Opening again starts the position and the lines anew but keeps the
  // percentage until the next read.
  ASSERT_EQ(source.Open("\\fw.bin"), 0);
  EXPECT_EQ(source.Position(), 0u);
  EXPECT_EQ(source.Percentage(), 100);
  EXPECT_EQ(source.Read(buffer, 10), 10);
  EXPECT_EQ(source.Read(buffer, 10), 10);  // still the first tenth: no line
  EXPECT_EQ(progress.Text(),
            "       0 bytes of 2048 -   0%\n"
            "    1024 bytes of 2048 -  50%\n"
            "    2048 bytes of 2048 - 100%\n"
            "       0 bytes of 2048 -   0%\n");
  EXPECT_EQ(source.Percentage(), 0);
  source.Close();
}

// On a terminal the line is redrawn in place at every read.
TEST(YmodemSource, ProgressLineIsRedrawnInPlaceOnATerminal) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const int terminal = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(terminal, 0);
  termios mode;
  ASSERT_EQ(tcgetattr(terminal, &mode), 0);
  cfmakeraw(&mode);  // the bytes as written
  ASSERT_EQ(tcsetattr(terminal, TCSANOW, &mode), 0);
  std::FILE* out = fdopen(terminal, "w");
  ASSERT_NE(out, nullptr);

  TempUnit unit;
  unit.Put("fw.bin", Pattern(2048, 1));
  CFileSource source(unit.files(), out);
  ASSERT_EQ(source.Open("\\fw.bin"), 0);
  uint8_t buffer[512];
  for (int i = 0; i < 5; ++i) source.Read(buffer, sizeof buffer);
  source.Close();
  const std::string want =
      "       0 bytes of 2048 -   0%\r     512 bytes of 2048 -  25%\r"
      "    1024 bytes of 2048 -  50%\r    1536 bytes of 2048 -  75%\r"
      "    2048 bytes of 2048 - 100%\r";
  std::string got;
  pollfd ready{master, POLLIN, 0};
  while (got.size() < want.size() && poll(&ready, 1, 2000) == 1) {
    char bytes[256];
    const ssize_t n = read(master, bytes, sizeof bytes);
    if (n <= 0) break;
    got.append(bytes, static_cast<size_t>(n));
  }
  EXPECT_EQ(got, want);
  std::fclose(out);
  close(master);
}

TEST(YmodemSource, CountersMoveDuringTheTransfer) {
  TempUnit unit;
  const auto bytes = Pattern(65539, 2);
  unit.Put("fw.bin", bytes);
  NullStream progress;
  CFileSource source(unit.files(), progress.file);
  ASSERT_EQ(source.Open("\\fw.bin"), 0);
  ScriptPort port;
  Receiver rx('C');
  port.model = &rx;
  std::vector<uint32_t> positions;
  std::vector<int32_t> percentages;
  rx.on_frame = [&](const Frame&) {
    positions.push_back(source.Position());
    percentages.push_back(source.Percentage());
  };
  CYmodemSender sender(&port);
  ASSERT_EQ(sender.SendFile("fw.bin", 65539, &source, 0), 0);
  source.Close();
  ASSERT_EQ(positions.size(), rx.frames.size());
  EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end()));
  EXPECT_TRUE(std::is_sorted(percentages.begin(), percentages.end()));
  EXPECT_EQ(positions.front(), 0u);
  EXPECT_EQ(positions[1], 1024u);
  EXPECT_EQ(positions.back(), 65539u);
  EXPECT_EQ(percentages.back(), 100);
  EXPECT_LT(percentages[percentages.size() - 4], 100);  // before the end was found
  // Into a file: a line at each of the eleven tenths.
  const std::string lines = progress.Text();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 11);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\r'), 0);
  EXPECT_NE(lines.find("   65539 bytes of 65539 - 100%\n"), std::string::npos);
}

// Hostile, short and corrupt answers: every run ends, with a known code.
TEST(YmodemHostile, RandomAnswersNeverHang) {
  std::mt19937 gen(20240611);
  const int interesting[] = {
      kAck, kNak, kCan, 'C', 'G', kEot, kSoh, 0x00, 0xFF, kSilence, serial_error::kRead};
  for (int trial = 0; trial < 300; ++trial) {
    ScriptPort port;
    const int tokens = static_cast<int>(gen() % 400);
    for (int i = 0; i < tokens; ++i) {
      const uint32_t pick = gen() % 16;
      port.incoming.push_back(pick < 11 ? interesting[pick] : static_cast<int>(gen() % 256));
    }
    if (gen() % 4 == 0) port.write_limit = 1 + gen() % 300;
    if (gen() % 10 == 0) port.write_script = {static_cast<int>(gen() % 40), serial_error::kWrite};
    const size_t size = gen() % 3000;
    MemorySource source(Pattern(size, static_cast<uint32_t>(trial)));
    CYmodemSender sender(&port);
    const int32_t result = sender.SendFile("h", static_cast<uint32_t>(size), &source, 0);
    EXPECT_FALSE(port.runaway) << trial;
    const std::vector<int32_t> known{0, -200, -201, -301, -302, -104, -105};
    EXPECT_NE(std::find(known.begin(), known.end(), result), known.end()) << trial << " " << result;
    // Without answers the waits end in virtual time: a bound on the reads.
    EXPECT_LT(port.read_timeouts.size(), 5000u) << trial;
  }
}

// A receiver that checks nothing and answers every write with junk: bounded.
TEST(YmodemHostile, JunkAfterEveryWrite) {
  class Junk : public LineModel {
   public:
    void OnBytes(const uint8_t*, size_t, ScriptPort& port) override {
      started = true;
      port.Push({'?', 0x00, 0xFF});
    }
    void OnIdle(ScriptPort& port) override {
      if (!started && ++idle == 2) port.Push({'C'});
    }
    bool started = false;
    int idle = 0;
  } junk;
  ScriptPort port;
  port.model = &junk;
  CYmodemSender sender(&port);
  MemorySource source(Pattern(10));
  EXPECT_EQ(sender.SendFile("j", 10, &source, 0), -201);
  EXPECT_EQ(port.written.size(), 10u * 133u);
}

}  // namespace
