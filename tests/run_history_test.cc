// The unit's history of runs: how a run takes its number and makes room
// among the last ten, the cap of a log, what a failed write or a power cut
// leaves, the copy on the card; then whole runs in process that keep it
// through every ending, and runs of the built tool killed part-way.

#include "app/run_history.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "app/paths.h"
#include "app/refirm_app.h"
#include "platform/instance_lock.h"
#include "platform/text.h"
#include "platform/unit_root.h"
#include "tests/support/dialog_rig.h"
#include "tests/support/disk_volume.h"
#include "tests/support/fakes.h"
#include "tests/support/faulty_file_system.h"
#include "tests/support/json_line.h"
#include "tests/support/memory_file_system.h"
#include "tests/support/unit_fixture.h"

namespace {

namespace fs = std::filesystem;
using platform::Error;
using testing_support::FaultyFileSystem;
using testing_support::JsonLine;
using testing_support::MemoryFileSystem;
using testing_support::UnitFixture;

// The history takes its paths in the unit's own form, with backslashes from the root. Tests that
// go through UnitFixture reach the same two folders as _Temp/runs and SD_CARD/refirm-runs, so a
// change here has to be made in those strings too.
constexpr char16_t kRuns[] = u"\\_Temp\\runs";
constexpr char16_t kCard[] = u"\\SD_CARD\\refirm-runs";

// A folder that does not exist gives an empty list, the same as an empty folder. The names are
// sorted because directory_iterator promises no order, and the tests compare whole lists.
std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  if (!fs::is_directory(folder)) return names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Splits on newlines and marks a last line that has none, so a half-written line can never pass
// for a whole one. "a\nb\n" gives "a" and "b", while "a\nb" gives "a" and "b<cut>".
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start) + "<cut>");
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// ---- The history's own calls ----

struct NumberCase {
  const char* name;
  std::vector<std::string> files;  // in \_Temp\runs before the run; "x/" a folder
  uint64_t number;
  std::vector<std::string> after;  // what \_Temp\runs holds after Open
};

// The number comes from the highest run present, not from a count or the first gap: 3 and 41 give
// 42. Six and nine digits before .log count as a run, in either case of letters, but two or ten do
// not. Names that are no run's neither raise the number nor use up a place among the ten, so
// notes.txt outlives 000001.log when the eleventh run arrives.
TEST(RunHistory, TakesTheNumberAfterTheHighestAndMakesRoomAmongTheLastTen) {
  const NumberCase cases[] = {
      {"no folder yet", {}, 1, {"000001.log"}},
      {"runs out of order, a name in capitals",
       {"000041.log", "000003.LOG"},
       42,
       {"000003.LOG", "000041.log", "000042.log"}},
      {"names that are no run's",
       {"000002.log", "abc.log", "12.log", "0000000099.log", "000050.log.new", "00007x.log",
        "000009.txt"},
       3,
       {"0000000099.log", "000002.log", "000003.log", "00007x.log", "000009.txt", "000050.log.new",
        "12.log", "abc.log"}},
      {"ten runs: the oldest goes",
       {"000001.log", "000002.log", "000003.log", "000004.log", "000005.log", "000006.log",
        "000007.log", "000008.log", "000009.log", "000010.log", "notes.txt"},
       11,
       {"000002.log", "000003.log", "000004.log", "000005.log", "000006.log", "000007.log",
        "000008.log", "000009.log", "000010.log", "000011.log", "notes.txt"}},
      {"nine digits", {"123456789.log"}, 123456790, {"123456789.log", "123456790.log"}},
  };
  for (const NumberCase& c : cases) {
    SCOPED_TRACE(c.name);
    UnitFixture unit;
    for (const std::string& name : c.files) unit.WriteFile("_Temp/runs/" + name, "earlier\n");
    // With no files to write, the folder itself is taken away, so Open has to make it and start at
    // 1.
    if (c.files.empty()) unit.Remove("_Temp/runs");
    platform::UnitRoot root(unit.root());
    platform::PosixFileSystem files(root);
    RunHistory history(files, kRuns, kCard);
    EXPECT_TRUE(history.Open().empty());
    EXPECT_EQ(history.number(), c.number);
    EXPECT_EQ(platform::ToUtf8(history.file()),
              "\\_Temp\\runs\\" + platform::ToUtf8(RunHistory::FileName(c.number)));
    // The expected names are sorted here, so a case may list them in whatever order reads best.
    std::vector<std::string> after = c.after;
    std::sort(after.begin(), after.end());
    EXPECT_EQ(Names(unit.Path("_Temp/runs")), after);
  }
}

TEST(RunHistory, ARunFileThatCannotGoIsNamedAndTheRunStillGetsItsOwn) {
  UnitFixture unit;
  unit.MakeFolder("_Temp/runs/000001.log");  // a folder where the oldest run's file was
  // These nine and the folder make ten names, so Open must try to remove number 1 to fit number
  // 11. That removal fails and comes back as the one fault, yet the new file is made all the same.
  for (int n = 2; n <= 10; ++n) {
    unit.WriteFile("_Temp/runs/" + platform::ToUtf8(RunHistory::FileName(n)), "");
  }
  platform::UnitRoot root(unit.root());
  platform::PosixFileSystem files(root);
  RunHistory history(files, kRuns, kCard);
  const std::vector<RunHistory::Fault> faults = history.Open();
  ASSERT_EQ(faults.size(), 1u);
  EXPECT_EQ(faults[0].step, HistoryStep::kPrune);
  EXPECT_EQ(platform::ToUtf8(faults[0].path), "\\_Temp\\runs\\000001.log");
  EXPECT_EQ(history.number(), 11u);
  EXPECT_TRUE(unit.Exists("_Temp/runs/000011.log"));
}

// A listing that misses the file another copy of the tool makes at the same
// moment.
class RacedFileSystem : public MemoryFileSystem {
 public:
  // Only the listing hides 000005.log. The file itself stays in place, so an attempt to create
  // that name still runs into it.
  Error List(std::u16string_view folder, std::vector<platform::DirEntry>* entries) override {
    const Error error = MemoryFileSystem::List(folder, entries);
    std::erase_if(*entries, [](const platform::DirEntry& e) { return e.name == u"000005.log"; });
    return error;
  }
};

// The listing shows 4 as the highest, so 5 is the first number to try. That name turns out to
// exist and the run moves on to 6. The other copy's text must come through unchanged, which rules
// out opening the taken name for overwriting.
TEST(RunHistory, ANumberAnotherCopyHasJustTakenIsPassedOver) {
  RacedFileSystem files;
  files.WriteFile(u"\\_Temp\\runs\\000004.log", "fourth\n");
  files.WriteFile(u"\\_Temp\\runs\\000005.log", "the other copy's\n");
  RunHistory history(files, kRuns, kCard);
  EXPECT_TRUE(history.Open().empty());
  EXPECT_EQ(history.number(), 6u);
  // Append returns a fault only when there is one to tell, so EXPECT_FALSE here means the line was
  // taken. The caller passes the line without its newline, which Append adds, and gives the time
  // again as the second argument.
  EXPECT_FALSE(history.Append(R"({"t":0,"event":"start"})", 0));
  EXPECT_EQ(files.ReadFile(u"\\_Temp\\runs\\000005.log"), "the other copy's\n");
  EXPECT_EQ(files.ReadFile(u"\\_Temp\\runs\\000006.log"), "{\"t\":0,\"event\":\"start\"}\n");
}

TEST(RunHistory, ACappedLogEndsWithALineSayingSo) {
  MemoryFileSystem files;
  files.WriteFile(u"\\_Temp\\x", "");
  files.WriteFile(u"\\SD_CARD\\SYSTEM\\nk.bin", "image");
  RunHistory history(files, kRuns, kCard);
  ASSERT_TRUE(history.Open().empty());
  // The line is 1033 bytes, 1034 with its newline, so 1100 of them come to 1,137,400 bytes and run
  // past the limit of 1,048,576. Lines dropped after the cap are not faults, which is why each
  // Append in the loop must still return nothing.
  const std::string line = R"({"t":7,"event":"status","pad":")" + std::string(1000, 'p') + "\"}";
  for (int i = 0; i < 1100; ++i) EXPECT_FALSE(history.Append(line, 7 + i));
  const std::string kept = *files.ReadFile(history.file());
  EXPECT_LE(kept.size(), RunHistory::kMaxBytes);
  // The lower bound keeps the cap from closing the log early: it must end within two lines'
  // length, 2066 bytes, of the limit.
  EXPECT_GT(kept.size(), RunHistory::kMaxBytes - 2 * line.size());
  const std::vector<std::string> lines = Lines(kept);
  ASSERT_GT(lines.size(), 2u);
  // Each line before the last must be whole and unchanged, so the cap falls between lines and
  // never inside one.
  for (size_t i = 0; i + 1 < lines.size(); ++i) ASSERT_EQ(lines[i], line) << "line " << i;
  std::string why;
  const auto last = JsonLine::Parse(lines.back(), &why);
  ASSERT_TRUE(last) << why << ": " << lines.back();
  EXPECT_EQ(last->Event(), "log-capped");
  EXPECT_EQ(last->Int("limit"), 1048576);
  // The closing line bears the time of the first line that was refused. If the file held 3 lines,
  // two would be status lines with times 7 and 8, and the third would carry 9, which is 7 + 3 - 1.
  EXPECT_EQ(last->T(), 7 + static_cast<int64_t>(lines.size()) - 1);

  // The card gets the capped log, closing line included, and not the lines the cap turned away.
  EXPECT_FALSE(history.CopyToCard());
  EXPECT_EQ(files.ReadFile(u"\\SD_CARD\\refirm-runs\\000001.log"), kept);
}

TEST(RunHistory, AFailedWriteIsToldOnceAndTheCardStillGetsEveryLine) {
  MemoryFileSystem disk;
  disk.WriteFile(u"\\_Temp\\x", "");
  disk.WriteFile(u"\\SD_CARD\\SYSTEM\\nk.bin", "image");
  FaultyFileSystem files(disk);
  files.FailNth(FaultyFileSystem::Op::kWrite, 2, Error::kNoSpace);
  RunHistory history(files, kRuns, kCard);
  ASSERT_TRUE(history.Open().empty());
  std::string all;
  for (int i = 0; i < 4; ++i) {
    const std::string line = "{\"t\":" + std::to_string(i) + ",\"event\":\"e\"}";
    all += line + "\n";
    const auto fault = history.Append(line, i);
    EXPECT_EQ(fault.has_value(), i == 1) << "line " << i;
    if (fault) {
      EXPECT_EQ(fault->step, HistoryStep::kWrite);
      EXPECT_EQ(fault->error, Error::kNoSpace);
      EXPECT_EQ(fault->path, u"\\_Temp\\runs\\000001.log");
    }
  }
  // Nothing is written after the failed line, so the unit's file is a clean beginning of the log
  // with no gap in its middle.
  EXPECT_EQ(disk.ReadFile(u"\\_Temp\\runs\\000001.log"), "{\"t\":0,\"event\":\"e\"}\n");
  EXPECT_FALSE(history.CopyToCard());
  // The card's copy holds all four lines, so it cannot be made from the unit's file, which has
  // just one. The history has to keep the text of the run itself.
  EXPECT_EQ(disk.ReadFile(u"\\SD_CARD\\refirm-runs\\000001.log"), all);
}

TEST(RunHistory, APowerCutLosesOnlyWhatCameAfterTheLastDurablePoint) {
  MemoryFileSystem files;
  files.WriteFile(u"\\_Temp\\x", "");
  RunHistory history(files, kRuns, kCard);
  ASSERT_TRUE(history.Open().empty());
  EXPECT_FALSE(history.Append("{\"t\":0,\"event\":\"a\"}", 0));
  EXPECT_FALSE(history.Append("{\"t\":1,\"event\":\"b\"}", 1));
  EXPECT_FALSE(history.MakeDurable());
  EXPECT_FALSE(history.Append("{\"t\":2,\"event\":\"c\"}", 2));
  files.LoseUnsyncedChanges();
  EXPECT_EQ(files.ReadFile(u"\\_Temp\\runs\\000001.log"),
            "{\"t\":0,\"event\":\"a\"}\n{\"t\":1,\"event\":\"b\"}\n");
}

struct CardCase {
  const char* name;
  // Sets up the card before the history opens. The case with no card leaves \SD_CARD out
  // altogether, and it is then the folder, not the log file, that the fault names.
  std::function<void(MemoryFileSystem&)> card;
  bool copied;
  const char16_t* fault_path;  // with !copied
  Error error;
};

// Whatever stops the copy, the fault names the path concerned and an earlier copy on the card
// stays byte for byte as it was. The new log may replace the old one only once it is complete.
TEST(RunHistory, TheCardTakesTheLogWholeOrIsNamedAndKeepsWhatItHad) {
  const CardCase cases[] = {
      {"an earlier copy of this run is replaced",
       [](MemoryFileSystem& f) { f.WriteFile(u"\\SD_CARD\\refirm-runs\\000001.log", "old\n"); },
       true, nullptr, Error::kOk},
      {"no card", [](MemoryFileSystem&) {}, false, u"\\SD_CARD\\refirm-runs", Error::kNotFound},
      {"a file where the folder goes",
       [](MemoryFileSystem& f) { f.WriteFile(u"\\SD_CARD\\refirm-runs", "x"); }, false,
       u"\\SD_CARD\\refirm-runs\\000001.log", Error::kNotDirectory},
      {"a full card",
       [](MemoryFileSystem& f) {
         f.WriteFile(u"\\SD_CARD\\refirm-runs\\000001.log", "old\n");
         // The log is one line of 23 bytes and a newline, 24 in all, so a room of 8 bytes cannot
         // take it.
         f.SetRoom(u"\\SD_CARD", 8);
       },
       false, u"\\SD_CARD\\refirm-runs\\000001.log", Error::kNoSpace},
      {"a read-only copy",
       [](MemoryFileSystem& f) {
         f.WriteFile(u"\\SD_CARD\\refirm-runs\\000001.log", "old\n");
         f.SetReadOnly(u"\\SD_CARD\\refirm-runs\\000001.log", true);
       },
       false, u"\\SD_CARD\\refirm-runs\\000001.log", Error::kAccessDenied},
  };
  for (const CardCase& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryFileSystem files;
    files.WriteFile(u"\\_Temp\\x", "");
    c.card(files);
    // Where the card has no such file this is empty, so the comparison after a failure also proves
    // that no partial log has appeared.
    const std::optional<std::string> before = files.ReadFile(u"\\SD_CARD\\refirm-runs\\000001.log");
    RunHistory history(files, kRuns, kCard);
    ASSERT_TRUE(history.Open().empty());
    EXPECT_FALSE(history.Append("{\"t\":0,\"event\":\"start\"}", 0));
    const auto fault = history.CopyToCard();
    const std::optional<std::string> after = files.ReadFile(u"\\SD_CARD\\refirm-runs\\000001.log");
    if (c.copied) {
      EXPECT_FALSE(fault);
      EXPECT_EQ(after, "{\"t\":0,\"event\":\"start\"}\n");
    } else {
      ASSERT_TRUE(fault);
      EXPECT_EQ(fault->path, c.fault_path);
      EXPECT_EQ(fault->error, c.error) << platform::ErrorName(fault->error);
      EXPECT_EQ(after, before) << "the card keeps what it had";
    }
    // Checked for success and failure alike: nothing may be left behind under the .new name.
    EXPECT_FALSE(files.Exists(u"\\SD_CARD\\refirm-runs\\000001.log.new"));
  }
}

// ---- Whole runs in process ----

// A newer package of one application with its CRC manifest, over an
// installed older version, with no TRIP board to ask.
void PreparePackage(UnitFixture& unit) {
  unit.WriteFile("SD_CARD/SYSTEM/version_VD4.ini", "VD4|2|b2|o2|a2");
  unit.WriteFile("NAND_FLASH/App/version_VD4.ini", "VD4|1|b1|o1|a1");
  unit.WriteFile("SD_CARD/SYSTEM/App/README.TXT", "read me");
  unit.AddMarker("SD_CARD/SYSTEM/트립체크하지마");
  // The manifest is written after README.TXT so that it matches the file's contents. The case
  // refused by the gate changes README.TXT after this point, and the mismatch is what gets it
  // refused.
  unit.WriteAppManifest();
}

struct InProcessRun {
  std::vector<JsonLine> events;
  std::string err;
  int exit_status = 0;
  std::vector<std::string> card_at_reboot;  // the card's copy when the reboot command went

  std::string Outcome() const { return events.empty() ? "" : Last("end").Str("outcome"); }
  // Searches from the end, so of several events with one name the latest is returned. If there is
  // none the result is a default JsonLine, and the test finds out when it compares a field.
  JsonLine Last(const std::string& event) const {
    for (auto e = events.rbegin(); e != events.rend(); ++e) {
      if (e->Event() == event) return *e;
    }
    return JsonLine();
  }
  // Puts a newline after each event, the same form as the log files, so the result can be compared
  // with a file's whole contents.
  std::string Texts() const {
    std::string text;
    for (const JsonLine& e : events) text += e.text() + "\n";
    return text;
  }
};

// The tool's run, the application object and its dialog, in process, as
// the tool keeps its history; `other_copy` holds the instance lock.
InProcessRun RunInProcess(UnitFixture& unit, bool other_copy = false) {
  // The variable belongs to the whole test process, so each run sets it again to its own unit's
  // root before anything is built on it.
  setenv("REFIRM_ROOT", unit.root().c_str(), 1);
  fakes::RecordingClock clock(100);
  testing_support::DialogRig rig(unit.root(), "", &clock);
  testing_support::DiskVolume volume(rig.services().files, 1ull << 30);
  rig.services().volume = &volume;
  rig.services().exit_at_end = true;
  InProcessRun run;
  // Reads the card at the moment the event arrives, since by the end of the run the file will have
  // been replaced by a longer one. The name is fixed at 000001.log, so the capture is of use only
  // for a unit's first run.
  rig.on_event = [&](const JsonLine& e) {
    if (e.Event() == "board" && e.Int("code") == 50) {
      run.card_at_reboot = Lines(unit.ReadFile("SD_CARD/refirm-runs/000001.log"));
    }
  };
  // Capture starts before KeepHistory so that a complaint about opening the history is caught
  // along with those from the run itself.
  testing::internal::CaptureStderr();
  rig.KeepHistory();
  // Has the same root and name as the tool's own lock below, so holding it makes the run a second
  // copy. It is declared before the application and so stays held until the run is over.
  platform::PosixInstanceLock other(unit.root(), "APP_UPGRADE");
  if (other_copy) {
    EXPECT_EQ(other.Acquire(nullptr), platform::InstanceLock::State::kHeld);
  }
  platform::PosixInstanceLock lock(unit.root(), "APP_UPGRADE");
  CRefirmApp app(rig.services(), lock);
  // The whole run happens inside this call. Standard error, the exit status and the events are
  // gathered only once it has returned.
  app.InitInstance();
  run.err = testing::internal::GetCapturedStderr();
  run.exit_status = app.exit_status();
  run.events = rig.events;
  return run;
}

// The unit has no package, so each run ends quickly as nothing-to-install but still takes a number
// and leaves a log. After twelve, the unit keeps 3 to 12, while the card is not trimmed.
TEST(RunHistoryRuns, TwelveRunsLeaveTheLastTenTheNewestWhole) {
  UnitFixture unit;
  std::string newest;
  for (int n = 1; n <= 12; ++n) {
    const InProcessRun run = RunInProcess(unit);
    ASSERT_EQ(run.Outcome(), "nothing-to-install") << run.Texts();
    // The history line comes second, straight after the start line, and tells which number the run
    // took.
    ASSERT_EQ(run.events[1].Event(), "history");
    EXPECT_EQ(run.events[1].Int("run"), n);
    newest = run.Texts();
  }
  std::vector<std::string> kept;
  for (int n = 3; n <= 12; ++n) kept.push_back(platform::ToUtf8(RunHistory::FileName(n)));
  EXPECT_EQ(Names(unit.Path("_Temp/runs")), kept);
  const std::string last = unit.ReadFile("_Temp/runs/000012.log");
  EXPECT_EQ(last, newest) << "the newest run's file holds every line of its log";
  EXPECT_TRUE(Lines(last).front().starts_with(R"({"t":0,"event":"start")"));
  EXPECT_NE(Lines(last).back().find(R"("event":"end")"), std::string::npos);
  // The card keeps every run's copy.
  EXPECT_EQ(Names(unit.Path("SD_CARD/refirm-runs")).size(), 12u);
  EXPECT_EQ(unit.ReadFile("SD_CARD/refirm-runs/000012.log"), last);
}

struct EndingCase {
  const char* name;
  std::function<void(UnitFixture&)> prepare;
  bool other_copy;
  const char* how;
  const char* outcome;
};

// In each ending the event stream, the unit's file and the card's copy must agree byte for byte,
// the end line included. That holds even for a second copy, which does no upgrade but still
// records its own run.
TEST(RunHistoryRuns, EachEndingLeavesItsLogOnTheCard) {
  const EndingCase cases[] = {
      {"upgraded", PreparePackage, false, "reboot", "upgraded"},
      {"refused by the gate",
       [](UnitFixture& u) {
         PreparePackage(u);
         u.WriteFile("SD_CARD/SYSTEM/App/README.TXT", "changed on the card");
       },
       false, "cancel", "refused"},
      {"no package", [](UnitFixture&) {}, false, "cancel", "nothing-to-install"},
      {"a second copy", PreparePackage, true, "second-instance", "not-run"},
  };
  for (const EndingCase& c : cases) {
    SCOPED_TRACE(c.name);
    UnitFixture::Options options;
    options.launcher = UnitFixture::Launcher::kExecutable;
    UnitFixture unit(options);
    c.prepare(unit);
    const InProcessRun run = RunInProcess(unit, c.other_copy);
    SCOPED_TRACE(run.Texts());
    EXPECT_EQ(run.Last("end").Str("how"), c.how);
    EXPECT_EQ(run.Outcome(), c.outcome);
    EXPECT_EQ(run.events.back().Event(), "end");
    EXPECT_EQ(unit.ReadFile("SD_CARD/refirm-runs/000001.log"), run.Texts());
    EXPECT_EQ(unit.ReadFile("_Temp/runs/000001.log"), run.Texts());
    if (std::string(c.how) == "reboot") {
      // Before the reboot command, the card had the log up to it.
      const std::vector<std::string> all = Lines(run.Texts());
      // Guards the end() - 2 below, which needs at least two lines to step back over.
      ASSERT_GE(all.size(), 2u);
      // The two lines left off are the reboot command's own and the end line. A log of 40 lines
      // would have had 38 on the card when the command went.
      EXPECT_EQ(run.card_at_reboot, std::vector<std::string>(all.begin(), all.end() - 2));
    }
  }
}

struct FaultCase {
  const char* name;
  std::function<void(UnitFixture&)> spoil;
  const char* event;
  const char* file;
  const char* err;  // what standard error says
};

// The history is a record beside the upgrade and must not decide its result. The failure is told
// twice, as an event and on standard error, while the package is still installed and the exit
// status stays 0.
TEST(RunHistoryRuns, AHistoryOrACardThatCannotBeWrittenCostsTheUpgradeNothing) {
  const FaultCase cases[] = {
      {"a file where the history's folder goes",
       [](UnitFixture& u) { u.WriteFile("_Temp/runs", "not a folder"); }, "history-failed",
       "\\_Temp\\runs", "the unit's history of runs failed to list \\_Temp\\runs"},
      {"a file where the card's folder goes",
       [](UnitFixture& u) { u.WriteFile("SD_CARD/refirm-runs", "not a folder"); },
       "card-log-failed", "\\SD_CARD\\refirm-runs\\000001.log",
       "the run's log could not be left on the card as \\SD_CARD\\refirm-runs\\000001.log"},
  };
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.name);
    UnitFixture unit;
    PreparePackage(unit);
    c.spoil(unit);
    const InProcessRun run = RunInProcess(unit);
    SCOPED_TRACE(run.Texts());
    EXPECT_EQ(run.Outcome(), "upgraded");
    EXPECT_EQ(unit.ReadFile("NAND_FLASH/App/README.TXT"), "read me");
    EXPECT_EQ(run.Last(c.event).Str("file"), c.file);
    EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
    EXPECT_EQ(run.exit_status, 0);
  }
}

// The card's folder of logs is beside the package: the gate, the signature,
// the install and the clean-up see none of it.
TEST(RunHistoryRuns, ACardHoldingLogsBehavesAsOneWithout) {
  // One list of events for each of the two runs, compared at the end. The start and history events
  // are left out, and so are the times.
  std::vector<std::vector<std::string>> stories;
  for (const bool with_logs : {false, true}) {
    UnitFixture unit;
    PreparePackage(unit);
    if (with_logs) {
      unit.WriteFile("SD_CARD/refirm-runs/000007.log", "{\"t\":0,\"event\":\"start\"}\n");
      unit.WriteFile("SD_CARD/refirm-runs/000007.log.new", "half");
    }
    const InProcessRun run = RunInProcess(unit);
    std::vector<std::string> story;
    for (const JsonLine& e : run.events) {
      if (e.Event() == "start" || e.Event() == "history") continue;
      std::string text = e.text();
      // Cuts everything before the first comma, which relies on the time being the first field:
      // {"t":12,"event":"end"} becomes ,"event":"end"}.
      text.erase(0, text.find(','));  // the time
      story.push_back(text);
    }
    stories.push_back(story);
    EXPECT_FALSE(unit.Exists("SD_CARD/SYSTEM")) << "the package is taken off the card";
    // The run is still number 1 although the card holds a 7, because numbers come from the unit's
    // folder alone. The older log and the half-made .new file of another run are left where they
    // were.
    const std::vector<std::string> logs =
        with_logs ? std::vector<std::string>{"000001.log", "000007.log", "000007.log.new"}
                  : std::vector<std::string>{"000001.log"};
    EXPECT_EQ(Names(unit.Path("SD_CARD/refirm-runs")), logs);
  }
  EXPECT_EQ(stories[0], stories[1]);
}

// ---- Runs of the tool killed part-way ----

// Killed at any moment, the run leaves its history no later than the run
// log it writes beside it: the log the test saw is all in the history, whose
// last line is at most 100 ms (on the run's clock) older than the last line
// the test saw.
TEST(RunHistoryKilled, TheHistoryEndsWithTheLastLinesTheRunWrote) {
  // The run is stopped when the named event has been seen this many times.
  struct Moment {
    const char* event;
    int count;
  };
  // In closing the other applications, flashing (statuses that --log takes
  // every 100 ms), after it, and at the last box.
  for (const Moment& m :
       {Moment{"status", 3}, Moment{"status", 9}, Moment{"flash", 1}, Moment{"message-open", 1}}) {
    SCOPED_TRACE(std::string(m.event) + " #" + std::to_string(m.count));
    UnitFixture unit;
    PreparePackage(unit);
    unit.WriteFile("SD_CARD/SYSTEM/Ostrane_Boot.bin", std::string(30000, '\x42'));
    fs::copy_file(REFIRM_NORUP_LIBRARY, unit.Path("Windows/NorUp.so"));
    unit.WriteFile("dev/NOR.slow", "60");
    unit.AddMarker("SD_CARD/SYSTEM/체크하지마");  // no manifest for the boot image
    testing_support::RunOptions options;
    options.stop_event = m.event;
    options.stop_count = m.count;
    options.timeout = std::chrono::seconds(60);
    const testing_support::RunResult run = unit.Run("", options);
    // A run that ended by itself would prove nothing about being killed, so the test stops here in
    // that case.
    ASSERT_EQ(run.how, "killed") << run.Describe();
    const std::vector<std::string> kept = Lines(unit.ReadFile("_Temp/runs/000001.log"));
    const std::vector<std::string> seen = Lines(unit.ReadFile(unit.LogPath()));
    ASSERT_FALSE(kept.empty());
    ASSERT_LE(seen.size(), kept.size() + 1);
    for (size_t i = 0; i < seen.size(); ++i) {
      // A line the kill cut short in the run log cannot be compared. Lines puts the mark on the
      // last line only, so nothing whole is skipped by leaving the loop.
      if (seen[i].ends_with("<cut>")) break;
      ASSERT_EQ(kept[i], seen[i]) << "line " << i;
    }
    std::string why;
    const auto last_kept = JsonLine::Parse(kept.back(), &why);
    // The history's last line must parse, so a line cut short there fails the test, unlike one in
    // the run log.
    ASSERT_TRUE(last_kept) << why;
    // If the last event the test saw was at 5000, the history must reach 4900 or later. It may
    // also be ahead, since the run can write more before the kill lands.
    EXPECT_GE(last_kept->T(), run.events.back().T() - 100);
  }
}

}  // namespace
