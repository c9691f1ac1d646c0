// Whole runs of the built tool with the simulated TRIP board on the unit's
// COM3: every outcome of the probe as the upgrade meets it, the firmware
// arriving byte for byte, a board that never takes the file, large firmware
// over a clean line at the unit's rate, and a transfer over a line with bit
// errors.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/json_line.h"
#include "tests/support/pattern_bytes.h"
#include "tests/support/unit_fixture.h"
#include "tools/sim_process.h"

namespace {

using sim::SimLogEvents;
using sim::SimProcess;
using testing_support::JsonLine;
using testing_support::RunResult;
using testing_support::UnitFixture;

// The shipped tool on the real clock: the transfer's supervision counts its
// ticks against the time the bytes really take on the line.
const testing_support::RunOptions kOnTheLine = testing_support::ShippedTool();

constexpr char kTripOlder[] = "TRIP 펌웨어가 이전 버젼입니다.\n다운그레이드 하시겠습니까?";
constexpr char kWrongTrip[] =
    "제품에 해당하는\nTRIP펌웨어가 아닙니다.\nTRIP펌웨어를 확인해 주십시오.";
constexpr char kNotConnected1[] = "TRIP 보드 연결를 확인해주세요.(1)";
constexpr char kRetry[] = "TRIP 펌웨어 업그레이드를 재시도합니다";
constexpr char kFailed[] = "TRIP 펌웨어 업그레이드가 실패하였습니다";
constexpr char kCompleted[] = "업그레이드가 완료되었습니다.\n단말기를 재부팅합니다.";

constexpr char kFirmwarePath[] = "SD_CARD/SYSTEM/App/W4T_TRIP_ASSISTBOOT.bin";
constexpr char kStoredName[] = "w4t_trip_assistboot.bin";
// The package's TRIP firmware is for model RA2T10 (vehicle type 6), version 150.
constexpr char kPackage[] = "VD4|2.0|b1|o1|a1|X|RA2T10|150";
constexpr char kInstalled[] = "VD4|1.0|b1|o1|a1|X|RA2T10|100";

constexpr char kYes[] = "key 138; key 139";
constexpr char kNo[] = "key 139";
constexpr char kTap[] = "tap 1 1";

// A unit whose package holds TRIP firmware and one application, with the CRC
// gate switched off, and a folder beside the unit for the board's files.
class TripUnit {
 public:
  TripUnit(const char* package, const char* installed, size_t firmware_size = 20000)
      : unit_(Options()), firmware_(testing_support::PatternBytes(firmware_size)) {
    unit_.WriteFile("SD_CARD/SYSTEM/version_VD4.ini", package);
    unit_.WriteFile("NAND_FLASH/App/version_VD4.ini", installed);
    unit_.WriteFile("SD_CARD/SYSTEM/App/Main.exe", "main program");
    unit_.WriteFile(kFirmwarePath, firmware_);
    unit_.AddMarker("SD_CARD/SYSTEM/체크하지마");
    unit_.WriteFile("dev/DSK1", "1073741824");
    unit_.MakeFolder("../board");
  }

  UnitFixture& unit() { return unit_; }
  const std::string& firmware() const { return firmware_; }
  std::string Beside(const std::string& name) const { return unit_.root() + "/../" + name; }
  std::string BoardLog() const { return Beside("board.log"); }
  std::string Stored() const { return unit_.ReadFile("../board/" + std::string(kStoredName)); }
  bool HasStored() const { return unit_.Exists("../board/" + std::string(kStoredName)); }
  std::vector<std::string> BoardEvents() const { return SimLogEvents(BoardLog()); }
  // The board's requests, in order, without their "request " word.
  std::vector<std::string> Requests() const {
    std::vector<std::string> out;
    for (const std::string& e : BoardEvents()) {
      if (e.rfind("request ", 0) == 0) out.push_back(e.substr(8));
    }
    return out;
  }

  // The simulated board on the unit's COM3 (or on `device`).
  std::vector<std::string> BoardArgs(std::vector<std::string> behaviour) const {
    behaviour.insert(behaviour.end(), {"--store", Beside("board"), "--log", BoardLog()});
    return behaviour;
  }

 private:
  static UnitFixture::Options Options() {
    UnitFixture::Options options;
    options.launcher = UnitFixture::Launcher::kExecutable;
    return options;
  }

  UnitFixture unit_;
  const std::string firmware_;
};

int TripCommands(const RunResult& run) {
  return static_cast<int>(std::count_if(run.packets.begin(), run.packets.end(),
                                        [](const auto& p) { return p[0] == 57; }));
}

struct ProbeCase {
  const char* name;
  const char* package;
  std::vector<std::string> board;  // tripsim's behaviour
  std::vector<std::string> markers;
  std::string script;
  std::vector<std::string> messages;
  std::vector<std::string> requests;
  bool sent;
  const char* how;
};

void PrintTo(const ProbeCase& c, std::ostream* os) {
  *os << c.name;
}

const std::vector<std::string> kProbeOnly = {"version"};
const std::vector<std::string> kProbeAndStep = {"version", "init", "upgrade-ready"};
const std::vector<std::string> kStepOnly = {"init", "upgrade-ready"};

class RunTripProbe : public ::testing::TestWithParam<ProbeCase> {};

TEST_P(RunTripProbe, DecidesTheFirmwareStep) {
  const ProbeCase& c = GetParam();
  TripUnit trip(c.package, kInstalled);
  for (const std::string& m : c.markers) trip.unit().AddMarker("SD_CARD/SYSTEM/" + m);
  std::vector<std::string> behaviour = c.board;
  behaviour.push_back(trip.unit().Path("dev/COM3"));
  SimProcess board;
  ASSERT_TRUE(board.Start(TRIPSIM_BINARY, trip.BoardArgs(behaviour))) << board.error();

  const RunResult run = trip.unit().Run(c.script, kOnTheLine);
  SCOPED_TRACE(run.Describe());
  EXPECT_EQ(run.MessageTexts(), c.messages);
  EXPECT_EQ(trip.Requests(), c.requests);
  EXPECT_EQ(run.how, c.how);
  EXPECT_EQ(trip.HasStored(), c.sent);
  if (c.sent) {
    EXPECT_EQ(trip.Stored(), trip.firmware());
  }
  EXPECT_EQ(TripCommands(run), c.sent ? 2 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, RunTripProbe,
    ::testing::Values(ProbeCase{"Newer",
                                kPackage,
                                {"--type", "6", "--firmware", "1.4.0"},
                                {},
                                kTap,
                                {kCompleted},
                                kProbeAndStep,
                                true,
                                "reboot"},
                      ProbeCase{"Same",
                                kPackage,
                                {"--type", "6", "--firmware", "1.5.0"},
                                {},
                                kTap,
                                {kCompleted},
                                kProbeAndStep,
                                true,
                                "reboot"},
                      ProbeCase{"OlderYes",
                                kPackage,
                                {"--type", "6", "--firmware", "1.6.0"},
                                {},
                                std::string(kYes) + "\n" + kTap,
                                {kTripOlder, kCompleted},
                                kProbeAndStep,
                                true,
                                "reboot"},
                      ProbeCase{"OlderNo",
                                kPackage,
                                {"--type", "6", "--firmware", "1.6.0"},
                                {},
                                std::string(kNo) + "\n" + kTap,
                                {kTripOlder, kCompleted},
                                kProbeOnly,
                                false,
                                "reboot"},
                      // Another model is sent when the unit's own model matches the package's.
                      ProbeCase{"OtherModelMatching",
                                kPackage,
                                {"--type", "1", "--firmware", "1.4.0"},
                                {},
                                kTap,
                                {kCompleted},
                                kProbeAndStep,
                                true,
                                "reboot"},
                      // A crossed product tag takes the package without knowing the model.
                      ProbeCase{"OtherModelUnmatched",
                                "VD4UP|2.0|b1|o1|a1|X|RA2T10|150",
                                {"--type", "1", "--firmware", "1.4.0"},
                                {},
                                kTap,
                                {kWrongTrip},
                                kProbeOnly,
                                false,
                                "cancel"},
                      // The board hears the request but says nothing.
                      ProbeCase{"Absent",
                                kPackage,
                                {"--absent"},
                                {},
                                kTap,
                                {kNotConnected1, kCompleted},
                                kProbeOnly,
                                false,
                                "reboot"},
                      ProbeCase{"SkipMarker",
                                kPackage,
                                {"--type", "6", "--firmware", "1.4.0"},
                                {"트립체크하지마"},
                                kTap,
                                {kCompleted},
                                {},
                                false,
                                "reboot"},
                      ProbeCase{"ForceMarker",
                                kPackage,
                                {"--type", "6", "--firmware", "1.6.0"},
                                {"업그레이드"},
                                kTap,
                                {kCompleted},
                                kStepOnly,
                                true,
                                "reboot"}),
    [](const auto& info) { return std::string(info.param.name); });

// A board that never asks for the file: three attempts, each given up at its
// 20th tick, then the upgrade goes on.
TEST(RunTripStep, ABoardThatNeverAnswersIsTriedThreeTimes) {
  TripUnit trip(kPackage, kInstalled);
  trip.unit().AddMarker("SD_CARD/SYSTEM/업그레이드");
  SimProcess board;
  ASSERT_TRUE(
      board.Start(TRIPSIM_BINARY, trip.BoardArgs({"--absent", trip.unit().Path("dev/COM3")})))
      << board.error();

  const RunResult run = trip.unit().Run("tap 1 1\ntap 1 1\ntap 1 1\ntap 1 1\n", kOnTheLine);
  SCOPED_TRACE(run.Describe());
  EXPECT_EQ(run.MessageTexts(), (std::vector<std::string>{kRetry, kRetry, kFailed, kCompleted}));
  EXPECT_EQ(TripCommands(run), 4);
  EXPECT_EQ(run.how, "reboot");
  const auto transfers = run.Named("trip-transfer");
  ASSERT_EQ(transfers.size(), 1u);
  EXPECT_EQ(transfers[0].Str("result"), "stalled");
  EXPECT_EQ(transfers[0].Int("attempts"), 3);
  const auto ends = run.Named("end");
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_EQ(ends[0].Str("outcome"), "upgraded-with-failures");
  EXPECT_EQ(ends[0].Str("reason"), "trip");
  // Each attempt lasts its 20 ticks of 100 ms at least.
  const auto messages = run.Named("message");
  ASSERT_GE(messages.size(), 3u);
  EXPECT_GE(messages[1].T() - messages[0].T(), 2000);
  EXPECT_GE(messages[2].T() - messages[1].T(), 2000);
}

// Firmware that needs longer on a clean line at the unit's rate than the
// step's shortest whole-file limit (7 s) is left to arrive in one attempt.
class RunTripSize : public ::testing::TestWithParam<size_t> {};

TEST_P(RunTripSize, LargeFirmwareArrivesInOneAttempt) {
  const size_t size = GetParam();
  TripUnit trip(kPackage, kInstalled, size);
  const std::string far_end = trip.Beside("board-end");
  SimProcess line, board;
  ASSERT_TRUE(
      line.Start(LINESIM_BINARY, {"--baud", "115200", trip.unit().Path("dev/COM3"), far_end}))
      << line.error();
  ASSERT_TRUE(board.Start(
      TRIPSIM_BINARY, trip.BoardArgs({"--type", "6", "--firmware", "1.4.0", "--device", far_end})))
      << board.error();

  // Twice the file's time on the line, and 20 s for the rest of the run.
  testing_support::RunOptions options = kOnTheLine;
  options.timeout = std::chrono::milliseconds(20000 + size * 10 * 1000 / 115200 * 2);
  // A box for each message a restarted transfer would bring.
  const RunResult run = trip.unit().Run("tap 1 1\ntap 1 1\ntap 1 1\ntap 1 1\n", options);
  SCOPED_TRACE(run.Describe());
  const std::string stored = trip.Stored();
  EXPECT_EQ(stored.size(), size);
  EXPECT_TRUE(stored == trip.firmware()) << "the stored firmware differs";
  EXPECT_EQ(run.MessageTexts(), (std::vector<std::string>{kCompleted}));
  EXPECT_EQ(trip.Requests(), kProbeAndStep);
  EXPECT_EQ(run.how, "reboot");
  const auto transfers = run.Named("trip-transfer");
  ASSERT_EQ(transfers.size(), 1u);
  EXPECT_EQ(transfers[0].Str("result"), "sent");
  EXPECT_EQ(transfers[0].Int("attempts"), 1);
  // Standard output is no terminal here: the reader's progress gets a line
  // of its own at each new tenth, in order.
  std::vector<int> tenths;
  for (size_t at = run.out.find("status 115:"); at != std::string::npos;) {
    const size_t end = run.out.find('\n', at);
    if (end == std::string::npos) break;
    at = end + 1;
    const std::string line = run.out.substr(at, run.out.find('\n', at) - at);
    const size_t dash = line.find(" bytes of " + std::to_string(size) + " - ");
    if (dash == std::string::npos) break;
    tenths.push_back(std::stoi(line.substr(line.rfind(' ', line.size() - 2))) / 10);
  }
  EXPECT_EQ(tenths, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
}

INSTANTIATE_TEST_SUITE_P(Sizes, RunTripSize, ::testing::Values(64 * 1024, 256 * 1024),
                         [](const auto& info) {
                           return std::to_string(info.param / 1024) + "KiB";
                         });

// The cable at the unit's rate with bit errors both ways: corrupted frames
// are refused and sent again, corrupted answers make the tool send again, and
// the firmware arrives intact. (Lost bytes are another matter: an answer that
// never comes ends the transfer after 1000 ms, by design.)
TEST(RunTripNoise, FirmwareArrivesIntactOverANoisyLine) {
  TripUnit trip(kPackage, kInstalled);
  // The version reply could be garbled on this line: the force marker skips it.
  trip.unit().AddMarker("SD_CARD/SYSTEM/업그레이드");
  const std::string far_end = trip.Beside("board-end");
  SimProcess line, board;
  ASSERT_TRUE(line.Start(LINESIM_BINARY, {"--baud", "115200", "--bit-errors", "0.0003", "--stream",
                                          "7", trip.unit().Path("dev/COM3"), far_end}))
      << line.error();
  ASSERT_TRUE(board.Start(TRIPSIM_BINARY, trip.BoardArgs({"--device", far_end}))) << board.error();

  testing_support::RunOptions options = kOnTheLine;
  options.timeout = std::chrono::milliseconds(60000);
  const RunResult run = trip.unit().Run("tap 1 1\ntap 1 1\ntap 1 1\ntap 1 1\n", options);
  SCOPED_TRACE(run.Describe());
  EXPECT_EQ(trip.Stored(), trip.firmware());
  EXPECT_EQ(run.how, "reboot");
  const auto events = trip.BoardEvents();
  const bool resent = std::any_of(events.begin(), events.end(), [](const std::string& e) {
    return e.rfind("block", 0) == 0 && e.find(" ok") == std::string::npos;
  });
  EXPECT_TRUE(resent) << "the line corrupted nothing; raise the error rates";
}

}  // namespace
