// The TRIP board's serial port: the port's rules on a stand-in device, and
// the whole port on a pseudo-terminal whose master side plays the board.

#include <asm/termbits.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/debug_output.h"
#include "platform/serial_device.h"
#include "platform/unit_root.h"
#include "tests/support/fakes.h"
#include "tests/support/temp_folder.h"
#include "trip/serial_port.h"

namespace {

using platform::Error;
using Bytes = std::vector<uint8_t>;

// ---------------------------------------------------------------------------
// The port on a stand-in device: what it asks of the device and what it makes
// of the answers.

class ScriptedDevice : public platform::SerialDevice {
 public:
  // Uses up one planned result per attempt and succeeds once the list is empty. The device counts
  // as open only after kOk.
  Error Open(const std::string& path) override {
    opened_paths.push_back(path);
    const Error e = open_results.empty() ? Error::kOk : open_results.front();
    if (!open_results.empty()) open_results.erase(open_results.begin());
    open_ = e == Error::kOk;
    return e;
  }
  bool IsOpen() const override { return open_; }
  // The configuration calls are logged by name before they answer, so a failing step is in the
  // list as well.
  Error ReadSettings(platform::LineSettings* s) override {
    calls.push_back("read");
    *s = current;
    return read_settings;
  }
  Error WriteSettings(const platform::LineSettings& s) override {
    calls.push_back("write");
    written = s;
    return write_settings;
  }
  Error MakeNonBlocking() override {
    calls.push_back("nonblocking");
    return non_blocking;
  }
  Error Purge() override {
    calls.push_back("purge");
    return purge;
  }
  // Moving 0 bytes with kOk means "not ready yet", which the port answers by waiting; only
  // transfer_error is a failure. Every attempt is counted, failed ones too.
  Error Write(std::span<const uint8_t> data, size_t* moved) override {
    ++attempts;
    *moved = 0;
    if (transfer_error != Error::kOk) return transfer_error;
    if (attempts < ready_at_attempt) return Error::kOk;
    *moved = std::min(data.size(), size_t(limit));
    return Error::kOk;
  }
  Error Read(std::span<uint8_t> buffer, size_t* moved) override {
    ++attempts;
    *moved = 0;
    if (transfer_error != Error::kOk) return transfer_error;
    if (attempts < ready_at_attempt) return Error::kOk;
    // Hands over no more than the buffer, the bytes left and limit allow. An empty incoming gives
    // 0 with kOk, the same as a device that is not ready.
    const size_t n = std::min({buffer.size(), incoming.size(), size_t(limit)});
    std::copy_n(incoming.begin(), n, buffer.begin());
    // Taken bytes are removed, so the next Read goes on where this one stopped.
    incoming.erase(incoming.begin(), incoming.begin() + long(n));
    *moved = n;
    return Error::kOk;
  }
  // Records the step and returns at once, so a time-out of a second costs the test no real time.
  void Wait(bool, uint32_t ms) override { waits.push_back(ms); }
  void Close() override {
    // Counts every call, even on a closed device, so a test can tell whether the port passed its
    // own Close on.
    ++closes;
    open_ = false;
  }

  std::vector<Error> open_results;
  std::vector<std::string> opened_paths;
  std::vector<std::string> calls;
  // Differs from 8N1 in every field, and its rate is none of those Config accepts, so a setting
  // that Config leaves alone shows up in written.
  platform::LineSettings current{4800, 7, platform::LineSettings::Parity::kEven, 2};
  platform::LineSettings written;
  Error read_settings = Error::kOk, write_settings = Error::kOk, non_blocking = Error::kOk,
        purge = Error::kOk, transfer_error = Error::kOk;
  int ready_at_attempt = 1;   // the attempt from which bytes move
  uint32_t limit = 1u << 30;  // bytes moved per attempt at most
  Bytes incoming;
  int attempts = 0;
  std::vector<uint32_t> waits;
  int closes = 0;
  bool open_ = false;
};

// A port on a ScriptedDevice. The port owns the device, so the raw pointer is good only while port
// lives; clock is declared before port and so outlives it.
struct ScriptedPort {
  ScriptedPort() {
    auto owned = std::make_unique<ScriptedDevice>();
    // The pointer has to be taken before the move, which leaves owned empty.
    device = owned.get();
    port = std::make_unique<CSerialPort>("/unit/dev/COM3", clock, std::move(owned));
  }
  fakes::RecordingClock clock;
  ScriptedDevice* device;
  std::unique_ptr<CSerialPort> port;
};

// A failed first attempt is followed by a 500 ms sleep and one more attempt, and only the second
// result counts: busy then not found gives -101, not found then busy gives -102. Failures other
// than not found, busy and access denied give -100.
TEST(SerialPortRules, OpenMapsTheSecondAttemptsFailure) {
  struct Case {
    Error first, second;
    int32_t result;
  } cases[] = {
      {Error::kOk, Error::kOk, 0},
      {Error::kNotFound, Error::kOk, 0},
      {Error::kBusy, Error::kOk, 0},
      {Error::kNotFound, Error::kNotFound, -101},
      {Error::kBusy, Error::kNotFound, -101},
      {Error::kNotFound, Error::kBusy, -102},
      {Error::kAccessDenied, Error::kAccessDenied, -102},
      {Error::kIo, Error::kIo, -100},
      {Error::kInvalid, Error::kInvalid, -100},
      {Error::kNotFound, Error::kUnsupported, -100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "first " << platform::ErrorName(c.first) << ", second "
                                    << platform::ErrorName(c.second));
    ScriptedPort p;
    // When the first attempt succeeds the second entry stays unused, which the count of opened
    // paths confirms.
    p.device->open_results = {c.first, c.second};
    EXPECT_EQ(p.port->Open(), c.result);
    const bool retried = c.first != Error::kOk;
    EXPECT_EQ(p.device->opened_paths.size(), retried ? 2u : 1u);
    EXPECT_EQ(p.device->opened_paths[0], "/unit/dev/COM3");
    EXPECT_EQ(p.clock.sleeps(), retried ? std::vector<uint32_t>{500} : std::vector<uint32_t>{});
    EXPECT_EQ(p.device->IsOpen(), c.result == 0);
  }
}

TEST(SerialPortRules, ConfigSetsTheRateAnd8N1OnWhatTheDeviceHas) {
  // Only 256000, 115200 and 19200 are taken as asked. Any other value here, even 256001, leaves
  // the device's 4800 and is still no error.
  struct Case {
    uint32_t asked, set;
  } cases[] = {{256000, 256000}, {115200, 115200}, {19200, 19200},
               {9600, 4800},     {0, 4800},        {256001, 4800}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.asked);
    ScriptedPort p;
    ASSERT_EQ(p.port->Open(), 0);
    EXPECT_EQ(p.port->Config(c.asked), 0);
    EXPECT_EQ(p.device->written.baud, c.set);
    EXPECT_EQ(p.device->written.data_bits, 8);
    EXPECT_EQ(p.device->written.parity, platform::LineSettings::Parity::kNone);
    EXPECT_EQ(p.device->written.stop_bits, 1);
    // The order matters to the next test, which counts how far Config gets.
    EXPECT_EQ(p.device->calls, (std::vector<std::string>{"read", "write", "nonblocking", "purge"}));
  }
}

TEST(SerialPortRules, ConfigFailuresStopAtTheFailingStep) {
  struct Case {
    const char* failing;
    Error error;
    int32_t result;
    // Counts the failing step itself: a failed write is the second call, after the read, so
    // neither the non-blocking step nor the purge is reached.
    size_t calls_made;
  } cases[] = {
      {"read", Error::kIo, -100, 1},        {"write", Error::kInvalid, -103, 2},
      {"write", Error::kIo, -100, 2},       {"write", Error::kAccessDenied, -100, 2},
      {"nonblocking", Error::kIo, -100, 3}, {"purge", Error::kIo, -100, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.failing << " " << platform::ErrorName(c.error));
    ScriptedPort p;
    ASSERT_EQ(p.port->Open(), 0);
    const std::string step = c.failing;
    // Exactly one step gets the error and the others keep kOk. For the write, kInvalid gives -103
    // while other errors give -100.
    if (step == "read") p.device->read_settings = c.error;
    if (step == "write") p.device->write_settings = c.error;
    if (step == "nonblocking") p.device->non_blocking = c.error;
    if (step == "purge") p.device->purge = c.error;
    EXPECT_EQ(p.port->Config(115200), c.result);
    EXPECT_EQ(p.device->calls.size(), c.calls_made);
    EXPECT_TRUE(p.device->IsOpen());  // a failed Config leaves the port open
  }
}

// Attempts and polling steps: only the steps count against the time-out.
TEST(SerialPortRules, TimeOutsAreSpentInStepsOfAtMostTenMs) {
  // The port tries first and waits afterwards, so there is always one attempt more than waits. A
  // time-out of 25 gives waits of 10, 10 and 5 and four attempts; a time-out of 0 gives one
  // attempt and no wait.
  struct Case {
    uint32_t timeout;
    int ready_at;  // 0: never
    int32_t result;
    int attempts;
    std::vector<uint32_t> waits;
  } cases[] = {
      {0, 0, 0, 1, {}},  {25, 0, 0, 4, {10, 10, 5}}, {10, 0, 0, 2, {10}},
      {3, 0, 0, 2, {3}}, {100, 3, 4, 3, {10, 10}},   {0, 1, 4, 1, {}},
  };
  for (bool writing : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << (writing ? "write" : "read") << " time-out " << c.timeout
                                      << " ready at " << c.ready_at);
      ScriptedPort p;
      ASSERT_EQ(p.port->Open(), 0);
      // 1 << 30 is an attempt number these time-outs cannot reach, so the device never becomes
      // ready.
      p.device->ready_at_attempt = c.ready_at == 0 ? 1 << 30 : c.ready_at;
      p.device->incoming = {1, 2, 3, 4};
      uint8_t buffer[4] = {9, 8, 7, 6};
      const int32_t n =
          writing ? p.port->Write(buffer, 4, c.timeout) : p.port->Read(buffer, 4, c.timeout);
      EXPECT_EQ(n, c.result);
      EXPECT_EQ(p.device->attempts, c.attempts);
      EXPECT_EQ(p.device->waits, c.waits);
      // Polling waits go through the device's Wait, not the clock, whose sleep serves the retry in
      // Open.
      EXPECT_TRUE(p.clock.sleeps().empty());
    }
  }
  // The most attempts a time-out allows: ceil(T / 10) + 1.
  ScriptedPort p;
  ASSERT_EQ(p.port->Open(), 0);
  p.device->ready_at_attempt = 1 << 30;
  uint8_t buffer[15];
  EXPECT_EQ(p.port->Read(buffer, 15, 1001), 0);
  // 1001 ms is 100 steps of 10 and one of 1, so 101 waits and 102 attempts.
  EXPECT_EQ(p.device->attempts, 102);
}

TEST(SerialPortRules, ShortTransfersEndTheCallAndFailuresPassOnError) {
  ScriptedPort p;
  ASSERT_EQ(p.port->Open(), 0);
  p.device->limit = 3;
  p.device->incoming = {1, 2, 3, 4, 5};
  uint8_t buffer[15] = {};
  // A transfer of some bytes ends the call: 3 of 15 written is the result, with no second attempt
  // for the rest.
  EXPECT_EQ(p.port->Write(buffer, 15, 1000), 3);
  EXPECT_EQ(p.port->Read(buffer, 15, 1000), 3);
  // Two of the five incoming bytes are left, and they land at the start of the buffer, over the
  // first read's bytes.
  EXPECT_EQ(p.port->Read(buffer, 15, 1000), 2);
  EXPECT_EQ(buffer[0], 4);
  EXPECT_EQ(buffer[1], 5);
  EXPECT_EQ(p.device->attempts, 3);

  p.device->transfer_error = Error::kIo;
  // Write reports a failed transfer as -104 and Read as -105, whatever time is left.
  EXPECT_EQ(p.port->Write(buffer, 15, 1000), -104);
  EXPECT_EQ(p.port->Read(buffer, 15, 1000), -105);
  EXPECT_EQ(p.device->attempts, 5);  // no retry after a failure
  EXPECT_EQ(p.port->OnError(-104), -104);
  EXPECT_EQ(p.port->OnError(7), 7);
}

TEST(SerialPortRules, CloseClosesAnOpenPortOnly) {
  ScriptedPort p;
  p.port->Close();
  // Close on a port that was never opened does not reach the device, and neither does the second
  // of two closes below.
  EXPECT_EQ(p.device->closes, 0);
  ASSERT_EQ(p.port->Open(), 0);
  p.port->Close();
  p.port->Close();
  EXPECT_EQ(p.device->closes, 1);
  ASSERT_EQ(p.port->Open(), 0);
  p.port.reset();  // the destructor closes
  // (the device went with the port; nothing more to look at)
}

// Collects what the port prints to standard error while debug output is on. Take must be called
// once for each object before another is made, because gtest allows one capture of standard error
// at a time.
class DebugCapture {
 public:
  DebugCapture() {
    platform::EnableDebugOutput(true);
    testing::internal::CaptureStderr();
  }
  // Ends the capture and switches debug output off again, so later tests print nothing.
  std::string Take() {
    std::string text = testing::internal::GetCapturedStderr();
    platform::EnableDebugOutput(false);
    return text;
  }
};

// The form of a write's line depends on the bytes moved, not on those asked for: five or more give
// the long line, exactly four give none, one to three give the short line, and zero gives none.
TEST(SerialPortRules, DiagnosticLinesOfWritesAndReads) {
  const Bytes init = {0x02, 0x04, 0xA1, 0x01, 0x00, 0x01, 0xCC, 0x00, 0x03};
  // The long line ends with the last two bytes moved under their own indexes: 9 moved gives
  // [7]0[8]3, 6 moved gives [4]0[5]1.
  struct Case {
    uint32_t size, moved;
    const char* line;
  } cases[] = {
      {9, 9,
       "!!!!!SendbytesLen = 9\t\tSendData = [0]2 , [1]4 , [2]a1 , [3]1 [4]0 [5]1 ......[7]0[8]3\n"},
      {9, 6,
       "!!!!!SendbytesLen = 6\t\tSendData = [0]2 , [1]4 , [2]a1 , [3]1 [4]0 [5]1 ......[4]0[5]1\n"},
      {9, 5,
       "!!!!!SendbytesLen = 5\t\tSendData = [0]2 , [1]4 , [2]a1 , [3]1 [4]0 [5]1 ......[3]1[4]0\n"},
      {9, 4, ""},
      {4, 4, ""},
      {9, 3, "@@@@SendbytesLen = 3\t\tSendData = [0]2 \n"},
      {1, 1, "@@@@SendbytesLen = 1\t\tSendData = [0]2 \n"},
      {9, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.size << " bytes, " << c.moved << " written");
    ScriptedPort p;
    ASSERT_EQ(p.port->Open(), 0);
    // A device that never gets ready makes the write run out its 20 ms and return 0.
    if (c.moved == 0) p.device->ready_at_attempt = 1 << 30;
    p.device->limit = c.moved;
    DebugCapture capture;
    EXPECT_EQ(p.port->Write(init.data(), c.size, 20), int32_t(c.moved));
    EXPECT_EQ(capture.Take(), c.line);
  }

  ScriptedPort p;
  ASSERT_EQ(p.port->Open(), 0);
  p.device->incoming = {0x7F, 0x0A, 0xFD};
  uint8_t buffer[15];
  DebugCapture capture;
  // A read prints one line per byte, each with the total, and the hex has no leading zero: 0x0A
  // appears as a.
  EXPECT_EQ(p.port->Read(buffer, 15, 0), 3);
  EXPECT_EQ(p.port->Read(buffer, 15, 30), 0);  // nothing: no line
  EXPECT_EQ(capture.Take(),
            "Recvbytes = 3,\t\tRecvData[0] = 7f \n"
            "Recvbytes = 3,\t\tRecvData[1] = a \n"
            "Recvbytes = 3,\t\tRecvData[2] = fd \n");
}

// ---------------------------------------------------------------------------
// The port on a pseudo-terminal. The test holds the master side (the board)
// and, for looking at the line settings and the input queue, a descriptor of
// the slave opened before the port.

termios2 SettingsOf(int fd) {
  // TCGETS2 reports the rates as plain numbers in c_ispeed and c_ospeed, so the tests can compare
  // them directly with what Config was asked for.
  termios2 tio{};
  EXPECT_EQ(ioctl(fd, TCGETS2, &tio), 0);
  return tio;
}

class SerialPty : public testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir_.Path("dev"));
    // O_NOCTTY keeps the terminal from becoming the test's controlling terminal, and O_NONBLOCK
    // lets the board's side poll with a deadline.
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(master_, 0);
    ASSERT_EQ(grantpt(master_), 0);
    // The slave side cannot be opened until the master has unlocked it.
    ASSERT_EQ(unlockpt(master_), 0);
    slave_path_ = ptsname(master_);
    // Opened this early because the line refuses further openers once the port holds it. It also
    // keeps the slave side open while the port is closed, so the master sees no hang-up between a
    // Close and a reopen.
    observer_ = open(slave_path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(observer_, 0);
    root_ = std::make_unique<platform::UnitRoot>(dir_.path());
  }
  void TearDown() override {
    // The port goes first, while the line still exists. The checks for -1 cover a SetUp that
    // stopped halfway and a test that closed the master itself.
    port_.reset();
    if (observer_ >= 0) close(observer_);
    if (master_ >= 0) close(master_);
  }

  // Kept out of SetUp so that tests can have the device missing, dangling, or appearing late.
  void LinkCom3() { std::filesystem::create_symlink(slave_path_, dir_.Path("dev/COM3")); }
  CSerialPort& Port() {
    // Made on first use and kept, so every call in a test means the same port until port_ is
    // reset.
    if (!port_) port_ = std::make_unique<CSerialPort>(*root_, clock_);
    return *port_;
  }
  void OpenAndConfig(uint32_t baud = 115200) {
    LinkCom3();
    ASSERT_EQ(Port().Open(), 0);
    ASSERT_EQ(Port().Config(baud), 0);
  }

  // The board's side: everything it receives within a generous time.
  Bytes MasterRead(size_t count) {
    Bytes got;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Returns fewer bytes than asked for when the deadline passes, so callers compare the result
    // and do not hang. At most the missing count is read, and anything beyond it stays for the
    // next call.
    while (got.size() < count && std::chrono::steady_clock::now() < end) {
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      uint8_t chunk[4096];
      const ssize_t n = read(master_, chunk, std::min(sizeof chunk, count - got.size()));
      if (n > 0) got.insert(got.end(), chunk, chunk + n);
    }
    return got;
  }
  void MasterWrite(const Bytes& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = write(master_, bytes.data() + done, bytes.size() - done);
      // The master does not block: a full queue gives EAGAIN and the loop tries again, while any
      // other error fails the test.
      ASSERT_TRUE(n > 0 || errno == EAGAIN);
      if (n > 0) done += size_t(n);
    }
  }
  // Reads through the port until `count` bytes came or a read brought none.
  Bytes PortRead(size_t count) {
    Bytes got;
    while (got.size() < count) {
      uint8_t buffer[512];
      const int32_t n =
          Port().Read(buffer, uint32_t(std::min(sizeof buffer, count - got.size())), 5000);
      // A time-out (0) and a failure (negative) both end the loop, and the caller sees a short
      // result.
      if (n <= 0) break;
      got.insert(got.end(), buffer, buffer + n);
    }
    return got;
  }
  // Waits until input has reached the slave's queue (without taking it).
  bool InputQueued() {
    // Bytes written to the master reach the slave a little later. Polling the observer tells when
    // they are there and leaves them for the port.
    pollfd p{observer_, POLLIN, 0};
    return poll(&p, 1, 5000) == 1;
  }

  testing_support::TempFolder dir_{"serial"};
  std::string slave_path_;
  int master_ = -1, observer_ = -1;
  std::unique_ptr<platform::UnitRoot> root_;
  fakes::RecordingClock clock_;
  std::unique_ptr<CSerialPort> port_;
};

TEST_F(SerialPty, MissingDeviceIsRefusedAfterTwoAttempts) {
  for (bool dangling : {false, true}) {
    SCOPED_TRACE(dangling ? "link to nothing" : "no device");
    if (dangling) std::filesystem::create_symlink(dir_.Path("nothing"), dir_.Path("dev/COM3"));
    // Each round has a clock of its own, so the single 500 ms sleep is that round's.
    fakes::RecordingClock clock;
    CSerialPort port(*root_, clock);
    EXPECT_EQ(port.Open(), -101);
    EXPECT_EQ(clock.sleeps(), std::vector<uint32_t>{500});
  }
}

TEST_F(SerialPty, OpenWaitsHalfASecondOnTheRealClock) {
  platform::SystemClock clock;
  CSerialPort port(*root_, clock);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(port.Open(), -101);
  // The limit is 50 ms below the half second, which leaves room for timer inaccuracy.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(450));
}

TEST_F(SerialPty, OpenSucceedsOnTheSecondAttempt) {
  // The device appears during the wait between the two attempts, so only the second one can find
  // it.
  clock_.on_sleep = [this](uint32_t) { LinkCom3(); };
  EXPECT_EQ(Port().Open(), 0);
  EXPECT_EQ(clock_.sleeps(), std::vector<uint32_t>{500});
  EXPECT_EQ(Port().Config(115200), 0);
}

TEST_F(SerialPty, ASecondOpenerIsRefusedUntilTheFirstCloses) {
  LinkCom3();
  ASSERT_EQ(Port().Open(), 0);

  fakes::RecordingClock other_clock;
  CSerialPort other(*root_, other_clock);
  EXPECT_EQ(other.Open(), -102);
  EXPECT_EQ(other_clock.sleeps(), std::vector<uint32_t>{500});

  platform::PosixSerialDevice host_opener;  // through the link or the device itself
  // The refusal belongs to the terminal and not to the path, so the link and the slave's own name
  // must both fail.
  for (const std::string& path : {dir_.Path("dev/COM3"), slave_path_}) {
    const Error e = host_opener.Open(path);
    EXPECT_TRUE(e == Error::kBusy || e == Error::kAccessDenied) << platform::ErrorName(e);
  }

  Port().Close();
  EXPECT_EQ(other.Open(), 0);
  // The roles are swapped now: the first port is the one refused until the other closes.
  EXPECT_EQ(Port().Open(), -102);
  other.Close();
  EXPECT_EQ(Port().Open(), 0);
}

TEST_F(SerialPty, ANonTerminalIsNotAPort) {
  { std::ofstream(dir_.Path("dev/COM3")) << "plain"; }
  // A plain file can be opened, so this is neither "not found" (-101) nor "refused" (-102) but the
  // general -100.
  EXPECT_EQ(Port().Open(), -100);
}

TEST_F(SerialPty, ConfigSetsRawEightNoneOneAndKeepsTheRest) {
  // The line as another program left it: 7E2 at 38400, canonical, echo,
  // input flow control, a special interrupt character.
  termios2 before = SettingsOf(master_);
  // Clears the character size and both rate fields, the input rate being the one shifted by
  // IBSHIFT, before new values are put in.
  before.c_cflag &= ~tcflag_t(CSIZE | CBAUD | (CBAUD << IBSHIFT));
  // BOTHER makes the kernel take the rates from c_ospeed and c_ispeed. PARENB without PARODD is
  // even parity, and CSTOPB asks for two stop bits.
  before.c_cflag |= CS7 | PARENB | CSTOPB | BOTHER | (BOTHER << IBSHIFT);
  before.c_ispeed = before.c_ospeed = 38400;
  before.c_lflag |= ICANON | ECHO | ISIG;
  before.c_iflag |= IXOFF | ICRNL | IXON;
  before.c_oflag |= OPOST | ONLCR;
  before.c_cc[VINTR] = 0x05;
  before.c_cc[VMIN] = 1;
  // On Linux, settings made through the master apply to the slave's line, so this prepares what
  // the port will find.
  ASSERT_EQ(ioctl(master_, TCSETS2, &before), 0);
  LinkCom3();
  ASSERT_EQ(Port().Open(), 0);

  // The rows build on each other: 57600 is not accepted and leaves the 115200 of the row before,
  // and 12345 leaves 19200. Reordering them changes the expected rates.
  struct Case {
    uint32_t asked, expected;
  } cases[] = {{256000, 256000}, {115200, 115200}, {57600, 115200},
               {19200, 19200},   {12345, 19200},   {256000, 256000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.asked);
    ASSERT_EQ(Port().Config(c.asked), 0);
    const termios2 now = SettingsOf(observer_);
    EXPECT_EQ(now.c_ospeed, c.expected);
    EXPECT_EQ(now.c_ispeed, c.expected);
    EXPECT_EQ(now.c_cflag & CSIZE, tcflag_t(CS8));
    EXPECT_EQ(now.c_cflag & (PARENB | CSTOPB), 0u);
    // CREAD turns the receiver on, and CLOCAL makes the line ignore modem control signals.
    EXPECT_EQ(now.c_cflag & (CREAD | CLOCAL), tcflag_t(CREAD | CLOCAL));
    EXPECT_EQ(now.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    EXPECT_EQ(now.c_iflag & (ICRNL | IXON | ISTRIP), 0u);
    EXPECT_EQ(now.c_oflag & OPOST, 0u);
    // With VMIN and VTIME both 0 a read returns at once with whatever is there, so the waiting is
    // left to the port's own polling steps.
    EXPECT_EQ(now.c_cc[VMIN], 0);
    EXPECT_EQ(now.c_cc[VTIME], 0);
    // What raw mode does not need stays.
    EXPECT_NE(now.c_iflag & IXOFF, 0u);
    EXPECT_EQ(now.c_cc[VINTR], 0x05);
  }
}

TEST_F(SerialPty, ConfigKeepsTheCurrentRateOfAFreshLine) {
  // Read before Config, because a new line's rate is the host's choice; 9600 is not an accepted
  // rate and must leave it as it was.
  const speed_t fresh = SettingsOf(master_).c_ospeed;
  OpenAndConfig(9600);
  EXPECT_EQ(SettingsOf(observer_).c_ospeed, fresh);
}

TEST_F(SerialPty, ConfigDropsPendingInput) {
  OpenAndConfig();
  MasterWrite({0xAA, 0xBB, 0xCC});
  // Without this wait the bytes could arrive after the purge in Config, and the read below would
  // find them.
  ASSERT_TRUE(InputQueued());
  ASSERT_EQ(Port().Config(115200), 0);
  uint8_t buffer[15];
  EXPECT_EQ(Port().Read(buffer, 15, 100), 0);
  // The purge drops old input only; bytes sent afterwards come through.
  MasterWrite({0x02, 0xA1});
  EXPECT_EQ(PortRead(2), (Bytes{0x02, 0xA1}));
}

TEST_F(SerialPty, RoundTripsCarryEveryByteUnchanged) {
  OpenAndConfig();
  Bytes every(256);
  for (size_t i = 0; i < every.size(); ++i) every[i] = uint8_t(i);
  // The frames hold the bytes a terminal would otherwise translate or swallow, such as CR, LF, XON
  // and XOFF, then all 256 values, and a block longer than the 512-byte buffer of PortRead.
  const std::vector<Bytes> frames = {
      {0x02},
      {0x0D, 0x0A, 0x11, 0x13},
      {0x02, 0x04, 0xA1, 0xFF, 0x00, 0x01, 0xCC, 0x03, 0x03, 0, 0, 0, 0, 0, 0},
      every,
      Bytes(1029, 0x1A),
  };
  for (const Bytes& frame : frames) {
    SCOPED_TRACE(frame.size());
    EXPECT_EQ(Port().Write(frame.data(), uint32_t(frame.size()), 1000), int32_t(frame.size()));
    EXPECT_EQ(MasterRead(frame.size()), frame);
    MasterWrite(frame);
    EXPECT_EQ(PortRead(frame.size()), frame);
  }
}

TEST_F(SerialPty, ReadReturnsWhatHasArrivedWithoutWaitingForMore) {
  OpenAndConfig();
  MasterWrite({0x02, 0x04, 0xA1, 0x11});
  ASSERT_TRUE(InputQueued());
  uint8_t buffer[15] = {};
  const auto start = std::chrono::steady_clock::now();
  const int32_t n = Port().Read(buffer, 15, 10000);
  // Five seconds is far below the ten of the time-out, so a read that waited for a full buffer
  // would fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  ASSERT_GE(n, 1);
  // The four bytes may be delivered in pieces, so any count from 1 to 4 is right, and the
  // remainder is read separately. When all four came at once, PortRead(0) reads nothing.
  ASSERT_LE(n, 4);
  Bytes got(buffer, buffer + n);
  const Bytes rest = PortRead(4 - size_t(n));
  got.insert(got.end(), rest.begin(), rest.end());
  EXPECT_EQ(got, (Bytes{0x02, 0x04, 0xA1, 0x11}));

  // More than the capacity: the rest comes with the next reads.
  Bytes twenty(20);
  for (size_t i = 0; i < twenty.size(); ++i) twenty[i] = uint8_t(0x40 + i);
  MasterWrite(twenty);
  std::vector<int32_t> counts;
  Bytes all;
  // Twenty bytes need at least two reads of 15. The loop fixes only the order and the upper limit,
  // not how the bytes are split.
  while (all.size() < twenty.size()) {
    const int32_t m = Port().Read(buffer, 15, 5000);
    ASSERT_GT(m, 0);
    ASSERT_LE(m, 15);
    all.insert(all.end(), buffer, buffer + m);
  }
  EXPECT_EQ(all, twenty);
}

TEST_F(SerialPty, ANewByteEndsTheWaitAtOnce) {
  OpenAndConfig();
  uint8_t buffer[15];
  // The byte comes while Read is already waiting. The 20 s time-out against the 10 s limit shows
  // that the wait ended because of the byte.
  std::thread board([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    MasterWrite({0x7F});
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Port().Read(buffer, 15, 20000), 1);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(buffer[0], 0x7F);
  board.join();
}

TEST_F(SerialPty, NothingWithinTheTimeOutGivesZero) {
  OpenAndConfig();
  uint8_t buffer[15];
  EXPECT_EQ(Port().Read(buffer, 15, 0), 0);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Port().Read(buffer, 15, 60), 0);
  // Six polling steps of 10 ms each went by (loosely: a poll may wake early).
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(40));
}

TEST_F(SerialPty, AFullLineTakesSomeOfAWriteThenNothing) {
  OpenAndConfig();
  // More than the terminal's queue holds while nobody reads the master, so the write has to come
  // back short.
  const Bytes big(256 * 1024, 0x55);
  const int32_t first = Port().Write(big.data(), uint32_t(big.size()), 1000);
  ASSERT_GT(first, 0);
  ASSERT_LT(first, int32_t(big.size()));  // a short write ends the call
  int32_t more = 0;
  size_t sent = size_t(first);
  // Whatever still fits, then nothing within the time-out.
  while ((more = Port().Write(big.data(), uint32_t(big.size()), 30)) > 0) sent += size_t(more);
  EXPECT_EQ(more, 0);
  // The board takes it all and the line is free again.
  EXPECT_EQ(MasterRead(sent).size(), sent);
  EXPECT_GT(Port().Write(big.data(), 15, 5000), 0);
}

TEST_F(SerialPty, TheOtherSideGoneFailsReadsAndWrites) {
  OpenAndConfig();
  close(master_);
  // Keeps TearDown from closing the same descriptor number a second time.
  master_ = -1;
  uint8_t buffer[15] = {1, 2, 3};
  // Closing the master hangs up the line, so both calls fail at once with their transfer errors
  // and do not run into the time-out.
  EXPECT_EQ(Port().Read(buffer, 15, 100), -105);
  EXPECT_EQ(Port().Write(buffer, 3, 100), -104);
  Port().Close();
}

// A stalled transfer is ended from the worker: a long wait gives way, and the
// port works again once the stop is withdrawn.
TEST_F(SerialPty, AStopRequestEndsWaitsUntilItIsWithdrawn) {
  OpenAndConfig();
  std::stop_source stop;
  // The port looks at this token during its waits, so a stop requested from another thread reaches
  // a Read in progress.
  Port().SetStopToken(stop.get_token());
  uint8_t buffer[15];
  std::thread worker([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    stop.request_stop();
  });
  EXPECT_EQ(Port().Read(buffer, 15, 60000), -106);
  worker.join();
  // The line could take these three bytes; the call still returns -106 because the stop stays in
  // force for later transfers.
  EXPECT_EQ(Port().Write(buffer, 3, 1000), -106);

  // A stop_source cannot take its request back, so the token is replaced by an empty one, which
  // never reports a stop.
  Port().SetStopToken({});
  MasterWrite({0x06});
  EXPECT_EQ(Port().Read(buffer, 15, 5000), 1);
  EXPECT_EQ(Port().Write(buffer, 1, 1000), 1);
}

TEST_F(SerialPty, CloseReleasesTheLineForAReopen) {
  Port().Close();  // not open: nothing
  OpenAndConfig();
  Port().Close();
  Port().Close();
  platform::PosixSerialDevice host_opener;
  // Another opener succeeds only if Close gave up the port's exclusive hold. It has to close again
  // before the port can reopen.
  EXPECT_EQ(host_opener.Open(dir_.Path("dev/COM3")), Error::kOk);
  host_opener.Close();

  // The same port object opens a second time and needs a new Config to set its rate.
  ASSERT_EQ(Port().Open(), 0);
  ASSERT_EQ(Port().Config(19200), 0);
  EXPECT_EQ(SettingsOf(observer_).c_ospeed, 19200u);
  const Bytes frame = {0x02, 0x04, 0xA1, 0x03, 0x00, 0x01, 0xCC, 0x00, 0x03};
  EXPECT_EQ(Port().Write(frame.data(), uint32_t(frame.size()), 1000), 9);
  EXPECT_EQ(MasterRead(frame.size()), frame);
  port_.reset();  // the destructor closes too
  EXPECT_EQ(host_opener.Open(slave_path_), Error::kOk);
}

TEST(SerialPortPlace, ThePortIsCom3OfTheUnit) {
  const platform::UnitRoot root("/unit");
  // The same path that ScriptedPort passes in as text, here built from the unit's root and the
  // port's device name.
  EXPECT_EQ(root.DevicePath(CSerialPort::kDeviceName), "/unit/dev/COM3");
}

}  // namespace
