// Tests of the run log's events: each event as one JSON line with its
// fields, the texts of boxes and windows as UTF-8, statuses logged per screen
// and at the end of each phase, held and flushed, and times from the start.

#include "app/run_log.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "tests/support/fakes.h"
#include "tests/support/host_entries.h"
#include "tests/support/json_value.h"
#include "tests/support/log_lines.h"
#include "tests/support/temp_folder.h"
#include "ui/box_log.h"

namespace {

using platform::SystemClock;
using testing_support::Collector;
using testing_support::JsonValue;
using testing_support::Lines;
using testing_support::ParseLogLine;
using testing_support::ReadFile;
using testing_support::TempFolder;

// A value of a log line as JSON writes it, but for a string's escapes: a
// string in quotes, a number or a literal as it is.
std::string Written(const JsonValue& value) {
  // Str() is the parsed text, so a backslash that JSON doubles appears once here, and the expected
  // fields below are written that way.
  switch (value.kind()) {
    case JsonValue::Kind::kString:
      return "\"" + value.Str() + "\"";
    case JsonValue::Kind::kInt:
      return std::to_string(value.Int());
    case JsonValue::Kind::kBool:
      return value.Bool() ? "true" : "false";
    default:
      return "null";  // ParseLogLine takes flat lines alone
  }
}

// The fields after "t" and "event", as name=value.
std::string Fields(const std::vector<JsonValue::Member>& object) {
  // Keeps the order of the line, so the tests that compare this text check the order of the fields
  // as well as their values: code=5 arg=-1 sent=true.
  std::string out;
  for (size_t i = 2; i < object.size(); ++i) {
    if (!out.empty()) out += ' ';
    out += object[i].first + "=" + Written(object[i].second);
  }
  return out;
}

// One call on a fresh log and the single line it must make. The name becomes part of the test's
// name, so it must be unique and hold only letters, digits or underscores.
struct LogCase {
  const char* name;
  std::function<void(RunLog&)> write;
  std::string event;
  std::string fields;
};

class RunLogEvents : public testing::TestWithParam<LogCase> {};

TEST_P(RunLogEvents, WritesOneObjectWithTimeAndEvent) {
  const LogCase& c = GetParam();
  SystemClock clock;
  // The log runs on the real clock here, so "t" can only be checked to be an integer of at least
  // 0; its exact values are tested further down with clocks the tests control.
  RunLog log(clock);
  Collector sink;
  sink.Attach(log);
  c.write(log);
  // The checks below read the first line, so the test stops here if the call made none, and also
  // if it made more than one.
  ASSERT_EQ(sink.lines.size(), 1u);
  // A line break inside an event would split it in two for a reader that takes the file line by
  // line.
  EXPECT_EQ(sink.lines[0].find('\n'), std::string::npos);
  const auto object = ParseLogLine(sink.lines[0]);
  // Guards the reads of the first two members below.
  ASSERT_GE(object.size(), 2u) << sink.lines[0];
  EXPECT_EQ(object[0].first, "t");
  EXPECT_EQ(object[0].second.kind(), JsonValue::Kind::kInt);
  EXPECT_GE(object[0].second.Int(), 0);
  EXPECT_EQ(object[1].first, "event");
  EXPECT_EQ(object[1].second.kind(), JsonValue::Kind::kString);
  EXPECT_EQ(object[1].second.Str(), c.event);
  // The whole list is compared, so a field that is added, left out or moved fails the case.
  EXPECT_EQ(Fields(object), c.fields);
}

// The cases also fix which fields an event leaves out. An `end` without a reason has no reason
// field but still writes empty detail and skipped, and a passed gate writes its result alone.
INSTANTIATE_TEST_SUITE_P(
    App, RunLogEvents,
    testing::Values(
        LogCase{"Start", [](RunLog& l) { l.Start("/tmp/unit"); }, "start",
                "schema=1 root=\"/tmp/unit\""},
        LogCase{"BoardSent", [](RunLog& l) { l.Board(5, -1, true); }, "board",
                "code=5 arg=-1 sent=true"},
        LogCase{"BoardNotSent", [](RunLog& l) { l.Board(0, 0, false); }, "board",
                "code=0 arg=0 sent=false"},
        LogCase{"Status", [](RunLog& l) { l.Status(104, 0, 4294967295u); }, "status",
                "code=104 done=0 total=4294967295"},
        LogCase{"Closing", [](RunLog& l) { l.Closing(301); }, "closing", "code=301"},
        LogCase{"Message", [](RunLog& l) { l.Message(u"업그레이드 완료", 2, 3000, -1); }, "message",
                "text=\"업그레이드 완료\" kind=2 timeout=3000 result=-1"},
        LogCase{"LauncherOk", [](RunLog& l) { l.Launcher(true); }, "launcher", "ok=true"},
        LogCase{"LauncherFailed", [](RunLog& l) { l.Launcher(false); }, "launcher", "ok=false"},
        LogCase{"EndRefused",
                [](RunLog& l) {
                  // The fourth argument is the skipped parts and the fifth the detail, while the
                  // line writes detail first; the filled detail and empty skipped here would show
                  // the two swapped.
                  l.End(How::kCancel, Outcome::kRefused, Reason::kCrc, "", "changed: App/a.exe");
                },
                "end",
                "how=\"cancel\" outcome=\"refused\" reason=\"crc\" detail=\"changed: App/a.exe\" "
                "skipped=\"\""},
        LogCase{"EndWithoutReason",
                [](RunLog& l) { l.End(How::kReboot, Outcome::kUpgraded, Reason::kNone); }, "end",
                "how=\"reboot\" outcome=\"upgraded\" detail=\"\" skipped=\"\""},
        LogCase{"EndWithSkippedParts",
                [](RunLog& l) {
                  // The counterpart of the refused case: the skipped parts are given and the
                  // detail is left to its default, which is written as an empty string.
                  l.End(How::kReboot, Outcome::kUpgradedWithFailures, Reason::kTrip,
                        "trip:no-board");
                },
                "end",
                "how=\"reboot\" outcome=\"upgraded-with-failures\" reason=\"trip\" detail=\"\" "
                "skipped=\"trip:no-board\""},
        LogCase{"MessageOpen", [](RunLog& l) { l.MessageOpen(u"질문", 2, -1); }, "message-open",
                "text=\"질문\" kind=2 timeout=-1"},
        LogCase{"Version",
                [](RunLog& l) {
                  // The first flag is installed_damaged and the second is forced. The decision
                  // kNoInstalledProduct is written as "no-installed-version", so the word cannot
                  // be derived from the constant's name.
                  l.Version("VD4|2|b|o|a", "VD", true, version_decision::kNoInstalledProduct, true,
                            VersionAction::kGoOn);
                },
                "version",
                "package=\"VD4|2|b|o|a\" installed=\"VD\" installed_damaged=true "
                "decision=\"no-installed-version\" forced=true action=\"go-on\""},
        LogCase{
            "CompletedInstall",
            [](RunLog& l) { l.CompletedInstall(CompletedCard::kInstalledPackage, "VD4|2|b|o|a"); },
            "completed-install", "card=\"installed-package\" installed=\"VD4|2|b|o|a\""},
        LogCase{"RecordFailed",
                [](RunLog& l) {
                  // The record's path is given as UTF-16 and the error as plain bytes; both end up
                  // as strings of the same UTF-8 line.
                  l.RecordFailed(u"\\_Temp\\failed-installs", RecordChange::kWrite,
                                 "is a directory");
                },
                "record-failed",
                "record=\"\\_Temp\\failed-installs\" change=\"write\" error=\"is a directory\""},
        LogCase{"GatePassed",
                [](RunLog& l) { l.Gate(GateResult::kPassed, "", GateVerdict::kNone, "", ""); },
                "gate", "result=\"passed\""},
        LogCase{"GateFailed",
                [](RunLog& l) {
                  // With a failed result the part, verdict, file and detail are all written, in
                  // the order of the arguments; the passed case gives them as empty or kNone and
                  // gets none of them.
                  l.Gate(GateResult::kFailed, "apps", GateVerdict::kDiffers, "a.exe",
                         "other checksum");
                },
                "gate",
                "result=\"failed\" part=\"apps\" verdict=\"differs\" file=\"a.exe\" "
                "detail=\"other checksum\""},
        LogCase{"FlashOk", [](RunLog& l) { l.Flash("os-image", FlashResult::kOk, 100, u""); },
                "flash", "step=\"os-image\" result=\"ok\" percent=100"},
        LogCase{"FlashFailed",
                [](RunLog& l) { l.Flash("boot-loader", FlashResult::kFailed, 50, u"실패"); },
                "flash", "step=\"boot-loader\" result=\"failed\" percent=50 message=\"실패\""},
        LogCase{"TripProbe", [](RunLog& l) { l.TripProbe(trip::kProbeNoBoard); }, "trip-probe",
                "result=\"no-board\""},
        LogCase{"TripTransferSent", [](RunLog& l) { l.TripTransfer(TripResult::kSent, 2, 0); },
                "trip-transfer", "result=\"sent\" attempts=2"},
        LogCase{"TripTransferLinkFailed",
                [](RunLog& l) { l.TripTransfer(TripResult::kLinkFailed, 1, -200); },
                "trip-transfer",
                "result=\"link-failed\" attempts=1 error=-200 error_name=\"timeout\""},
        LogCase{"Install", [](RunLog& l) { l.Install(InstallResult::kOk, 3, 3, 2); }, "install",
                "result=\"ok\" copied=3 total=3 verified=2"},
        LogCase{"WindowClose", [](RunLog& l) { l.WindowClose(u"QUILLVIEW", false); },
                "window-close", "title=\"QUILLVIEW\" found=false"},
        LogCase{"Broadcast", [](RunLog& l) { l.Broadcast(0x507, 3); }, "broadcast",
                "message=1287 windows=3"},
        LogCase{"SignatureOk",
                [](RunLog& l) { l.Signature(integrity::SignatureFault::kNone, "a.pem", "", ""); },
                "signature", "result=\"ok\" key=\"a.pem\""},
        LogCase{"SignatureRefused",
                [](RunLog& l) {
                  // The empty key leaves no field, while the reason and the file appear. The
                  // accepted signature above is the reverse: its key is written, and the empty
                  // reason and file are not.
                  l.Signature(integrity::SignatureFault::kChanged, "", "other SHA-256",
                              "App/한글.dat");
                },
                "signature", "result=\"changed\" reason=\"other SHA-256\" file=\"App/한글.dat\""},
        LogCase{"UnitFileNotKept",
                [](RunLog& l) {
                  // The step is written as its word from the table, here "backup", ahead of the
                  // file and the error.
                  l.UnitFileNotKept(UnitFileStep::kBackup, u"\\NAND_FLASH\\touch.dat", "no space");
                },
                "unit-file-not-kept",
                "step=\"backup\" file=\"\\NAND_FLASH\\touch.dat\" error=\"no space\""},
        // The box's reports come through the box's own interface.
        LogCase{"MessageFromTheBox",
                [](RunLog& l) { static_cast<ui::BoxLog&>(l).Message(u"업그레이드?", 2, -1, 0, 3); },
                "message", "text=\"업그레이드?\" kind=2 timeout=-1 result=0 line=3"},
        LogCase{"MessageOpenFromTheBox",
                [](RunLog& l) { static_cast<ui::BoxLog&>(l).MessageOpen(u"확인", 1, 3000); },
                "message-open", "text=\"확인\" kind=1 timeout=3000"},
        LogCase{"UnansweredFromTheBox",
                [](RunLog& l) { static_cast<ui::BoxLog&>(l).Unanswered(2, 2, u"질문"); },
                "unanswered", "box=2 kind=2 text=\"질문\""},
        LogCase{"ScriptWaitsFromTheBox",
                [](RunLog& l) {
                  // The arguments land in box, name, line and for, in that order. The two names
                  // differ, so a swap would show.
                  static_cast<ui::BoxLog&>(l).ScriptWaits(3, "trip-not-connected-1", 2,
                                                          "trip-older");
                },
                "script-waits", "box=3 name=\"trip-not-connected-1\" line=2 for=\"trip-older\""},
        LogCase{"ScriptUnused", [](RunLog& l) { l.ScriptUnused(4, 2); }, "script-unused",
                "first=4 count=2"},
        LogCase{"VerifyOk",
                [](RunLog& l) {
                  // The two empty strings at the end are the file and the reason; neither leaves a
                  // field when everything verified.
                  l.Verify(VerifyResult::kOk, u"\\NAND_FLASH\\App\\version_VD4.ini", 5, 5, "", "");
                },
                "verify",
                "result=\"ok\" manifest=\"\\NAND_FLASH\\App\\version_VD4.ini\" verified=5 "
                "total=5"},
        LogCase{"VerifyMismatch",
                [](RunLog& l) {
                  // An empty manifest is still written as manifest="", unlike an empty file or
                  // reason. The counts differ, 1 of 3, so swapping verified and total would fail.
                  l.Verify(VerifyResult::kMismatch, u"", 1, 3, "App/a.exe", "other CRC");
                },
                "verify",
                "result=\"mismatch\" manifest=\"\" verified=1 total=3 file=\"App/a.exe\" "
                "reason=\"other CRC\""},
        LogCase{"NameLeftOut", [](RunLog& l) { l.NameLeftOut("\\SD_CARD", "a\\b"); },
                "name-left-out", "folder=\"\\SD_CARD\" name=\"a\\b\""},
        LogCase{"CrcDifferenceChanged",
                [](RunLog& l) {
                  // The braces give the kind, the file, the package's CRC and the unit's CRC. The
                  // last two strings are empty and add no fields to the line.
                  l.CrcDifference(
                      "apps", "crcApp.ini",
                      {integrity::CrcDifferenceKind::kChanged, "App/a.exe", "0x1", "0x2", "", ""});
                },
                "crc-difference",
                "part=\"apps\" manifest=\"crcApp.ini\" kind=\"changed\" file=\"App/a.exe\" "
                "package_crc=\"0x1\" unit_crc=\"0x2\""},
        LogCase{"CrcDifferenceOfTheManifest",
                [](RunLog& l) {
                  // This overload takes a fault of the manifest itself. It writes the same event
                  // and the same kind field but no file or CRC, which is why the doc's table for
                  // that field joins the words of two tables in the code.
                  l.CrcDifference("os-image", "crcOS.ini", integrity::ManifestFault::kLineEnds);
                },
                "crc-difference", "part=\"os-image\" manifest=\"crcOS.ini\" kind=\"line-ends\""},
        LogCase{"SyncFailed", [](RunLog& l) { l.SyncFailed(u"\\NAND_FLASH", "io"); }, "sync-failed",
                "path=\"\\NAND_FLASH\" error=\"io\""},
        LogCase{"MarkerIgnored", [](RunLog& l) { l.MarkerIgnored("체크하지마"); }, "marker",
                "name=\"체크하지마\" result=\"ignored\" reason=\"unsigned\""}),
    [](const testing::TestParamInfo<LogCase>& info) { return std::string(info.param.name); });

TEST(RunLog, TextOfMessagesIsUtf8EvenWhenMalformed) {
  SystemClock clock;
  RunLog log(clock);
  Collector sink;
  sink.Attach(log);
  // The text holds quotes and a line break, which JSON must escape, and half of a surrogate pair,
  // which has no UTF-8 form. That half is added as a number because a literal may not spell it as
  // a universal character name.
  log.Message(u"파일 \"NK.bin\"\n" + std::u16string(1, 0xD800), 1, 0, 1);
  // A second event after the malformed one shows that the log still writes well-formed text
  // afterwards.
  log.WindowClose(u"창", true);
  ASSERT_EQ(sink.lines.size(), 2u);
  // Hangul is written as UTF-8, not as \u escapes; the lone surrogate as U+FFFD.
  EXPECT_NE(sink.lines[0].find("파일 \\\"NK.bin\\\"\\n\xEF\xBF\xBD\""), std::string::npos)
      << sink.lines[0];
  EXPECT_NE(sink.lines[1].find("\"창\""), std::string::npos) << sink.lines[1];
  // Both lines must also still be readable by the parser; the parsed result is not needed here.
  for (const std::string& line : sink.lines) ParseLogLine(line);
}

// A status is logged when its screen changes (code, total or percentage)
// and for the last update of its phase; the rest of a large package's
// updates are not.
TEST(RunLog, StatusesAreLoggedPerScreenAndAtTheEndOfEachPhase) {
  // One call of Status. In the third case below, 10 of 1000 is logged because the percentage goes
  // from 0 to 1, and the held 9 of 1000 is dropped; 11 of 1000 is held and logged only when the
  // board event comes.
  struct Update {
    int code;
    uint32_t done, total;
  };
  const struct {
    const char* name;
    std::vector<Update> updates;
    // A held update is logged when the code changes, so 106/5/1000 comes out before 101/0/1000.
    // One equal to the last logged status adds nothing: 5, 6 and 5 again of 1000 leave a single
    // line.
    std::string logged;  // "code/done/total" of each status logged, then the event
  } cases[] = {
      {"a percentage per line",
       {{104, 0, 3}, {104, 1, 3}, {104, 2, 3}, {104, 3, 3}},
       "104/0/3 104/1/3 104/2/3 104/3/3 board"},
      {"the same percentage: the first and the last",
       {{104, 0, 1000}, {104, 1, 1000}, {104, 9, 1000}, {104, 10, 1000}, {104, 11, 1000}},
       "104/0/1000 104/10/1000 104/11/1000 board"},
      {"a new code ends the phase before",
       {{106, 0, 1000}, {106, 5, 1000}, {101, 0, 1000}, {101, 1, 1000}},
       "106/0/1000 106/5/1000 101/0/1000 101/1/1000 board"},
      {"a new total is a new screen", {{103, 0, 2}, {103, 0, 4}}, "103/0/2 103/0/4 board"},
      {"a repeated last update is logged once",
       {{108, 100, 100}, {108, 100, 100}},
       "108/100/100 board"},
      {"back to the logged update",
       {{104, 5, 1000}, {104, 6, 1000}, {104, 5, 1000}},
       "104/5/1000 board"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A folder for each case keeps one case's lines out of the file that the next compares.
    TempFolder dir("run-log");
    Collector sink;
    SystemClock clock;
    RunLog log(clock);
    ASSERT_TRUE(log.OpenFile(dir.Path("run.log")));
    // The log now has two outputs, the file and the collector, which are compared at the end of
    // the case.
    sink.Attach(log);
    for (const Update& u : c.updates) log.Status(u.code, u.done, u.total);
    // Any event but a status ends the phase: it brings out the held update first and then its own
    // line, so each expected text ends in "board".
    log.Board(50, 0, true);
    std::string logged;
    for (const std::string& line : sink.lines) {
      const auto object = ParseLogLine(line);
      if (!logged.empty()) logged += ' ';
      // Members 2, 3 and 4 of a status line are its code, done and total, after "t" and "event".
      // Other events are noted by name alone.
      if (object[1].second.Str() == "status") {
        logged += Written(object[2].second) + "/" + Written(object[3].second) + "/" +
                  Written(object[4].second);
      } else {
        logged += object[1].second.Str();
      }
    }
    EXPECT_EQ(logged, c.logged);
    // The event brings every line before it to the file.
    EXPECT_EQ(Lines(ReadFile(dir.Path("run.log"))), sink.lines);
  }
}

// Statuses reach the file without an event after them: the last of a
// phase when the log closes.
TEST(RunLog, StatusesReachTheFileWhenTheLogCloses) {
  TempFolder dir("run-log");
  // Declared outside the block because the collector is gone by the time the file is read.
  std::vector<std::string> made;
  {
    // The block ends the log's life before the file is read. The log is declared last, so it is
    // destroyed first, while the collector and the clock it was given still exist.
    Collector sink;
    SystemClock clock;
    RunLog log(clock);
    ASSERT_TRUE(log.OpenFile(dir.Path("run.log")));
    sink.Attach(log);
    // Both updates are at 0 percent of 1000: the first opens the phase and is logged at once, the
    // second is held.
    for (const uint32_t done : {0u, 5u}) log.Status(104, done, 1000);
    // The held update is not made yet: it may still be followed by its like.
    EXPECT_EQ(sink.lines.size(), 1u);
    made = sink.lines;
  }
  const std::vector<std::string> lines = Lines(ReadFile(dir.Path("run.log")));
  // The second line can only come from closing the log, as no event followed the held update.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], made[0]);
  // Searches the raw line, so it also fixes the order of the two fields and the absence of spaces
  // between them.
  EXPECT_NE(lines[1].find("\"done\":5,\"total\":1000"), std::string::npos) << lines[1];
}

// Statuses that wait in memory reach the file within 100 ms of the log's
// clock, with no event after them: none sooner while the clock stands still.
TEST(RunLog, HeldStatusesReachTheFileEvery100MsOfItsClock) {
  TempFolder dir("run-log");
  fakes::RecordingClock clock;  // moved by the test alone
  RunLog log(clock);
  ASSERT_TRUE(log.OpenFile(dir.Path("run.log")));
  log.Status(104, 0, 1000);    // a new phase: in the file at once
  log.Status(104, 500, 1000);  // a new percentage: held for the flusher
  // Reads the file afresh on each call, so it counts what has really been written and not what the
  // log holds in memory.
  const auto lines_in_file = [&] { return Lines(ReadFile(dir.Path("run.log"))).size(); };
  // Real time passes while the log's clock stands still, which gives a flusher that went by real
  // time the chance to write too early and fail the next check.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(lines_in_file(), 1u);
  // Reaches the limit of 100 ms exactly, so a flusher that waited for more than 100 would leave
  // the second line in memory.
  clock.Advance(100);
  // The line is written on another thread, so the test polls for it: up to 2000 waits of at least
  // 1 ms each, ending as soon as the second line is there.
  for (int i = 0; i < 2000 && lines_in_file() < 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(lines_in_file(), 2u);
}

// The log's times are on its clock, counted from the start event however
// long the log took to be ready for it.
TEST(RunLog, TimesAreMillisecondsOnItsClockFromTheStart) {
  fakes::RecordingClock clock;
  // A start other than zero makes a time that was not counted from the start event show up in the
  // line.
  clock.Advance(5000);  // the clock's own start is no concern of the log's
  RunLog log(clock);
  Collector sink;
  sink.Attach(log);
  clock.Advance(7);  // opening the file, say
  log.Start("/unit");
  // The second event must read 1234. Counted from the log's construction it would be 1241, and on
  // the clock's own scale 6241.
  clock.Advance(1234);
  log.Launcher(false);
  ASSERT_EQ(sink.lines.size(), 2u);
  // With a start position of 0, rfind can match only at the beginning of the line, so a result of
  // 0 means that the line starts with this text.
  EXPECT_EQ(sink.lines[0].rfind(R"({"t":0,"event":"start")", 0), 0u) << sink.lines[0];
  EXPECT_EQ(sink.lines[1].rfind(R"({"t":1234,)", 0), 0u) << sink.lines[1];
}

// The start line's "t" is 0 even on a machine so busy that the clock moves
// between any two readings.
TEST(RunLog, TheStartLineIsAtZeroHoweverBusyTheMachine) {
  // A clock on which no two readings are equal, so each extra reading the log takes shows up as 2
  // ms in its times.
  class EveryReadingLater : public platform::Clock {
   public:
    // Moves first and then returns, so the first reading is 1002 and each later one is at least 2
    // more.
    uint64_t NowMs() override { return now_ += 2; }
    void Sleep(uint32_t ms) override { now_ += ms; }

   private:
    uint64_t now_ = 1000;
  };
  EveryReadingLater clock;
  RunLog log(clock);
  Collector sink;
  sink.Attach(log);
  log.Start("/unit");
  log.Launcher(true);
  ASSERT_EQ(sink.lines.size(), 2u);
  // The start event has to set the origin and stamp its line from one reading; a second reading
  // for the stamp would give 2 here.
  EXPECT_EQ(sink.lines[0].rfind(R"({"t":0,"event":"start")", 0), 0u) << sink.lines[0];
  // Exactly 2 means that a single reading lies between the start's and this one. If the start
  // event or the launcher event read the clock once more in between, this would be 4.
  EXPECT_EQ(sink.lines[1].rfind(R"({"t":2,"event":"launcher")", 0), 0u) << sink.lines[1];
}

}  // namespace
