// The TRIP firmware step. Directly: trip::RunFirmwareStep with stand-in
// transfer threads whose progress and result each test scripts, on a
// recording line and clock (the order of the hooks, the tick limits, the
// outcomes), and trip::SendFirmwareFile on the memory file system. Through
// the dialog: what its adapter adds (the messages, the unit's firmware copy
// deleted, done/total, the thread stopped and joined), with the real sender
// on a thread against a simulated board on an in-memory line. Time is
// virtual there and runs in lockstep: each of the worker's sleeps moves the
// clock on and returns only once the transfer thread has seen the new time
// and is waiting for something later, so tick counts, stalls and restarts
// come out the same on every machine.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/refirm_dlg.h"
#include "integrity/crc32.h"
#include "integrity/crc_manifest.h"
#include "platform/codepage.h"
#include "platform/file_system.h"
#include "platform/unit_root.h"
#include "tests/support/dialog_rig.h"
#include "tests/support/fakes.h"
#include "tests/support/faulty_file_system.h"
#include "tests/support/memory_file_system.h"
#include "tests/support/pattern_bytes.h"
#include "tests/support/temp_folder.h"
#include "trip/crc16.h"
#include "trip/firmware_step.h"
#include "trip/trip_protocol.h"

namespace {

namespace fs = std::filesystem;
using testing_support::DialogRig;
using SteadyClock = std::chrono::steady_clock;

constexpr uint8_t kSoh = 0x01, kStx = 0x02, kEot = 0x04, kAck = 0x06, kNak = 0x15, kCan = 0x18;
constexpr char kFirmware[] = "SD_CARD/SYSTEM/App/W4T_TRIP_ASSISTBOOT.bin";
constexpr char kUnitCopy[] = "NAND_FLASH/App/W4T_TRIP_ASSISTBOOT.bin";
constexpr char kRetry[] = "TRIP 펌웨어 업그레이드를 재시도합니다";
constexpr char kFailed[] = "TRIP 펌웨어 업그레이드가 실패하였습니다";
constexpr char kNotConnected2[] = "TRIP 보드 연결를 확인해주세요.(2)";
constexpr char kFileMissing[] = "TRIP 펌웨어파일이 존재하지않습니다.";

// What the board does in one transfer (the n-th upgrade-ready request starts
// transfer n, counting from 0).
struct Behaviour {
  bool answers = true;            // false: nothing on the line ever answers
  int no_start_transfers = 0;     // the first N transfers never get a start request
  uint32_t closing_start_ms = 0;  // between the ACK of EOT and the closing start request
  int silent_after = -1;          // data blocks answered before silence, -1 never
  int cancel_at = -1;             // data frames from this one on are answered with CAN
};

// The board and the line to it, with the clock the worker sleeps on.
class BoardLine : public CCommPort, public platform::Clock {
 public:
  explicit BoardLine(Behaviour behaviour) : behaviour_(behaviour) {}

  // Transfers are waited for while this says one runs.
  std::function<bool()> transfer_running = [] { return false; };

  // The clock.
  uint64_t NowMs() override {
    std::lock_guard lock(mutex_);
    return now_;
  }
  void Sleep(uint32_t ms) override {
    std::unique_lock lock(mutex_);
    sleeps.push_back(ms);
    now_ += ms;
    ++generation_;
    changed_.notify_all();
    const auto limit = SteadyClock::now() + std::chrono::seconds(10);
    while (settled_ != generation_ && SteadyClock::now() < limit) {
      lock.unlock();
      const bool running = transfer_running();
      lock.lock();
      if (!running) break;
      changed_.wait_for(lock, std::chrono::milliseconds(1));
    }
  }

  // The line.
  int32_t Open() override {
    Note("open");
    return 0;
  }
  int32_t Config(uint32_t baud) override {
    Note("config " + std::to_string(baud));
    return 0;
  }
  void Close() override { Note("close"); }

  int32_t Write(const uint8_t* data, uint32_t size, uint32_t) override {
    if (StopRequested()) return serial_error::kStopped;
    std::lock_guard lock(mutex_);
    if (std::this_thread::get_id() == worker_) {
      OnRequest(std::vector<uint8_t>(data, data + size));
    } else {
      from_tool_.insert(from_tool_.end(), data, data + size);
      ParseFrames();
    }
    return static_cast<int32_t>(size);
  }

  int32_t Read(uint8_t* buffer, uint32_t capacity, uint32_t timeout_ms) override {
    std::unique_lock lock(mutex_);
    const bool worker = std::this_thread::get_id() == worker_;
    const uint64_t deadline = now_ + timeout_ms;
    for (;;) {
      if (StopRequested()) return serial_error::kStopped;
      if (!worker && state_ == State::kAwaitStart && now_ >= next_start_) {
        to_tool_.push_back({now_, 'C'});
        next_start_ = now_ + kStartRepeatMs;
      }
      uint32_t n = 0;
      while (n < capacity && !to_tool_.empty() && to_tool_.front().due <= now_) {
        buffer[n++] = to_tool_.front().byte;
        to_tool_.pop_front();
      }
      if (n > 0) return static_cast<int32_t>(n);
      if (worker || now_ >= deadline) return 0;
      settled_ = generation_;
      changed_.notify_all();
      changed_.wait_for(lock, std::chrono::milliseconds(1));
    }
  }

  std::vector<std::string> Events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::string Received() {
    std::lock_guard lock(mutex_);
    return received_;
  }

  std::vector<uint32_t> sleeps;  // written under the lock, read after the step

 private:
  static constexpr uint32_t kStartRepeatMs = 300;
  enum class State { kIdle, kAwaitStart, kHeader, kData, kSecondEot, kClosing, kDone };
  struct Due {
    uint64_t due;
    uint8_t byte;
  };

  void Note(const std::string& event) {
    std::lock_guard lock(mutex_);
    events_.push_back(event);
  }
  void Answer(std::initializer_list<uint8_t> bytes, uint32_t after_ms = 0) {
    for (uint8_t b : bytes) to_tool_.push_back({now_ + after_ms, b});
  }

  void OnRequest(const std::vector<uint8_t>& frame) {
    using trip::Request;
    for (Request r : {Request::kInit, Request::kReadVersion, Request::kUpgradeReady}) {
      const auto expected = trip::RequestFrame(r);
      if (!std::equal(frame.begin(), frame.end(), expected.begin(), expected.end())) continue;
      events_.push_back(r == Request::kInit           ? "init"
                        : r == Request::kUpgradeReady ? "ready"
                                                      : "version");
      if (!behaviour_.answers) return;
      const uint8_t code = r == Request::kInit ? 0x11 : r == Request::kUpgradeReady ? 0x13 : 0xFD;
      for (uint8_t b :
           std::vector<uint8_t>{0x02, 0x0B, 0xA1, code, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x03}) {
        to_tool_.push_back({now_, b});
      }
      if (r == Request::kUpgradeReady) {
        const int transfer = transfers_++;
        from_tool_.clear();
        state_ = transfer < behaviour_.no_start_transfers ? State::kIdle : State::kAwaitStart;
        next_start_ = now_;
        blocks_ = 0;
      }
      return;
    }
    events_.push_back("unknown request");
  }

  void ParseFrames() {
    while (!from_tool_.empty()) {
      const uint8_t first = from_tool_.front();
      if (first == kEot) {
        from_tool_.pop_front();
        OnEot();
        continue;
      }
      if (first != kSoh && first != kStx) {
        from_tool_.pop_front();
        continue;
      }
      const size_t data = first == kStx ? 1024 : 128;
      if (from_tool_.size() < 3 + data + 2) return;
      std::vector<uint8_t> frame(from_tool_.begin(), from_tool_.begin() + long(3 + data + 2));
      from_tool_.erase(from_tool_.begin(), from_tool_.begin() + long(3 + data + 2));
      const uint16_t crc = trip::Crc16Xmodem(frame.data() + 3, uint32_t(data));
      if (frame[2] != uint8_t(~frame[1]) || frame[3 + data] != uint8_t(crc >> 8) ||
          frame[4 + data] != uint8_t(crc)) {
        events_.push_back("bad frame");
        Answer({kNak});
        continue;
      }
      OnBlock(frame[1], frame.data() + 3, data);
    }
  }

  void OnBlock(uint8_t number, const uint8_t* data, size_t size) {
    if (state_ == State::kAwaitStart || state_ == State::kHeader) {
      const std::string name(reinterpret_cast<const char*>(data));
      announced_ = std::stoul(reinterpret_cast<const char*>(data) + name.size() + 1);
      events_.push_back("header " + name + " " + std::to_string(announced_));
      file_.clear();
      state_ = State::kData;
      Answer({kAck, 'C'});
      return;
    }
    if (state_ == State::kClosing) {
      events_.push_back(number == 0 && data[0] == 0 ? "closed" : "bad closing block");
      state_ = State::kDone;
      received_ = file_.substr(0, announced_);
      Answer({kAck});
      return;
    }
    if (state_ != State::kData) return;
    ++blocks_;
    if (behaviour_.silent_after >= 0 && blocks_ > behaviour_.silent_after) {
      if (blocks_ == behaviour_.silent_after + 1) events_.push_back("silent");
      return;
    }
    if (behaviour_.cancel_at >= 0 && blocks_ >= behaviour_.cancel_at) {
      events_.push_back("cancel");
      Answer({kCan});
      return;
    }
    file_.append(reinterpret_cast<const char*>(data), size);
    Answer({kAck});
  }

  void OnEot() {
    if (state_ == State::kData) {
      events_.push_back("eot");
      state_ = State::kSecondEot;
      Answer({kNak});
    } else if (state_ == State::kSecondEot) {
      state_ = State::kClosing;
      Answer({kAck});
      to_tool_.push_back({now_ + behaviour_.closing_start_ms, 'C'});
    }
  }

  const Behaviour behaviour_;
  const std::thread::id worker_ = std::this_thread::get_id();
  std::mutex mutex_;
  std::condition_variable changed_;
  uint64_t now_ = 0;
  uint64_t generation_ = 0;
  uint64_t settled_ = 0;
  std::vector<std::string> events_;
  std::deque<Due> to_tool_;
  std::deque<uint8_t> from_tool_;
  State state_ = State::kIdle;
  uint64_t next_start_ = 0;
  int transfers_ = 0;
  int blocks_ = 0;
  size_t announced_ = 0;
  std::string file_;
  std::string received_;
};

struct Outcome {
  std::vector<std::string> board;  // what the board saw, in order
  std::vector<std::string> messages;
  std::vector<int> commands;  // board device commands
  std::vector<uint32_t> sleeps;
  std::vector<std::pair<int64_t, int64_t>> progress;  // done/total of each status 115
  std::string received;
  uint32_t done = 99, total = 99;
  int32_t status = 99;
  bool thread_left = true;
};

class TripStep : public ::testing::Test {
 protected:
  TripStep() {
    for (const char* folder : {"SD_CARD/SYSTEM/App", "NAND_FLASH/App", "Temp", "dev"}) {
      fs::create_directories(dir_.Path(folder));
    }
  }

  // The firmware comes with the gate's own manifest line for it: the copy
  // staged for the board must hold the bytes the gate checked.
  void Put(const std::string& relative, const std::string& content) {
    std::ofstream(dir_.Path(relative), std::ios::binary) << content;
    if (relative != kFirmware) return;
    std::ofstream(dir_.Path("Temp/crcApp.ini"), std::ios::binary)
        << ManifestLine(Crc32(reinterpret_cast<const uint8_t*>(content.data()), content.size()),
                        "\\SD_CARD\\SYSTEM\\App\\w4t_trip_assistboot.bin");
  }
  // Nothing in \Temp but the gate's own manifests: no staged copy is left.
  bool TempHoldsOnlyTheGatesManifests() {
    for (const auto& entry : fs::directory_iterator(dir_.Path("Temp"))) {
      const std::string name = entry.path().filename().string();
      if (!name.starts_with("crc") || !name.ends_with(".ini")) return false;
    }
    return true;
  }
  bool Has(const std::string& relative) {
    return fs::exists(fs::symlink_status(dir_.Path(relative)));
  }

  // `files`, when given, is the file system every file goes through.
  Outcome Run(const Behaviour& behaviour, platform::FileSystem* files = nullptr) {
    BoardLine line(behaviour);
    std::FILE* quiet = std::fopen("/dev/null", "w");
    DialogRig rig(dir_.path(), "tap 1 1\ntap 1 1\ntap 1 1\ntap 1 1\n", &line, files);
    CFileSource reader(rig.services().files, quiet);
    CYmodemSender sender(&line);
    Services services = rig.services();
    services.trip_port = &line;
    services.trip_sender = &sender;
    services.trip_reader = &reader;

    Outcome out;
    {
      CRefirmDlg dialog(services);
      line.transfer_running = [&] { return dialog.tripTransfer.tripStatus == 1; };
      dialog.InitVariable();
      dialog.RunTripStep();
      out.done = dialog.done;
      out.total = dialog.total;
      out.status = dialog.tripTransfer.tripStatus;
      out.thread_left = dialog.tripTransfer.tripThread.joinable();
    }
    std::fclose(quiet);
    out.messages = rig.MessageTexts();
    for (const auto& status : rig.Named("status")) {
      if (status.Int("code") == 115) {
        out.progress.emplace_back(status.Int("done"), status.Int("total"));
      }
    }
    out.board = line.Events();
    out.sleeps = line.sleeps;
    out.received = line.Received();
    for (const auto& packet : rig.board_device.packets) out.commands.push_back(packet.at(0));
    return out;
  }

  testing_support::TempFolder dir_{"tripstep"};
};

int Count(const std::vector<std::string>& list, const std::string& item) {
  return static_cast<int>(std::count(list.begin(), list.end(), item));
}

TEST_F(TripStep, SendsTheFirmwareAndDeletesTheUnitsCopy) {
  const std::string firmware = testing_support::PatternBytes(3000);
  Put(kFirmware, firmware);
  Put(kUnitCopy, firmware);
  const Outcome out = Run({});

  EXPECT_EQ(out.received, firmware);
  EXPECT_EQ(out.board,
            (std::vector<std::string>{"open", "config 115200", "init", "ready",
                                      "header /sd_card/system/app/w4t_trip_assistboot.bin 3000",
                                      "eot", "closed"}));
  EXPECT_EQ(out.commands, (std::vector<int>{57, 57}));
  EXPECT_TRUE(out.messages.empty());
  EXPECT_EQ(out.status, 0);
  EXPECT_FALSE(out.thread_left);
  EXPECT_FALSE(Has(kUnitCopy));
  EXPECT_TRUE(Has(kFirmware));                    // the card's clean-up removes it later
  EXPECT_TRUE(TempHoldsOnlyTheGatesManifests());  // nor is the staged copy left
  EXPECT_EQ(out.done, 0u);
  EXPECT_EQ(out.total, 0u);
  // Nothing is drawn while the size is unknown; the last redraw shows the whole file.
  ASSERT_GE(out.progress.size(), 2u);
  EXPECT_EQ(out.progress.front(), std::make_pair(int64_t{0}, int64_t{3000}));
  EXPECT_EQ(out.progress.back(), std::make_pair(int64_t{3000}, int64_t{3000}));
}

TEST_F(TripStep, WithoutFirmwareInThePackageDoesNothing) {
  Put(kUnitCopy, "old");
  const Outcome out = Run({});
  EXPECT_TRUE(out.board.empty());
  EXPECT_TRUE(out.commands.empty());
  EXPECT_TRUE(out.progress.empty());
  EXPECT_TRUE(out.sleeps.empty());
  EXPECT_TRUE(Has(kUnitCopy));
}

// A board that never asks for the file: each attempt stalls while the
// sender still waits for the start (its own wait is 11 s), so the thread is
// stopped through the port; the third stall ends the step.
TEST_F(TripStep, ABoardThatNeverStartsStallsThreeTimes) {
  Put(kFirmware, testing_support::PatternBytes(2000));
  Put(kUnitCopy, "old");
  const Outcome out = Run({.answers = false});

  EXPECT_EQ(out.messages, (std::vector<std::string>{kRetry, kRetry, kFailed}));
  EXPECT_EQ(out.commands, (std::vector<int>{57, 57, 57, 57}));
  EXPECT_EQ(out.board, (std::vector<std::string>{"open", "config 115200", "init", "ready", "init",
                                                 "ready", "init", "ready"}));
  // The port is never reopened, and stays open.
  EXPECT_FALSE(out.thread_left);
  EXPECT_TRUE(Has(kUnitCopy));
}

TEST_F(TripStep, AStalledFirstAttemptIsRetriedAndTheSecondSucceeds) {
  const std::string firmware = testing_support::PatternBytes(5000);
  Put(kFirmware, firmware);
  const Outcome out = Run({.no_start_transfers = 1});
  EXPECT_EQ(out.messages, (std::vector<std::string>{kRetry}));
  EXPECT_EQ(out.commands, (std::vector<int>{57, 57, 57}));
  EXPECT_EQ(out.received, firmware);
  EXPECT_EQ(Count(out.board, "init"), 2);
  EXPECT_EQ(out.status, 0);
}

// The whole file is read early; the closing start request comes 10 s after
// EOT, far past the 70th tick, and the transfer is left to finish.
TEST_F(TripStep, ATransferWithTheFileReadIsLeftToFinish) {
  const std::string firmware = testing_support::PatternBytes(4000);
  Put(kFirmware, firmware);
  const Outcome out = Run({.closing_start_ms = 10000});
  EXPECT_TRUE(out.messages.empty());
  EXPECT_EQ(out.received, firmware);
  EXPECT_EQ(out.status, 0);
  EXPECT_GT(std::count(out.sleeps.begin(), out.sleeps.end(), 100u), 95);
}

TEST_F(TripStep, AFailedTransferEndsTheStepWithTheConnectionMessage) {
  struct Case {
    const char* name;
    Behaviour behaviour;
    int32_t status;
  };
  const Case cases[] = {
      {"silent board", {.silent_after = 2}, -200},
      {"cancelled", {.cancel_at = 3}, -302},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Put(kFirmware, testing_support::PatternBytes(8000));
    Put(kUnitCopy, "old");
    const Outcome out = Run(c.behaviour);
    EXPECT_EQ(out.status, c.status);
    EXPECT_EQ(out.messages, (std::vector<std::string>{kNotConnected2}));
    EXPECT_EQ(out.commands, (std::vector<int>{57, 57}));
    EXPECT_TRUE(Has(kUnitCopy));
  }
}

// The file is staged and held against the gate's manifest, but the thread
// cannot open the staged copy.
TEST_F(TripStep, AFirmwareFileThatCannotBeOpenedIsReportedMissing) {
  Put(kFirmware, "x");
  platform::UnitRoot root(dir_.path());
  platform::PosixFileSystem posix(root);
  testing_support::FaultyFileSystem files(posix);
  // The card's file, then the gate's manifest, then the staged copy.
  files.FailNth(testing_support::FaultyFileSystem::Op::kOpenRead, 3, platform::Error::kIo);
  const Outcome out = Run({}, &files);
  EXPECT_EQ(out.status, -1);
  EXPECT_EQ(out.messages, (std::vector<std::string>{kFileMissing}));
  EXPECT_EQ(out.commands, (std::vector<int>{57, 57}));
  EXPECT_EQ(Count(out.board, "header /sd_card/system/app/w4t_trip_assistboot.bin 1"), 0);
}

// A link where the firmware should be is no firmware: the board is neither
// prepared nor sent what the link points to.
TEST_F(TripStep, AFirmwareFileThatIsALinkIsNone) {
  Put("SD_CARD/SYSTEM/App/elsewhere.bin", "x");
  fs::create_symlink(dir_.Path("SD_CARD/SYSTEM/App/elsewhere.bin"), dir_.Path(kFirmware));
  const Outcome out = Run({});
  EXPECT_TRUE(out.board.empty());
  EXPECT_TRUE(out.commands.empty());
  EXPECT_TRUE(out.messages.empty());
}

// ---------------------------------------------------------------------------
// The step itself

constexpr char16_t kFirmwarePath[] = u"\\SD_CARD\\SYSTEM\\App\\W4T_TRIP_ASSISTBOOT.bin";

// Everything the step does, in one order: the line's requests, the clock's
// sleeps, the hooks and the transfer threads.
using Journal = std::vector<std::string>;

// A line on which the board never answers (the step goes on regardless).
class RecordingPort : public CCommPort {
 public:
  explicit RecordingPort(Journal& journal) : journal_(journal) {}
  int32_t Open() override {
    journal_.push_back("open");
    return open_result;
  }
  int32_t Config(uint32_t baud) override {
    journal_.push_back("config " + std::to_string(baud));
    return 0;
  }
  void Close() override { journal_.push_back("close"); }
  int32_t Write(const uint8_t* data, uint32_t size, uint32_t) override {
    std::string name = "write";
    for (trip::Request r :
         {trip::Request::kInit, trip::Request::kReadVersion, trip::Request::kUpgradeReady}) {
      const auto frame = trip::RequestFrame(r);
      if (std::equal(data, data + size, frame.begin(), frame.end())) {
        name = r == trip::Request::kInit           ? "init"
               : r == trip::Request::kUpgradeReady ? "ready"
                                                   : "version";
      }
    }
    journal_.push_back(name);
    return static_cast<int32_t>(size);
  }
  int32_t Read(uint8_t*, uint32_t, uint32_t) override { return 0; }

  int32_t open_result = 0;

 private:
  Journal& journal_;
};

// One transfer attempt as the stand-in thread plays it, counted in the
// step's status queries (one per tick).
struct Attempt {
  bool opens = true;      // opens the reader on the firmware, as the real thread does
  int first_read = 1;     // the query from which a chunk is read each time; 0 never
  int last_read = -1;     // the last query that reads; -1 reads for ever
  uint32_t chunk = 1024;  // bytes per read
  int running = -1;       // queries answered "running"; -1 for ever
  int32_t result = trip::kTransferSent;  // the answer after them
};

// Transfer threads that run nowhere: each Start takes the next attempt of
// the script (the last one again when they run out).
class ScriptedThreads : public trip::TransferThreads {
 public:
  ScriptedThreads(CFileSource& reader, Journal& journal, std::vector<Attempt> attempts)
      : reader_(reader), journal_(journal), attempts_(std::move(attempts)) {}

  void Start() override {
    journal_.push_back("start");
    attempt_ = attempts_[std::min(queries.size(), attempts_.size() - 1)];
    queries.push_back(0);
    if (attempt_.opens) {
      EXPECT_EQ(reader_.Open(platform::ToAnsi(kFirmwarePath)), 0);
    }
  }
  int32_t Status() override {
    const int query = ++queries.back();
    if (attempt_.running >= 0 && query > attempt_.running) return attempt_.result;
    if (attempt_.first_read > 0 && query >= attempt_.first_read &&
        (attempt_.last_read < 0 || query <= attempt_.last_read)) {
      std::vector<uint8_t> buffer(attempt_.chunk);
      reader_.Read(buffer.data(), attempt_.chunk);
    }
    return trip::kTransferRunning;
  }
  void End() override {
    journal_.push_back("end");
    reader_.Close();
  }

  std::vector<int> queries;  // per attempt started

 private:
  CFileSource& reader_;
  Journal& journal_;
  const std::vector<Attempt> attempts_;
  Attempt attempt_;
};

const char* OutcomeName(trip::FirmwareOutcome outcome) {
  switch (outcome) {
    case trip::FirmwareOutcome::kSent:
      return "sent";
    case trip::FirmwareOutcome::kFileMissing:
      return "file missing";
    case trip::FirmwareOutcome::kLinkFailed:
      return "link failed";
    case trip::FirmwareOutcome::kStalled:
      return "stalled";
  }
  return "?";
}

class TripStepRun : public ::testing::Test {
 protected:
  TripStepRun() {
    clock_.on_sleep = [this](uint32_t ms) { journal_.push_back("sleep " + std::to_string(ms)); };
  }
  ~TripStepRun() override { std::fclose(quiet_); }

  // Runs the step on a firmware of `size` bytes; the journal and the
  // threads' queries tell what happened.
  void Run(uint32_t size, std::vector<Attempt> attempts) {
    disk_.WriteFile(kFirmwarePath, testing_support::PatternBytes(size));
    reader_.emplace(disk_, quiet_);
    threads_.emplace(*reader_, journal_, std::move(attempts));
    trip::FirmwareStepHooks hooks;
    hooks.board_command = [this] { journal_.push_back("57"); };
    hooks.progress = [this](uint32_t done, uint32_t total) {
      journal_.push_back("progress " + std::to_string(done) + "/" + std::to_string(total));
    };
    hooks.stalled = [this](bool last) { journal_.push_back(last ? "stalled last" : "stalled"); };
    hooks.ended = [this](trip::FirmwareOutcome outcome) {
      journal_.push_back(std::string("ended ") + OutcomeName(outcome));
    };
    trip::RunFirmwareStep(port_, *reader_, clock_, *threads_, hooks);
  }

  int Count(const std::string& entry) {
    return static_cast<int>(std::count(journal_.begin(), journal_.end(), entry));
  }
  // The entries that start with one of `prefixes`, in order.
  Journal Only(std::initializer_list<const char*> prefixes) {
    Journal out;
    for (const std::string& entry : journal_) {
      for (const char* prefix : prefixes) {
        if (entry.rfind(prefix, 0) == 0) {
          out.push_back(entry);
          break;
        }
      }
    }
    return out;
  }
  Journal Tail(size_t n) {
    return Journal(journal_.end() - static_cast<long>(std::min(n, journal_.size())),
                   journal_.end());
  }

  Journal journal_;
  testing_support::MemoryFileSystem disk_;
  std::FILE* quiet_ = std::fopen("/dev/null", "w");
  std::optional<CFileSource> reader_;
  RecordingPort port_{journal_};
  fakes::RecordingClock clock_;
  std::optional<ScriptedThreads> threads_;
};

TEST_F(TripStepRun, PreparesTheBoardThenWatchesTheTransferTickByTick) {
  for (bool port_opens : {true, false}) {
    SCOPED_TRACE(port_opens ? "port opens" : "port does not open");
    journal_.clear();
    port_.open_result = port_opens ? 0 : serial_error::kNoDevice;
    Run(3000, {{.chunk = 2000, .running = 2}});
    Journal expected = {
        "progress 0/0",  // nothing is open yet
        "open",
        "config 115200",
        "sleep 30",
        "57",
        "sleep 30",
        "init",
        "sleep 200",
        "sleep 200",
        "ready",
        "sleep 200",
        "progress 0/0",
        "start",
        "progress 2000/3000",
        "sleep 100",
        "progress 3000/3000",
        "sleep 100",
        "progress 3000/3000",
        "end",
        "ended sent",
        "57",
    };
    // A port that does not open fails the transfer, not the step.
    if (!port_opens) expected.erase(expected.begin() + 2);
    EXPECT_EQ(journal_, expected);
  }
}

// A stall is reported while its thread still runs; the board is prepared
// again and a new thread started, with the progress cleared meanwhile.
TEST_F(TripStepRun, AStalledAttemptIsReportedEndedAndStartedAgain) {
  Run(3000, {{.first_read = 0}, {.chunk = 3000, .running = 2}});
  EXPECT_EQ(threads_->queries, (std::vector<int>{20, 3}));
  const auto stall = std::find(journal_.begin(), journal_.end(), "stalled");
  ASSERT_NE(stall, journal_.end());
  EXPECT_EQ(*(stall - 1), "progress 0/3000");
  EXPECT_EQ(Journal(stall, stall + 13),
            (Journal{"stalled", "end", "57", "sleep 30", "init", "sleep 200", "sleep 200", "ready",
                     "sleep 200", "progress 0/0", "start", "sleep 100", "progress 3000/3000"}));
  EXPECT_EQ(Tail(3), (Journal{"end", "ended sent", "57"}));
  EXPECT_EQ(
      Only({"stalled", "ended", "start", "end", "57", "open"}),
      (Journal{"open", "57", "start", "stalled", "end", "57", "start", "end", "ended sent", "57"}));
}

TEST_F(TripStepRun, TheThirdStallEndsTheStep) {
  Run(3000, {{.first_read = 0}});
  EXPECT_EQ(threads_->queries, (std::vector<int>{20, 20, 20}));
  EXPECT_EQ(Only({"stalled", "ended", "start", "end", "57"}),
            (Journal{"57", "start", "stalled", "end", "57", "start", "stalled", "end", "57",
                     "start", "stalled last", "end", "ended stalled", "57"}));
  // The last stall leaves before its tick's sleep.
  EXPECT_EQ(Count("sleep 100"), 20 + 20 + 19);
  EXPECT_EQ(Tail(6), (Journal{"sleep 100", "progress 0/3000", "stalled last", "end",
                              "ended stalled", "57"}));
  EXPECT_EQ(Count("close"), 0);
}

// The first chunk must be read by the 20th tick, the whole file (its reader
// at 100 %, which it reaches on the read after the last byte) by the 70th,
// or for a file that needs longer on the line by its time there at 10 bits a
// byte and half as much again: 342 ticks for 256 KiB (22.8 s on the line),
// while 50 KiB keeps the 70. A transfer with the file read is left to finish
// however long it takes.
TEST_F(TripStepRun, TickLimits) {
  constexpr uint32_t k256KiB = 256 * 1024;
  constexpr uint32_t kLineRate = 115200 / 10 / 10;  // bytes a tick
  const struct {
    const char* name;
    uint32_t size;
    Attempt attempt;
    int queries;  // of the first attempt
    bool stalled;
  } cases[] = {
      {"first chunk at the 20th tick",
       1000,
       {.first_read = 20, .chunk = 1000, .running = 25},
       26,
       false},
      {"first chunk at the 21st tick",
       1000,
       {.first_read = 21, .chunk = 1000, .running = 25},
       20,
       true},
      {"whole file at the 70th tick", 69 * 100, {.chunk = 100, .running = 80}, 81, false},
      {"whole file at the 71st tick", 70 * 100, {.chunk = 100, .running = 80}, 70, true},
      {"file read, the thread runs on", 100, {.chunk = 100, .running = 300}, 301, false},
      {"256 KiB at the line's rate", k256KiB, {.chunk = kLineRate, .running = 240}, 241, false},
      {"256 KiB, whole file at the 342nd tick",
       k256KiB,
       {.chunk = 769, .running = 350},
       351,
       false},
      {"256 KiB, stops moving part-way",
       k256KiB,
       {.last_read = 100, .chunk = kLineRate},
       342,
       true},
      {"50 KiB, stops moving part-way", 50 * 1024, {.last_read = 20, .chunk = kLineRate}, 70, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    journal_.clear();
    Run(c.size, {c.attempt, {.chunk = c.size, .running = 2}});
    ASSERT_FALSE(threads_->queries.empty());
    EXPECT_EQ(threads_->queries.front(), c.queries);
    EXPECT_EQ(Count("stalled"), c.stalled ? 1 : 0);
    EXPECT_EQ(Tail(2), (Journal{"ended sent", "57"}));
  }
}

// Only a sent file shows its final progress; every result but "sent" and
// "file missing" is a failed link.
TEST_F(TripStepRun, OutcomeOfTheThreadsResult) {
  const struct {
    int32_t result;
    bool opens;
    Journal tail;
  } cases[] = {
      {trip::kTransferSent, true, {"progress 500/500", "end", "ended sent", "57"}},
      {trip::kTransferFileMissing, false, {"sleep 100", "end", "ended file missing", "57"}},
      {-200, true, {"sleep 100", "end", "ended link failed", "57"}},
      {-302, true, {"sleep 100", "end", "ended link failed", "57"}},
      {serial_error::kStopped, true, {"sleep 100", "end", "ended link failed", "57"}},
      {serial_error::kNoDevice, true, {"sleep 100", "end", "ended link failed", "57"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.result);
    journal_.clear();
    Run(500, {{.opens = c.opens, .chunk = 500, .running = 3, .result = c.result}});
    EXPECT_EQ(Tail(4), c.tail);
    EXPECT_EQ(Count("start"), 1);
    EXPECT_EQ(Count("end"), 1);
  }
}

// One attempt of the transfer thread, on the memory file system. The line
// fails at the first wait for the board, which shows what the sender was
// handed and that its result comes back unchanged.
TEST(TripStepSendFile, OpensTheFirmwareTwiceAndClosesItAgain) {
  using testing_support::FaultyFileSystem;
  using Op = FaultyFileSystem::Op;
  struct Fault {
    Op op;
    int nth;
    platform::Error error;
  };
  const struct {
    const char* name;
    bool present;
    std::optional<Fault> fault;
    int32_t result;
  } cases[] = {
      {"sent as far as the line goes", true, std::nullopt, serial_error::kRead},
      {"missing", false, std::nullopt, trip::kTransferFileMissing},
      {"its size cannot be taken", true, Fault{Op::kSize, 1, platform::Error::kIo},
       trip::kTransferFileMissing},
      {"gone when the reader opens it", true, Fault{Op::kOpenRead, 2, platform::Error::kNotFound},
       trip::kTransferFileMissing},
      {"the reader cannot take its size", true, Fault{Op::kSize, 2, platform::Error::kIo},
       trip::kTransferFileMissing},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::MemoryFileSystem disk;
    if (c.present) disk.WriteFile(kFirmwarePath, testing_support::PatternBytes(3000));
    FaultyFileSystem files(disk);
    if (c.fault) files.FailNth(c.fault->op, c.fault->nth, c.fault->error);
    std::FILE* quiet = std::fopen("/dev/null", "w");
    CFileSource reader(files, quiet);
    std::unique_ptr<platform::File> file;
    uint32_t size = 0;

    // What the line sees while the sender waits.
    struct FailingLine : CCommPort {
      int32_t Open() override { return 0; }
      int32_t Config(uint32_t) override { return 0; }
      void Close() override {}
      int32_t Write(const uint8_t*, uint32_t size, uint32_t) override {
        return static_cast<int32_t>(size);
      }
      int32_t Read(uint8_t*, uint32_t, uint32_t) override {
        if (reads++ == 0) on_first_read();
        return serial_error::kRead;
      }
      std::function<void()> on_first_read;
      int reads = 0;
    } line;
    bool held = false;
    line.on_first_read = [&] { held = file != nullptr && reader.IsOpen() && size == 3000; };
    CYmodemSender sender(&line);

    EXPECT_EQ(
        trip::SendFirmwareFile(files, kFirmwarePath, kFirmwarePath, &file, &size, reader, sender),
        c.result);
    EXPECT_EQ(line.reads > 0, c.result == serial_error::kRead);
    if (line.reads > 0) {
      EXPECT_TRUE(held) << "the file, its size and the reader, while it sends";
    }
    EXPECT_EQ(file, nullptr);
    EXPECT_FALSE(reader.IsOpen());
    std::fclose(quiet);
  }
}

}  // namespace
