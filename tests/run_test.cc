// Whole runs of the built tool on temporary unit roots, and the reader of the
// run log those tests rely on.

#include <fcntl.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "tests/support/damaged_text.h"
#include "tests/support/json_line.h"
#include "tests/support/pack_run.h"
#include "tests/support/temp_folder.h"
#include "tests/support/unit_fixture.h"

namespace {

using testing_support::JsonLine;
using testing_support::Packet;
using testing_support::RunOptions;
using testing_support::RunResult;
using testing_support::ShippedTool;
using testing_support::UnitFixture;

// The refusal texts are compared whole with the "text" field of the logged message, so the line
// breaks count as much as the words. A change of wording in the tool has to be repeated here.
const char kNoPackage[] = "업그레이드 파일이 없습니다.\n업그레이드를 취소합니다.";
const char kNoVersion[] = "업그레이드 버전정보가 없습니다.\n업그레이드를 취소합니다.";
const char kLauncherFailed[] =
    "런쳐 실행을 실패하였습니다.\n업그레이드 파일을 확인하고\n다시 업그레이드를 하십시오.";

// Each packet is three bytes on the device, and 56 is 0x38. This pair therefore stands in the
// device file as 38 01 00 38 00 00, six bytes in all.
const std::vector<Packet> kBracketPackets = {{56, 1, 0}, {56, 0, 0}};

// Changes only the launcher and leaves the fixture's other options at their defaults. Tests that
// also vary the board device or the files start from this and alter the copy they get.
UnitFixture::Options WithLauncher() {
  UnitFixture::Options options;
  options.launcher = UnitFixture::Launcher::kExecutable;
  return options;
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Gives -1 when stat fails, so a check against 0 asks for two things at once: the file is still
// there and nothing was written to it.
off_t FileSize(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// The time of the last status event before index `before`.
int64_t LastStatusTimeBefore(const RunResult& run, int before) {
  // Stays -1 when no status comes before the index, including when `before` is zero or negative.
  // Log times start at 0, so the caller can tell -1 from a real time.
  int64_t t = -1;
  // Each status overwrites the one before, so the latest wins. With statuses at 0, 40 and 90 ms
  // ahead of the index, the result is 90.
  for (int i = 0; i < before; ++i) {
    if (run.events[i].Event() == "status") t = run.events[i].T();
  }
  return t;
}

// A run that refuses the package with `message` (a box of kind 0 that closes
// by its 1.5 s timeout unless `answered`) and returns to the launcher: the
// launcher starts, the dialog ends about three seconds later, the board sees
// 56/1 before the dialog and 56/0 after it, and the process exits 0.
void ExpectRefusedAndCancelled(const RunResult& run, const UnitFixture& unit,
                               const std::string& message, bool answered = false) {
  // The caller may be any of several tests, so the description of the run is attached to each
  // failure reported from here on.
  SCOPED_TRACE(run.Describe());
  EXPECT_TRUE(run.log_errors.empty());
  EXPECT_EQ(run.how, "cancel");
  EXPECT_TRUE(run.Exited(0));

  const auto messages = run.Named("message");
  // An assertion rather than an expectation, because the first element is read next. It leaves
  // only this helper: the calling test goes on with its own checks afterwards.
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].Str("text"), message);
  EXPECT_EQ(messages[0].Int("kind"), 0);
  EXPECT_EQ(messages[0].Int("timeout"), 1500);
  EXPECT_EQ(messages[0].Int("result"), 1);
  const int message_at = run.IndexOf("message");
  // The last status before the box serves as its opening time. The message event already carries
  // the box's result, so its own time is that of closing, and the difference is how long the box
  // stayed up.
  const int64_t opened_after = LastStatusTimeBefore(run, message_at);
  ASSERT_GE(opened_after, 0) << "no status line before the message";
  if (answered) {
    // The cap at 1500 keeps a generous slack on a slow machine from swallowing the timeout: a box
    // that ran its full 1500 ms fails here whatever Slack returns.
    EXPECT_LT(messages[0].T() - opened_after, std::min<int64_t>(run.Slack(1000), 1500))
        << "the answer should close the box at once, well before its timeout";
  } else {
    EXPECT_GE(messages[0].T() - opened_after, 1500) << "the box should stay for its timeout";
  }

  const auto launchers = run.Named("launcher");
  ASSERT_EQ(launchers.size(), 1u);
  EXPECT_TRUE(launchers[0].Bool("ok"));
  const int launcher_at = run.IndexOf("launcher");
  EXPECT_GT(launcher_at, message_at);
  // The log only tells what the tool believes it started. The fixture's own count confirms that
  // the script really ran, and ran once.
  EXPECT_EQ(unit.LauncherRuns(), 1) << "the launcher script did not run";

  // The bracket is checked from both sides: the bytes that reached the device here, and the tool's
  // own board events with their "sent" flags below.
  EXPECT_EQ(run.packets, kBracketPackets);
  EXPECT_EQ(run.board_error, "");
  const auto boards = run.Named("board");
  ASSERT_EQ(boards.size(), 2u);
  EXPECT_EQ(boards[0].Int("code"), 56);
  EXPECT_EQ(boards[0].Int("arg"), 1);
  EXPECT_TRUE(boards[0].Bool("sent"));
  EXPECT_EQ(boards[1].Int("code"), 56);
  EXPECT_EQ(boards[1].Int("arg"), 0);
  EXPECT_TRUE(boards[1].Bool("sent"));
  const int open_at = run.IndexOf("board");
  // The search resumes one past the opening command, otherwise it would find the same event again.
  // Together the comparisons fix the order: board 56/1, message, launcher, board 56/0.
  const int close_at = run.IndexOf("board", open_at + 1);
  EXPECT_LT(open_at, message_at);
  EXPECT_GT(close_at, launcher_at);
  // Measured from the launcher's start to the closing board command. The nominal wait is 3000 ms;
  // 100 ms of earliness is tolerated, and the upper bound grows with the slack.
  const int64_t wait = boards[1].T() - launchers[0].T();
  EXPECT_GE(wait, 2900);
  EXPECT_LE(wait, 3000 + run.Slack(1000));

  ASSERT_FALSE(run.events.empty());
  // Both checks are needed: the first makes "end" the final event, the second rules out another
  // one earlier in the log.
  EXPECT_EQ(run.events.back().Event(), "end");
  EXPECT_EQ(run.Count("end"), 1);
}

// ---- The package is missing ----
// One run shared by the checks below.

class RunMissingPackage : public ::testing::Test {
 protected:
  // Runs once for the whole suite, so the several seconds of waiting in a refused run are paid
  // once. The tests below only read the result and must not change the unit, since they share it.
  static void SetUpTestSuite() {
    unit_ = new UnitFixture(WithLauncher());
    // The shipped tool: this run holds the log's contract and the timings.
    run_ = new RunResult(unit_->Run("", ShippedTool()));
  }
  // If the shared setup stops before the run is stored, the pointer is still null. Failing here
  // keeps the test bodies, which dereference it at once, from running.
  void SetUp() override { ASSERT_NE(run_, nullptr) << "the shared run did not take place"; }
  static void TearDownTestSuite() {
    delete run_;
    delete unit_;
    // Cleared after deletion so that a repeated suite in the same process starts from null and the
    // check in SetUp keeps its meaning.
    run_ = nullptr;
    unit_ = nullptr;
  }
  // Static because GoogleTest builds a new fixture object for each test, while the unit and its
  // run have to outlive them all.
  static UnitFixture* unit_;
  static RunResult* run_;
};

UnitFixture* RunMissingPackage::unit_ = nullptr;
RunResult* RunMissingPackage::run_ = nullptr;

TEST_F(RunMissingPackage, RefusesWithTheNoPackageMessageAndReturnsToTheLauncher) {
  ExpectRefusedAndCancelled(*run_, *unit_, kNoPackage);
}

TEST_F(RunMissingPackage, LogStartsWithTheRootAndTheBoardBracket) {
  const RunResult& run = *run_;
  SCOPED_TRACE(run.Describe());
  ASSERT_GE(run.events.size(), 3u);
  EXPECT_EQ(run.events[0].Event(), "start");
  EXPECT_EQ(run.events[0].Int("schema"), 1);
  EXPECT_EQ(run.events[0].Str("root"), unit_->root());
  EXPECT_EQ(run.events[0].T(), 0);
  EXPECT_EQ(run.events[1].Event(), "history");
  EXPECT_EQ(run.events[1].Str("file"), "\\_Temp\\runs\\000001.log");
  EXPECT_EQ(run.events[2].Event(), "board");
  for (size_t i = 1; i < run.events.size(); ++i) {
    EXPECT_GE(run.events[i].T(), run.events[i - 1].T()) << "log times go back at line " << i + 1;
  }
}

TEST_F(RunMissingPackage, ClosesTheOtherApplicationsBeforeLookingAtThePackage) {
  const RunResult& run = *run_;
  SCOPED_TRACE(run.Describe());
  const auto statuses = run.Named("status");
  ASSERT_GE(statuses.size(), 4u);
  // The expected progress steps, out of a total of 10. Only the first four statuses are held to
  // them; later ones are allowed and not looked at.
  const int64_t done[] = {0, 5, 7, 10};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(statuses[i].Int("code"), 113);
    EXPECT_EQ(statuses[i].Int("done"), done[i]);
    EXPECT_EQ(statuses[i].Int("total"), 10);
  }
  const int message_at = run.IndexOf("message");
  int fourth_status = -1;
  // Finds the position of the fourth status among all events. `seen` rises only on a status,
  // because the left side of && is tested first, and the loop stops once it reaches 4. The count
  // asserted above guarantees that the position is found.
  for (int i = 0, seen = 0; i < static_cast<int>(run.events.size()) && seen < 4; ++i) {
    if (run.events[i].Event() == "status" && ++seen == 4) fourth_status = i;
  }
  EXPECT_LT(fourth_status, message_at);

  const auto closes = run.Named("window-close");
  ASSERT_EQ(closes.size(), 1u);
  EXPECT_EQ(closes[0].Str("title"), "QUILLVIEW");
  // Asks only that the field is a boolean, not which one: what matters here is that the attempt
  // was made and logged.
  EXPECT_TRUE(closes[0].IsBool("found"));
  const auto broadcasts = run.Named("broadcast");
  ASSERT_EQ(broadcasts.size(), 1u);
  // The log holds plain JSON integers, which have no hexadecimal form, so this value appears there
  // as 1287.
  EXPECT_EQ(broadcasts[0].Int("message"), 0x507);
  EXPECT_LT(run.IndexOf("window-close"), message_at);
  EXPECT_LT(run.IndexOf("broadcast"), message_at);
}

TEST_F(RunMissingPackage, LeavesTheUnitAsItWas) {
  EXPECT_TRUE(unit_->Exists("NAND_FLASH/App/Main.exe"));
  EXPECT_TRUE(unit_->Exists("SD_CARD/SYSTEM"));
  EXPECT_FALSE(unit_->Exists("SD_CARD/SYSTEM/nk.bin"));
  // Two board packets of three bytes each: the opening and the closing command, and nothing
  // besides.
  EXPECT_EQ(FileSize(unit_->Path("dev/GDS1")), 6);
}

// ---- A package without its version manifest ----
// Any one of the boot image, the OS image or the App folder makes a package;
// version_VD4.ini is left out.

struct PackagePart {
  // Becomes the last part of the test's name, so it has to be made of letters, digits or
  // underscores and differ between the parts.
  const char* name;
  const char* path;
  // True when `path` names a folder. The test then puts a file inside it, since the fixture writes
  // files and creates the folder on the way.
  bool folder;
};

class RunPackageWithoutVersion : public ::testing::TestWithParam<PackagePart> {};

TEST_P(RunPackageWithoutVersion, IsRefusedForWantOfAVersion) {
  const PackagePart part = GetParam();
  const std::string content(4096, '\x5a');
  // For the App folder this gives "SD_CARD/SYSTEM/App/Main.exe"; for the two images the path is
  // used as it stands.
  const std::string file = part.folder ? std::string(part.path) + "/Main.exe" : part.path;
  UnitFixture unit(WithLauncher());
  unit.WriteFile(file, content);
  const RunResult run = unit.Run("");
  ExpectRefusedAndCancelled(run, unit, kNoVersion);
  // A refusal must not consume or alter the package, so the same 4096 bytes have to be there after
  // the run.
  EXPECT_EQ(unit.ReadFile(file), content) << "the package was changed";
  EXPECT_TRUE(unit.Exists("NAND_FLASH/App/Main.exe"));
}

INSTANTIATE_TEST_SUITE_P(
    RunPackagePart, RunPackageWithoutVersion,
    ::testing::Values(PackagePart{"OsImage", "SD_CARD/SYSTEM/nk.bin", false},
                      PackagePart{"BootImage", "SD_CARD/SYSTEM/Ostrane_Boot.bin", false},
                      PackagePart{"AppFolder", "SD_CARD/SYSTEM/App", true}),
    [](const ::testing::TestParamInfo<PackagePart>& info) { return std::string(info.param.name); });

// ---- Unit names in another case ----

TEST(RunUnitNames, FindsThePackageLauncherAndBoardDeviceInAnyCase) {
  UnitFixture::Options options;
  // Without this the fixture would provide dev/GDS1 itself, and the tool could find the device
  // under its usual name. The launcher is left out of the options for the same reason and added
  // below in capitals.
  options.board_device = false;
  UnitFixture unit(options);
  // The folder in its usual case has to go before the lower-case one is written, so that only a
  // lookup that ignores case can reach the package.
  unit.Remove("SD_CARD");
  unit.WriteFile("sd_card/System/NK.BIN", "os");
  unit.AddLauncher(/*executable=*/true, "NAND_FLASH/App/MAIN.EXE");
  unit.WriteFile("dev/gds1", "");
  const RunResult run = unit.Run("");

  SCOPED_TRACE(run.Describe());
  EXPECT_EQ(run.how, "cancel");
  EXPECT_TRUE(run.Exited(0));
  const auto messages = run.Named("message");
  ASSERT_EQ(messages.size(), 1u);
  // The no-version text is the proof that the package was found: had nk.bin been overlooked, the
  // no-package text would have come instead.
  EXPECT_EQ(messages[0].Str("text"), kNoVersion);
  const auto launchers = run.Named("launcher");
  ASSERT_EQ(launchers.size(), 1u);
  EXPECT_TRUE(launchers[0].Bool("ok"));
  EXPECT_EQ(unit.LauncherRuns(), 1);
  for (const JsonLine& board : run.Named("board")) EXPECT_TRUE(board.Bool("sent"));
  // The length is given because the bytes include zeros; built from the literal alone, the string
  // would end after the first two bytes.
  EXPECT_EQ(unit.ReadFile("dev/gds1"), std::string("\x38\x01\x00\x38\x00\x00", 6));
  // Opening the device under its usual name could have created a second file beside the lower-case
  // one. There must be none.
  EXPECT_FALSE(unit.Exists("dev/GDS1"));
}

// ---- Script answers ----

TEST(RunScript, TapClosesTheFirstMessageAtOnce) {
  UnitFixture unit(WithLauncher());
  // One scripted tap is enough: the box closes on it instead of waiting 1.5 s, while the
  // three-second wait after the launcher stays as it is.
  const RunResult run = unit.Run("tap 10 10\n", ShippedTool());
  ExpectRefusedAndCancelled(run, unit, kNoPackage, /*answered=*/true);
}

// ---- Another copy already runs ----

// A pictures folder holds one run: the pictures an earlier run left are
// removed first, and nothing else that is there, refirm-screens' unnumbered
// pictures included.
TEST(RunScreens, PicturesFolderHoldsOneRun) {
  UnitFixture unit(WithLauncher());
  const testing_support::TempFolder base("run-screens");
  const std::filesystem::path dir = base.Path("pictures");
  std::filesystem::create_directories(dir / "951-message.png");  // a folder
  const std::vector<std::string> earlier = {
      "950-message.png",          "0042-closing.png",
      "123-status-104.png",       "999-status-108-off.png",
      "1000-closing-111.png",     "007-message-03-older-version-no.png",
      "004-message-unlisted.png", "031-message-26-progress-query-missing.png"};
  const std::vector<std::string> others = {"notes.txt",
                                           "12-message.png",
                                           "950-Message.png",
                                           "950-message.png.txt",
                                           "950-.png",
                                           "950-message.jpg",
                                           "abc-message.png",
                                           "950_message.png",
                                           "950-mes sage.png",
                                           "message-03-older-version-yes.png",
                                           "status-108-on.png",
                                           "007-message-03-Older-version-no.png",
                                           "007-message-03-older_version-no.png"};
  for (const std::string& name : earlier)
    testing_support::WriteHostFile((dir / name).string(), "earlier run");
  for (const std::string& name : others)
    testing_support::WriteHostFile((dir / name).string(), "kept");
  testing_support::WriteHostFile(base.Path("elsewhere.png"), "kept");
  std::filesystem::create_symlink(base.Path("elsewhere.png"), dir / "952-message.png");

  RunOptions options;
  options.extra_args = {"--screens", dir.string()};
  const RunResult run = unit.Run("key 139", options);
  SCOPED_TRACE(run.Describe());
  EXPECT_EQ(run.how, "cancel");

  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.insert(entry.path().filename());
  }
  for (const std::string& name : earlier) EXPECT_FALSE(names.contains(name)) << name;
  for (const std::string& name : others) {
    EXPECT_EQ(testing_support::ReadHostFile((dir / name).string()), "kept") << name;
  }
  EXPECT_TRUE(std::filesystem::is_directory(dir / "951-message.png"));
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "952-message.png"));
  EXPECT_EQ(testing_support::ReadHostFile(base.Path("elsewhere.png")), "kept");
  // This run's own, numbered from 001.
  EXPECT_TRUE(names.contains("001-status-113-close-apps.png"));
  EXPECT_TRUE(names.contains("002-message-01-no-package.png"));
}

TEST(RunSecondInstance, GivesWayAtOnceWithoutTouchingTheBoard) {
  UnitFixture unit(WithLauncher());
  const std::string lock_path = unit.root() + "/APP_UPGRADE.lock";
  // O_CREAT because no run has made the lock file yet. O_CLOEXEC keeps the descriptor out of the
  // programs the fixture starts; an inherited copy would share this lock and keep it alive.
  const int fd = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  ASSERT_GE(fd, 0);
  // flock belongs to the open file, so the tool, opening the same path itself, meets this lock as
  // it would meet another copy's.
  ASSERT_EQ(flock(fd, LOCK_EX), 0);

  RunOptions options;
  options.shipped = true;
  options.timeout = std::chrono::seconds(15);
  const RunResult run = unit.Run("", options);
  // Closing the descriptor gives up the lock, so it has to wait until the run is over; earlier,
  // the tool could take the lock and start normally.
  close(fd);

  SCOPED_TRACE(run.Describe());
  EXPECT_TRUE(run.log_errors.empty());
  EXPECT_EQ(run.how, "second-instance");
  EXPECT_TRUE(run.Exited(0));
  const auto ends = run.Named("end");
  ASSERT_EQ(ends.size(), 1u);
  // Times count from the start event, so the end event's time is the length of the run. The bound
  // shows that the tool does not wait for the lock.
  EXPECT_LT(ends[0].T(), run.Slack(2000));
  EXPECT_EQ(run.Count("board"), 0);
  EXPECT_EQ(run.Count("message"), 0);
  EXPECT_EQ(run.Count("launcher"), 0);
  EXPECT_EQ(run.Count("status"), 0);
  EXPECT_TRUE(run.packets.empty());
  EXPECT_EQ(FileSize(unit.Path("dev/GDS1")), 0);
  EXPECT_EQ(unit.LauncherRuns(), 0);
}

TEST(RunSecondInstance, FindsTheUnitRootInTheEnvironmentWithoutRoot) {
  // No launcher is needed: the lock is held, so the run ends before it would be started.
  UnitFixture unit;
  const int fd =
      open((unit.root() + "/APP_UPGRADE.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX), 0);
  RunOptions options;
  options.shipped = true;
  options.env = {"REFIRM_ROOT=" + unit.root()};
  options.timeout = std::chrono::seconds(15);
  // The arguments name no root, which leaves the environment variable as the source. The log path
  // is given in full, so the log can be read even if the wrong root were chosen.
  const RunResult run = unit.RunWithArgs({"--headless", "--log", unit.LogPath()}, options);
  close(fd);

  SCOPED_TRACE(run.Describe());
  EXPECT_EQ(run.how, "second-instance");
  EXPECT_TRUE(run.Exited(0));
  ASSERT_FALSE(run.events.empty());
  // Giving way already shows that the lock under this root was found; the start event confirms the
  // root by name.
  EXPECT_EQ(run.events[0].Str("root"), unit.root());
  EXPECT_TRUE(run.packets.empty());
}

TEST(RunSecondInstance, LockFileLeftByAnEarlierRunDoesNotBlock) {
  UnitFixture unit(WithLauncher());
  // The file exists but nobody holds a flock on it. What counts is the lock, not the file, so the
  // run must go its full course.
  unit.WriteFile("APP_UPGRADE.lock", "");
  const RunResult run = unit.Run("", ShippedTool());
  ExpectRefusedAndCancelled(run, unit, kNoPackage);
}

// ---- The launcher cannot start ----

enum class BrokenLauncher { kMissing, kNotExecutable, kFolder };

std::string BrokenLauncherName(const ::testing::TestParamInfo<BrokenLauncher>& info) {
  switch (info.param) {
    case BrokenLauncher::kMissing:
      return "Missing";
    case BrokenLauncher::kNotExecutable:
      return "NotExecutable";
    case BrokenLauncher::kFolder:
      return "Folder";
  }
  // Reached only by a value outside the enumerators. Leaving out a default case lets the compiler
  // warn when a new enumerator is not handled above.
  return "Unknown";
}

class RunLauncherFailure : public ::testing::TestWithParam<BrokenLauncher> {};

TEST_P(RunLauncherFailure, RetriesWithTheFailureMessageForever) {
  UnitFixture unit;
  switch (GetParam()) {
    case BrokenLauncher::kMissing:
      break;
    case BrokenLauncher::kNotExecutable:
      unit.AddLauncher(/*executable=*/false);
      break;
    case BrokenLauncher::kFolder:
      // A folder usually has its execute bits set, so a test of permissions alone would take it
      // for a program. The start has to fail all the same.
      unit.MakeFolder("NAND_FLASH/App/Main.exe");
      break;
  }
  // The no-package message, then three launcher-failure messages.
  RunOptions options;
  options.stop_event = "message";
  // The fixture ends the run once the fourth message is logged, since the retries have no end of
  // their own. Four boxes of 1.5 s take about 6 s, well within the 40 s limit.
  options.stop_count = 4;
  options.timeout = std::chrono::seconds(40);
  const RunResult run = unit.Run("", options);

  SCOPED_TRACE(run.Describe());
  EXPECT_TRUE(run.log_errors.empty());
  ASSERT_EQ(run.how, "killed") << "the run should still be going when the test stops it";
  EXPECT_EQ(run.signal, SIGKILL);
  EXPECT_EQ(run.Count("end"), 0);

  const auto messages = run.Named("message");
  // At least four, not exactly: the tool is still running when the fourth is noticed and may log
  // more before it is killed.
  ASSERT_GE(messages.size(), 4u);
  EXPECT_EQ(messages[0].Str("text"), kNoPackage);
  for (size_t i = 1; i < messages.size(); ++i) {
    SCOPED_TRACE("message " + std::to_string(i + 1));
    EXPECT_EQ(messages[i].Str("text"), kLauncherFailed);
    EXPECT_EQ(messages[i].Int("kind"), 0);
    EXPECT_EQ(messages[i].Int("timeout"), 1500);
    EXPECT_EQ(messages[i].Int("result"), 1);
    // Gaps are measured only between two failure messages. The step from the no-package message to
    // the first failure is left out, as it is not a retry.
    if (i >= 2) {
      const int64_t gap = messages[i].T() - messages[i - 1].T();
      EXPECT_GE(gap, 1400);
      EXPECT_LE(gap, 1500 + run.Slack(700));
    }
  }

  // Every failure message follows a failed start.
  const auto launchers = run.Named("launcher");
  ASSERT_GE(launchers.size(), 3u);
  for (const JsonLine& launcher : launchers) EXPECT_FALSE(launcher.Bool("ok"));
  // Walks the log from message to message. In each of the three rounds the next launcher event
  // must come before the next message, and the search then goes on from that message.
  int at = run.IndexOf("message");
  for (int i = 1; i < 4; ++i) {
    const int launcher_at = run.IndexOf("launcher", at + 1);
    const int message_at = run.IndexOf("message", at + 1);
    ASSERT_GE(launcher_at, 0);
    EXPECT_LT(launcher_at, message_at);
    at = message_at;
  }

  // The dialog never ended: only the opening board command went out.
  EXPECT_EQ(run.packets, std::vector<Packet>({{56, 1, 0}}));
  const auto boards = run.Named("board");
  ASSERT_EQ(boards.size(), 1u);
  EXPECT_EQ(boards[0].Int("arg"), 1);
  // None of the three kinds can run the script, so the count stays 0 however many starts were
  // tried.
  EXPECT_EQ(unit.LauncherRuns(), 0);
}

INSTANTIATE_TEST_SUITE_P(RunBrokenLauncher, RunLauncherFailure,
                         ::testing::Values(BrokenLauncher::kMissing, BrokenLauncher::kNotExecutable,
                                           BrokenLauncher::kFolder),
                         BrokenLauncherName);

// ---- No board device ----

TEST(RunWithoutBoardDevice, CompletesAndLogsTheCommandsAsNotSent) {
  UnitFixture::Options options = WithLauncher();
  options.board_device = false;
  UnitFixture unit(options);
  const RunResult run = unit.Run("");

  SCOPED_TRACE(run.Describe());
  EXPECT_TRUE(run.log_errors.empty());
  EXPECT_EQ(run.how, "cancel");
  EXPECT_TRUE(run.Exited(0));
  const auto messages = run.Named("message");
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].Str("text"), kNoPackage);
  const auto launchers = run.Named("launcher");
  ASSERT_EQ(launchers.size(), 1u);
  EXPECT_TRUE(launchers[0].Bool("ok"));

  const auto boards = run.Named("board");
  // Both commands are still logged, with "sent" false. A unit without the device goes through the
  // same steps and leaves the same trace.
  ASSERT_EQ(boards.size(), 2u);
  EXPECT_EQ(boards[0].Int("code"), 56);
  EXPECT_EQ(boards[0].Int("arg"), 1);
  EXPECT_FALSE(boards[0].Bool("sent"));
  EXPECT_EQ(boards[1].Int("code"), 56);
  EXPECT_EQ(boards[1].Int("arg"), 0);
  EXPECT_FALSE(boards[1].Bool("sent"));

  EXPECT_FALSE(run.board_device_present);
  // Writing to the absent device must not create it as an ordinary file.
  EXPECT_FALSE(unit.Exists("dev/GDS1"));
}

// ---- Usage and setup errors ----

class RunCommandLineError : public ::testing::Test {
 protected:
  // Nothing reached the board and no run log was written.
  void ExpectBoardUntouched(const RunResult& run) {
    EXPECT_TRUE(run.packets.empty());
    // The fixture lays out an empty device file, so 0 means it is present and untouched; -1 would
    // mean that it had gone.
    EXPECT_EQ(FileSize(unit_.Path("dev/GDS1")), 0);
    EXPECT_EQ(run.Count("board"), 0);
  }
  // Passes the arguments on as given, so that each test can leave out or spoil --root itself.
  // These runs should end at once, hence the short limit.
  RunResult RunQuick(const std::vector<std::string>& args) {
    RunOptions options;
    options.shipped = true;  // the command line as the unit's tool takes it
    options.timeout = std::chrono::seconds(15);
    return unit_.RunWithArgs(args, options);
  }

  // An ordinary member, so each test gets a unit of its own, unlike the suite above that shares
  // one run.
  UnitFixture unit_{WithLauncher()};
};

TEST_F(RunCommandLineError, UnknownArgumentIsAUsageError) {
  const RunResult run = RunQuick({"--root", unit_.root(), "--headless", "--frobnicate"});
  SCOPED_TRACE(run.Describe());
  EXPECT_EQ(run.how, "exited");
  // Exit status 2 stands for a wrong command line or script, and 1 in the setup tests below for a
  // correct one that cannot be carried out.
  EXPECT_TRUE(run.Exited(2));
  EXPECT_TRUE(Contains(run.err, "--frobnicate"));
  ExpectBoardUntouched(run);
}

TEST_F(RunCommandLineError, RootWithoutValueIsAUsageError) {
  // Two ways to lack the value: --root as the last argument with nothing after it, and --root=
  // with nothing after the sign.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--headless", "--root"},
                                               std::vector<std::string>{"--headless", "--root="}}) {
    const RunResult run = RunQuick(args);
    SCOPED_TRACE(run.Describe());
    EXPECT_EQ(run.how, "exited");
    EXPECT_TRUE(run.Exited(2));
    EXPECT_TRUE(Contains(run.err, "--root"));
    ExpectBoardUntouched(run);
  }
}

TEST_F(RunCommandLineError, RootThatIsNoFolderIsASetupError) {
  unit_.WriteFile("plain-file", "x");
  // One path does not exist and the other is a file. Both must be named in the error output, and
  // the log stays without events although a usable log path was given.
  for (const std::string& root : {unit_.root() + "/no-such-unit", unit_.Path("plain-file")}) {
    const RunResult run = RunQuick({"--root", root, "--headless", "--log", unit_.LogPath()});
    SCOPED_TRACE(run.Describe());
    EXPECT_EQ(run.how, "exited");
    EXPECT_TRUE(run.Exited(1));
    EXPECT_TRUE(Contains(run.err, root));
    EXPECT_TRUE(run.events.empty());
    ExpectBoardUntouched(run);
  }
}

TEST_F(RunCommandLineError, UnusableLogOrPicturesFolderIsASetupError) {
  unit_.WriteFile("plain-file", "x");
  // The log's parent folder does not exist in the first case. In the second the pictures path
  // leads through a plain file, so the folder cannot be created.
  const std::vector<std::vector<std::string>> cases = {
      {"--root", unit_.root(), "--headless", "--log", unit_.root() + "/no-such-folder/run.log"},
      {"--root", unit_.root(), "--headless", "--screens", unit_.Path("plain-file") + "/pictures"},
  };
  for (const auto& args : cases) {
    const RunResult run = RunQuick(args);
    SCOPED_TRACE(run.Describe());
    EXPECT_EQ(run.how, "exited");
    EXPECT_TRUE(run.Exited(1));
    EXPECT_FALSE(run.err.empty());
    ExpectBoardUntouched(run);
  }
  EXPECT_EQ(unit_.LauncherRuns(), 0);
}

TEST_F(RunCommandLineError, MalformedScriptLineIsAUsageErrorNamingTheLine) {
  RunOptions options;
  options.timeout = std::chrono::seconds(15);
  // The first line names a box of the tool's: only the third is wrong.
  const RunResult run = unit_.Run("no-package: tap 10 10\n# a comment\nkey\n", options);
  SCOPED_TRACE(run.Describe());
  EXPECT_EQ(run.how, "exited");
  EXPECT_TRUE(run.Exited(2));
  EXPECT_TRUE(Contains(run.err, "line 3"));
  EXPECT_TRUE(run.events.empty());
  ExpectBoardUntouched(run);
  EXPECT_EQ(unit_.LauncherRuns(), 0);
}

// ---- With a window ----

bool OnPath(const std::string& program) {
  const char* path = getenv("PATH");
  if (path == nullptr) return false;
  std::string dirs = path;
  size_t start = 0;
  // The test allows start to equal the length, so the last entry is handled like the others. For
  // "/usr/bin:/bin", 13 characters long, the entries begin at 0 and 9; start then becomes 14 and
  // the loop ends.
  while (start <= dirs.size()) {
    size_t colon = dirs.find(':', start);
    if (colon == std::string::npos) colon = dirs.size();
    const std::string dir = dirs.substr(start, colon - start);
    // Empty entries are skipped; joined with the slash they would otherwise turn into a path at
    // the file system's root.
    if (!dir.empty() && access((dir + "/" + program).c_str(), X_OK) == 0) return true;
    start = colon + 1;
  }
  return false;
}

TEST(RunWindowed, MissingPackageEndsTheSameWayWithAWindow) {
  if (!OnPath("xvfb-run"))
    GTEST_SKIP() << "xvfb-run is not on PATH: no display to open the window on";
  UnitFixture unit(WithLauncher());
  RunOptions options;
  options.shipped = true;
  options.headless = false;
  // The wrapper goes in front of the tool's command. The -a option makes xvfb-run look for a free
  // display number, so runs side by side do not collide.
  options.wrapper = {"xvfb-run", "-a"};
  options.timeout = std::chrono::seconds(60);
  const RunResult run = unit.Run("", options);
  ExpectRefusedAndCancelled(run, unit, kNoPackage);
}

// ---- The fixture itself ----

TEST(RunFixture, LaysOutTheUnitRoot) {
  UnitFixture::Options options = WithLauncher();
  options.markers = {"SD_CARD/SYSTEM/지우지마", "SD_CARD/SYSTEM/트립체크하지마"};
  // A folder name and a content outside ASCII, to show that both come through the fixture
  // unchanged.
  options.files["SD_CARD/SYSTEM/App/설정/a.txt"] = "내용";
  UnitFixture unit(options);
  for (const char* folder :
       {"SD_CARD/SYSTEM", "NAND_FLASH/App", "Temp", "_Temp", "Windows", "dev"}) {
    struct stat st;
    ASSERT_EQ(stat(unit.Path(folder).c_str(), &st), 0) << folder;
    EXPECT_TRUE(S_ISDIR(st.st_mode)) << folder;
  }
  struct stat st;
  ASSERT_EQ(stat(unit.Path("dev/GDS1").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_size, 0);
  EXPECT_EQ(access(unit.Path("NAND_FLASH/App/Main.exe").c_str(), X_OK), 0);
  EXPECT_TRUE(unit.Exists("SD_CARD/SYSTEM/지우지마"));
  EXPECT_TRUE(unit.Exists("SD_CARD/SYSTEM/트립체크하지마"));
  EXPECT_EQ(unit.ReadFile("SD_CARD/SYSTEM/App/설정/a.txt"), "내용");
  EXPECT_EQ(unit.LauncherRuns(), 0);
}

TEST(RunFixture, RemovesItsFolderAtTheEnd) {
  // Held by pointer so that the destructor can be run in the middle of the test and its effect
  // looked at afterwards.
  auto unit = std::make_unique<UnitFixture>(WithLauncher());
  unit->AddMarker("SD_CARD/SYSTEM/지우지마");
  // The parent of the unit root: "/tmp/x/unit" gives "/tmp/x". The fixture owns this outer folder
  // too and has to remove it, not just the root. The path is copied before the fixture goes.
  const std::string base = unit->root().substr(0, unit->root().rfind('/'));
  ASSERT_EQ(access(base.c_str(), F_OK), 0);
  unit.reset();
  EXPECT_NE(access(base.c_str(), F_OK), 0) << base << " is still there";
}

TEST(RunFixture, ReportsAPartialBoardPacket) {
  UnitFixture unit;
  // One whole packet, 38 01 00, and a single byte of a second one. The reader must return the
  // first and report the rest.
  unit.WriteFile("dev/GDS1", std::string("\x38\x01\x00\x32", 4));
  RunOptions options;
  options.timeout = std::chrono::seconds(15);
  // An unknown option ends the tool before it writes to the board, so the device holds exactly the
  // four bytes prepared above.
  const RunResult run = unit.RunWithArgs({"--no-such-option"}, options);
  EXPECT_TRUE(run.Exited(2)) << run.Describe();
  EXPECT_EQ(run.packets, std::vector<Packet>({{56, 1, 0}}));
  EXPECT_FALSE(run.board_error.empty());
}

TEST(RunFixture, EndsARunThatOutlivesItsTimeout) {
  UnitFixture unit;  // no launcher: the run never ends by itself
  RunOptions options;
  options.timeout = std::chrono::milliseconds(2500);
  const RunResult run = unit.Run("", options);
  SCOPED_TRACE(run.Describe());
  // The fixture's own limit is reported as "timeout", while a stop on a chosen event is "killed".
  // Both end in SIGKILL, so only this word tells them apart.
  EXPECT_EQ(run.how, "timeout");
  EXPECT_EQ(run.signal, SIGKILL);
  EXPECT_EQ(run.Count("end"), 0);
  EXPECT_GE(run.Count("board"), 1);
}

// Every whole-run test holds the tool's log to the run-log reader: a line
// that is not UTF-8 and JSON fails the test, and so does a last line cut
// short, unless the run was killed from outside while writing it.
TEST(RunFixture, FailsTheTestOnALogLineThatDoesNotParse) {
  const std::string start = "{\"t\":0,\"event\":\"start\",\"root\":\"/\"}\n";
  const struct {
    const char* name;
    std::string log;
    // True when the run is to be ended by the fixture, the one case in which an unfinished last
    // line is accepted.
    bool killed;
    const char* failure;  // null: none
  } cases[] = {
      {"not UTF-8", start + "{\"t\":1,\"event\":\"name-left-out\",\"name\":\"\xff\"}\n", false,
       "log line 2: invalid UTF-8"},
      {"cut short", start + "{\"t\":1,\"ev", false, "log ends inside a line"},
      {"cut short by a kill", start + "{\"t\":1,\"ev", true, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UnitFixture unit;
    // Lies beside the unit root, in the fixture's outer folder, so it is not part of the unit and
    // goes away with the fixture.
    const std::string prepared = unit.root() + "/../prepared.log";
    // The stream is a temporary: it is flushed and closed at the end of this statement, before the
    // run copies the file. Binary mode keeps the damaged bytes as they are.
    std::ofstream(prepared, std::ios::binary) << c.log;
    // The wrapper lays the log down in the tool's place.
    RunOptions options;
    // After the script, "sh" fills $0, the prepared file $1 and the log path $2. The tool's own
    // command follows as further arguments that the script ignores. The sleep keeps a killed case
    // alive until the timeout strikes.
    options.wrapper = {
        "sh", "-c",     std::string("cp \"$1\" \"$2\"") + (c.killed ? " && sleep 60" : ""),
        "sh", prepared, unit.LogPath()};
    options.timeout = std::chrono::seconds(c.killed ? 2 : 15);
    if (c.failure != nullptr) {
      // Catches the failure the fixture reports and passes only if there is exactly one and its
      // text contains the expected part; a run without complaint fails the test.
      EXPECT_NONFATAL_FAILURE(unit.Run("", options), c.failure);
    } else {
      const RunResult run = unit.Run("", options);
      EXPECT_EQ(run.how, "timeout");
      // Only the complete start line counts as an event; the cut one is dropped.
      EXPECT_EQ(run.events.size(), 1u);
    }
  }
}

// ---- The run-log reader ----

TEST(RunLogLine, ReadsEveryKindOfValue) {
  std::string error;
  // The blanks around the braces are deliberate: white space outside the object is accepted.
  const auto line = JsonLine::Parse(
      R"( {"t":12,"event":"board","code":-56,"sent":true,"off":false,"none":null,"text":"a b"} )",
      &error);
  ASSERT_TRUE(line.has_value()) << error;
  EXPECT_EQ(line->T(), 12);
  EXPECT_EQ(line->Event(), "board");
  EXPECT_EQ(line->Int("code"), -56);
  EXPECT_TRUE(line->Bool("sent"));
  EXPECT_FALSE(line->Bool("off"));
  EXPECT_TRUE(line->IsNull("none"));
  EXPECT_TRUE(line->Has("none"));
  EXPECT_FALSE(line->Has("missing"));
  EXPECT_EQ(line->Str("text"), "a b");
  // A value of another type and an absent key end the same way, with an exception, so a test
  // cannot go on with a default value by mistake.
  EXPECT_THROW(line->Str("code"), std::out_of_range);
  EXPECT_THROW(line->Int("missing"), std::out_of_range);
  EXPECT_THROW(line->Bool("none"), std::out_of_range);

  // An object without members is valid, and the error argument may be left out.
  const auto empty = JsonLine::Parse("{}");
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->values().empty());
}

TEST(RunLogLine, DecodesEscapesToUtf8) {
  // A raw string, so the escapes reach the parser undecoded. The pair d83d and de00 is one
  // character: 0x10000 + 0x3d * 0x400 + 0x200 gives U+1F600.
  const auto line = JsonLine::Parse(
      R"({"a":"\"\\\/\b\f\n\r\t","b":"\u00e9\uD55C\ud83d\ude00","c":"업그레이드","d":"\u0041"})");
  ASSERT_TRUE(line.has_value());
  EXPECT_EQ(line->Str("a"), "\"\\/\b\f\n\r\t");
  EXPECT_EQ(line->Str("b"), "é한😀");
  EXPECT_EQ(line->Str("c"), "업그레이드");
  EXPECT_EQ(line->Str("d"), "A");
}

TEST(RunLogLine, ReadsTheWholeIntegerRange) {
  // The smallest value is one further from zero than the largest, so a reader that parses the
  // digits as a positive number and then negates it would overflow on "min".
  const auto line =
      JsonLine::Parse(R"({"max":9223372036854775807,"min":-9223372036854775808,"zero":-0})");
  ASSERT_TRUE(line.has_value());
  EXPECT_EQ(line->Int("max"), INT64_MAX);
  EXPECT_EQ(line->Int("min"), INT64_MIN);
  EXPECT_EQ(line->Int("zero"), 0);
}

TEST(RunLogLine, RefusesMalformedLinesWithAReason) {
  // The reader takes one flat object per line: integers only, no nesting, no repeated key, nothing
  // after the closing brace. The numbers ending in 808 and, negative, in 809 are one step outside
  // the 64-bit range. The later entries hold raw control characters and broken UTF-8, such as
  // overlong forms and code points beyond U+10FFFF.
  const std::vector<std::string> bad = {
      "",
      "   ",
      "[]",
      "{",
      "}",
      R"({"a"})",
      R"({"a" 1})",
      R"({"a":})",
      R"({"a":1,})",
      R"({,"a":1})",
      R"({"a":1 "b":2})",
      R"({"a":1} x)",
      R"({"a":1}{})",
      R"({a:1})",
      R"({'a':1})",
      R"({"a":01})",
      R"({"a":1.5})",
      R"({"a":1e3})",
      R"({"a":-})",
      R"({"a":+1})",
      R"({"a":9223372036854775808})",
      R"({"a":-9223372036854775809})",
      R"({"a":99999999999999999999999999})",
      R"({"a":tru})",
      R"({"a":truex})",
      R"({"a":nul})",
      R"({"a":True})",
      R"({"a":[1]})",
      R"({"a":{"b":1}})",
      R"({"a":"unterminated})",
      R"({"a":"x\)",
      R"({"a":"\x"})",
      R"({"a":"\u12"})",
      R"({"a":"\u12g4"})",
      R"({"a":"\ud800"})",
      R"({"a":"\ud800\u0041"})",
      R"({"a":"\udc00"})",
      R"({"a":1,"a":2})",
      "{\"a\":\"tab\there\"}",
      "{\"a\":\"line\nbreak\"}",
      std::string("{\"a\":\"nul\0\"}", 11),
      "{\"a\":\"\xff\"}",
      "{\"a\":\"\xc3\"}",
      "{\"a\":\"\xc0\xaf\"}",
      "{\"a\":\"\xed\xa0\x80\"}",
      "{\"a\":\"\xf4\x90\x80\x80\"}",
      "{\"a\":\"\xe2\x82",
      "{\"a\":\"\x80\"}",
      "{\"a\":\"\xe0\x80\xaf\"}",
      "{\"a\":\"\xf0\x80\x80\xaf\"}",
      "{\"a\":\"\xf5\x80\x80\x80\"}",
      "{\"a\":\"\xfe\"}",
      "{\"a\":\"\xb0\xa1\"}",
      "{\"a\xff\":1}",
      "{\"a\":1}\xff",
      "\xef\xbb\xbf{\"a\":1}",
  };
  for (const std::string& text : bad) {
    // Declared anew for each text, so a reason left from an earlier refusal cannot pass for this
    // one.
    std::string error;
    EXPECT_FALSE(JsonLine::Parse(text, &error).has_value()) << "accepted: " << text;
    EXPECT_FALSE(error.empty()) << "no reason given for: " << text;
  }
}

TEST(RunLogLine, SurvivesRandomDamageToARealLine) {
  const std::string good =
      R"({"t":2536,"event":"message","text":"업그레이드 \"파일\"\n\u00e9\ud83d\ude00","kind":0,"ok":true,"x":null})";
  ASSERT_TRUE(JsonLine::Parse(good).has_value());
  // A fixed seed makes the same damage come back in every run, so a failure can be repeated.
  std::mt19937 random(20240611u);
  int accepted = 0;
  for (int round = 0; round < 20000; ++round) {
    const std::string text = testing_support::DamagedText(good, random);
    std::string error;
    // Either outcome is fine for damaged text. What must hold is that an accepted line keeps its
    // text exactly and a refused one gives a reason.
    const auto line = JsonLine::Parse(text, &error);
    if (line.has_value()) {
      ++accepted;
      EXPECT_EQ(line->text(), text);
    } else {
      EXPECT_FALSE(error.empty()) << text;
    }
  }
  // Some damage (a changed letter inside a string) leaves a valid line, but
  // most does not.
  EXPECT_LT(accepted, 20000);
}

}  // namespace
