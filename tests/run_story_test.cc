// Whole runs of the built tool with --exit-at-end: how each kind of run ends
// in the run log's end event and in the exit status, the events that tell
// the story on the way, and the inputs that stop the tool before it starts.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/messages.h"
#include "app/status_codes.h"
#include "platform/text.h"
#include "tests/support/json_line.h"
#include "tests/support/unit_fixture.h"

namespace {

namespace fs = std::filesystem;
using testing_support::JsonLine;
using testing_support::Packet;
using testing_support::RunOptions;
using testing_support::RunResult;
using testing_support::UnitFixture;

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// For runs that reach the launcher: the fixture puts in one that can be started, and
// LauncherRuns() counts its starts. A plain UnitFixture is used where the launcher has to fail or
// is not reached.
UnitFixture::Options WithLauncher() {
  UnitFixture::Options options;
  options.launcher = UnitFixture::Launcher::kExecutable;
  return options;
}

// A newer package of two applications over an installed older version, with
// room on the volume and no TRIP board to ask. `checked`: the package
// brings CRC manifests and passes the gate; otherwise the gate is switched
// off by its marker.
void PreparePackage(UnitFixture& unit, bool checked = false) {
  // The second field decides here: 2 in the package against 1 on the unit is "newer", which goes
  // on without a question. Tests that need a question or a refusal overwrite the installed file
  // afterwards.
  unit.WriteFile("SD_CARD/SYSTEM/version_VD4.ini", "VD4|2|b2|o2|a2");
  unit.WriteFile("NAND_FLASH/App/version_VD4.ini", "VD4|1|b1|o1|a1");
  unit.WriteFile("SD_CARD/SYSTEM/App/Main.exe", "#!/bin/sh\n# the new launcher\n");
  unit.WriteFile("SD_CARD/SYSTEM/App/README.TXT", "read me");
  // The volume's size in bytes, 1024 * 1024 * 1024, far more than the two small files need.
  unit.WriteFile("dev/DSK1", "1073741824\n");
  unit.AddMarker("SD_CARD/SYSTEM/트립체크하지마");
  if (!checked) {
    unit.AddMarker("SD_CARD/SYSTEM/체크하지마");
    return;
  }
  // Comes after the application files are written, since the manifest has to match them. A test
  // that changes such a file later gets a package that fails the gate.
  unit.WriteAppManifest();
}

// A boot-loader image flashed through the stand-in library, steered by the
// control file `control` in dev/ (none when empty).
void AddBootImage(UnitFixture& unit, const std::string& control, const std::string& content = "") {
  unit.WriteFile("SD_CARD/SYSTEM/Ostrane_Boot.bin", std::string(30000, '\x42'));
  // copy_file throws when the target exists, so this helper can be called only once for each unit.
  fs::copy_file(REFIRM_NORUP_LIBRARY, unit.Path("Windows/NorUp.so"));
  // For some control files the name alone is enough, as with NOR.fail; NOR.slow is also read for
  // its content.
  if (!control.empty()) unit.WriteFile("dev/" + control, content);
}

// Runs the tool in the mode in which it ends by itself and has an exit status to check. The option
// exits_at_end and the argument --exit-at-end belong together: one is for the fixture, the other
// for the tool. The timeout only bounds a run that hangs.
RunResult RunToTheEnd(UnitFixture& unit, const std::string& script, bool shipped = false) {
  RunOptions options;
  options.shipped = shipped;
  options.exits_at_end = true;
  options.extra_args = {"--exit-at-end"};
  options.timeout = std::chrono::seconds(60);
  return unit.Run(script, options);
}

// The pointer returned points into *store, so it holds only until the next call with the same
// store. Callers keep it inside an `if`, which lets them reuse one store for event after event. On
// any count but one the failure is already recorded and the result is null, so the `if` skips the
// field checks.
const JsonLine* Only(const RunResult& run, const std::string& event, std::vector<JsonLine>* store) {
  *store = run.Named(event);
  // Not an ASSERT, because those can stand only in functions that return void.
  EXPECT_EQ(store->size(), 1u) << "events named " << event;
  return store->size() == 1 ? &store->front() : nullptr;
}

// The log holds its texts as UTF-8 and the message constants are UTF-16, so expectations are
// converted before they are compared.
std::string Utf8(std::u16string_view text) {
  return platform::ToUtf8(text);
}

// ---- Every ending, in the end event and the exit status ----

struct Ending {
  const char* name;
  std::function<void(UnitFixture&)> prepare;
  const char* script;
  const char* how;
  const char* outcome;
  const char* reason;  // "" for none
  // The start of the end event's detail, which the last line carries too;
  // "" for none.
  const char* detail;
  int exit_status;
  // What else the run must show.
  std::function<void(const RunResult&, const UnitFixture&)> check;
};

class RunEnding : public ::testing::TestWithParam<Ending> {};

TEST_P(RunEnding, EndEventAndExitStatusSayHowItWent) {
  const Ending& c = GetParam();
  UnitFixture unit(WithLauncher());
  c.prepare(unit);
  // Every ending of the shipped tool.
  const RunResult run = RunToTheEnd(unit, c.script, /*shipped=*/true);
  SCOPED_TRACE(run.Describe());

  EXPECT_TRUE(run.log_errors.empty());
  EXPECT_TRUE(run.Exited(c.exit_status)) << "the tool should exit by itself with its status";
  ASSERT_FALSE(run.events.empty());
  const JsonLine& end = run.events.back();
  ASSERT_EQ(end.Event(), "end");
  EXPECT_EQ(run.Count("end"), 1);
  EXPECT_EQ(end.Str("how"), c.how);
  EXPECT_EQ(end.Str("outcome"), c.outcome);
  if (*c.reason == '\0') {
    EXPECT_FALSE(end.Has("reason"));
  } else {
    EXPECT_EQ(end.Str("reason"), c.reason);
  }
  const std::string detail = end.Str("detail");
  if (*c.detail == '\0') {
    EXPECT_EQ(detail, "");
  } else {
    EXPECT_TRUE(detail.starts_with(c.detail)) << detail;
    EXPECT_TRUE(Contains(run.out.substr(run.out.rfind("refirm: ")), " (" + detail + ")"))
        << "the last line names the cause";
  }

  // Every box is logged as it opens, then as it closes.
  const auto opened = run.Named("message-open");
  const auto closed = run.Named("message");
  ASSERT_EQ(opened.size(), closed.size());
  for (size_t i = 0; i < opened.size(); ++i) {
    EXPECT_EQ(opened[i].Str("text"), closed[i].Str("text"));
    EXPECT_EQ(opened[i].Int("kind"), closed[i].Int("kind"));
    EXPECT_EQ(opened[i].Int("timeout"), closed[i].Int("timeout"));
    EXPECT_LE(opened[i].T(), closed[i].T());
  }

  // After the reboot command the unit is gone: nothing follows it on the
  // board. A cancel closes the bracket and starts the launcher.
  ASSERT_FALSE(run.packets.empty());
  if (std::string(c.how) == "reboot") {
    EXPECT_EQ(run.packets.back(), (Packet{50, 0, 0}));
    EXPECT_EQ(unit.LauncherRuns(), 0);
  } else {
    EXPECT_EQ(run.packets.back(), (Packet{56, 0, 0}));
    EXPECT_EQ(unit.LauncherRuns(), 1);
  }
  if (c.check) c.check(run, unit);
}

INSTANTIATE_TEST_SUITE_P(
    RunStory, RunEnding,
    ::testing::Values(
        Ending{"Upgraded", [](UnitFixture& u) { PreparePackage(u, /*checked=*/true); }, "",
               "reboot", "upgraded", "", "", 0,
               [](const RunResult& run, const UnitFixture& unit) {
                 std::vector<JsonLine> store;
                 if (const JsonLine* v = Only(run, "version", &store)) {
                   EXPECT_EQ(v->Str("package"), "VD4|2|b2|o2|a2");
                   EXPECT_EQ(v->Str("installed"), "VD4|1|b1|o1|a1");
                   EXPECT_EQ(v->Str("decision"), "newer");
                   EXPECT_FALSE(v->Bool("forced"));
                   EXPECT_EQ(v->Str("action"), "go-on");
                 }
                 if (const JsonLine* p = Only(run, "trip-probe", &store)) {
                   EXPECT_EQ(p->Str("result"), "skipped");
                 }
                 if (const JsonLine* g = Only(run, "gate", &store)) {
                   EXPECT_EQ(g->Str("result"), "passed");
                 }
                 if (const JsonLine* i = Only(run, "install", &store)) {
                   EXPECT_EQ(i->Str("result"), "ok");
                   EXPECT_EQ(i->Int("copied"), 2);
                   EXPECT_EQ(i->Int("total"), 2);
                   EXPECT_EQ(i->Int("verified"), 2);
                 }
                 EXPECT_EQ(run.Count("flash"), 0) << "no image, no flashing step";
                 EXPECT_EQ(unit.ReadFile("NAND_FLASH/App/README.TXT"), "read me");
               }},
        Ending{"FlashFailed",
               [](UnitFixture& u) {
                 PreparePackage(u);
                 AddBootImage(u, "NOR.fail");
               },
               "", "reboot", "upgraded-with-failures", "flash", "boot-loader: failed", 3,
               [](const RunResult& run, const UnitFixture& unit) {
                 std::vector<JsonLine> store;
                 if (const JsonLine* f = Only(run, "flash", &store)) {
                   EXPECT_EQ(f->Str("step"), "boot-loader");
                   EXPECT_EQ(f->Str("result"), "failed");
                   EXPECT_EQ(f->Str("message"), Utf8(messages::kBootFlashFailed));
                 }
                 if (const JsonLine* g = Only(run, "gate", &store)) {
                   EXPECT_EQ(g->Str("result"), "skipped");
                 }
                 EXPECT_FALSE(unit.Exists("dev/NOR.img"));
                 EXPECT_EQ(unit.ReadFile("NAND_FLASH/App/README.TXT"), "read me");
               }},
        Ending{"FlashControlFileMalformed",
               [](UnitFixture& u) {
                 PreparePackage(u);
                 AddBootImage(u, "NOR.slow", "2 s");
               },
               "", "reboot", "upgraded-with-failures", "flash", "boot-loader: failed", 3,
               [](const RunResult& run, const UnitFixture&) {
                 EXPECT_TRUE(Contains(run.err, "dev/NOR.slow")) << "the stand-in names its file";
                 EXPECT_TRUE(Contains(run.err, "'2 s'"));
               }},
        Ending{"RefusedByVersion",
               [](UnitFixture& u) {
                 PreparePackage(u);
                 u.WriteFile("NAND_FLASH/App/version_VD4.ini", "VD4|3|b3|o3|a3");
               },
               "key enter", "cancel", "refused", "version", "older version declined", 4,
               [](const RunResult& run, const UnitFixture& unit) {
                 std::vector<JsonLine> store;
                 if (const JsonLine* v = Only(run, "version", &store)) {
                   EXPECT_EQ(v->Str("installed"), "VD4|3|b3|o3|a3");
                   EXPECT_EQ(v->Str("decision"), "older");
                   EXPECT_EQ(v->Str("action"), "ask-older");
                 }
                 EXPECT_EQ(run.MessageTexts(),
                           std::vector<std::string>{Utf8(messages::kOlderVersion)});
                 EXPECT_EQ(run.Count("gate"), 0);
                 EXPECT_TRUE(unit.Exists("SD_CARD/SYSTEM/App/README.TXT"));
               }},
        Ending{"RefusedByCrc",
               [](UnitFixture& u) {
                 PreparePackage(u, /*checked=*/true);
                 u.WriteFile("SD_CARD/SYSTEM/App/README.TXT", "read me, changed on the card");
               },
               "", "cancel", "refused", "crc",
               "changed: \\SD_CARD\\SYSTEM\\App\\readme.txt (crcApp.ini says ", 4,
               [](const RunResult& run, const UnitFixture& unit) {
                 std::vector<JsonLine> store;
                 if (const JsonLine* g = Only(run, "gate", &store)) {
                   EXPECT_EQ(g->Str("result"), "failed");
                   EXPECT_EQ(g->Str("part"), "apps");
                   EXPECT_EQ(g->Str("verdict"), "differs");
                   EXPECT_EQ(g->Str("file"), "\\SD_CARD\\SYSTEM\\App\\readme.txt");
                   EXPECT_TRUE(Contains(g->Str("detail"), "readme.txt")) << g->Str("detail");
                 }
                 EXPECT_EQ(run.MessageTexts(),
                           std::vector<std::string>{Utf8(messages::kCrcFailed)});
                 EXPECT_EQ(run.Count("install"), 0);
                 EXPECT_FALSE(unit.Exists("NAND_FLASH/App/README.TXT"));
               }},
        Ending{"NothingToInstall", [](UnitFixture&) {}, "", "cancel", "nothing-to-install",
               "no-package", "", 5,
               [](const RunResult& run, const UnitFixture&) {
                 EXPECT_EQ(run.MessageTexts(),
                           std::vector<std::string>{Utf8(messages::kNoPackage)});
                 EXPECT_EQ(run.Count("version"), 0);
               }},
        Ending{"CopyFailed",
               [](UnitFixture& u) {
                 PreparePackage(u);
                 // The unit's cache file comes back from its backup before the
                 // copy, where the package wants a folder of that name.
                 u.WriteFile("NAND_FLASH/App/gccache.dat", "the unit's cache");
                 u.WriteFile("SD_CARD/SYSTEM/App/gccache.dat/inside.bin", "x");
               },
               "tap 1 1", "reboot", "failed", "copy", "copy failed", 6,
               [](const RunResult& run, const UnitFixture& unit) {
                 std::vector<JsonLine> store;
                 if (const JsonLine* i = Only(run, "install", &store)) {
                   EXPECT_EQ(i->Str("result"), "copy-failed");
                   EXPECT_EQ(i->Int("total"), 3);
                   EXPECT_LT(i->Int("copied"), 3);
                   EXPECT_EQ(i->Int("verified"), 0);
                 }
                 EXPECT_EQ(run.MessageTexts(),
                           std::vector<std::string>{Utf8(messages::kCopyFailed)});
                 EXPECT_TRUE(unit.Exists("SD_CARD/SYSTEM/App/README.TXT"))
                     << "the package stays for the next start";
               }}),
    [](const ::testing::TestParamInfo<Ending>& info) { return std::string(info.param.name); });

// ---- The terminal ----

// The terminal's lines of each status: its own line, then the percentage
// lines that follow it.
std::map<int, std::vector<std::string>> TerminalLinesByStatus(const std::string& out) {
  std::map<int, std::vector<std::string>> lines;
  int status = 0;
  size_t start = 0;
  while (start < out.size()) {
    size_t end = out.find('\n', start);
    if (end == std::string::npos) end = out.size();
    const std::string line = out.substr(start, end - start);
    start = end + 1;
    if (line.rfind("status ", 0) == 0) {
      status = std::stoi(line.substr(7));
      lines[status].push_back(line);
    } else if (status != 0 && line.rfind("  ", 0) == 0 && line.ends_with(" %")) {
      lines[status].push_back(line);
    }
  }
  return lines;
}

const std::vector<std::string> kEveryTenth = {"  10 %", "  20 %", "  30 %", "  40 %", "  50 %",
                                              "  60 %", "  70 %", "  80 %", "  90 %", "  100 %"};

// Every counted step tells its tenths: twenty files make each tenth a
// whole number of them. Each status line is glossed in English.
TEST(RunStoryTerminal, CountedStepsReachTheTerminalAtEachTenth) {
  UnitFixture unit(WithLauncher());
  for (int i = 0; i < 18; ++i) {
    unit.WriteFile("SD_CARD/SYSTEM/App/data" + std::to_string(i) + ".bin", std::to_string(i));
  }
  PreparePackage(unit, /*checked=*/true);
  const RunResult run = RunToTheEnd(unit, "");
  SCOPED_TRACE(run.Describe());
  EXPECT_TRUE(run.Exited(0));

  const auto lines = TerminalLinesByStatus(run.out);
  for (const int code :
       {status::kCrcCheck, status::kCopy, status::kVerify, status::kDeletePackage}) {
    SCOPED_TRACE(code);
    const auto at = lines.find(code);
    ASSERT_NE(at, lines.end());
    std::vector<std::string> want = {"status " + std::to_string(code) + ": " +
                                     messages::StatusLine(code)->gloss + " | " +
                                     Utf8(messages::StatusText(code))};
    want.insert(want.end(), kEveryTenth.begin(), kEveryTenth.end());
    EXPECT_EQ(at->second, want);
  }
  EXPECT_NE(run.out.find("\nclosing 111: the upgrade is complete | " +
                         Utf8(messages::ClosingText(status::kClosingDone)) + "\n"),
            std::string::npos);
}

TEST(RunStoryTerminal, FlashingProgressReachesTheTerminalAtEachTenth) {
  UnitFixture unit(WithLauncher());
  PreparePackage(unit);
  AddBootImage(unit, "NOR.lockstep");  // every percentage is seen
  const RunResult run = RunToTheEnd(unit, "");
  SCOPED_TRACE(run.Describe());
  EXPECT_TRUE(run.Exited(0));

  std::vector<std::string> progress = TerminalLinesByStatus(run.out)[status::kFlashBoot];
  ASSERT_FALSE(progress.empty());
  progress.erase(progress.begin());
  EXPECT_EQ(progress, kEveryTenth);
  std::vector<JsonLine> store;
  if (const JsonLine* f = Only(run, "flash", &store)) {
    EXPECT_EQ(f->Str("result"), "ok");
    EXPECT_EQ(f->Int("percent"), 100);
  }
}

// ---- A package too large for the volume ----

// The room is judged before anything is flashed: the refusal changes
// nothing, the boot loader included.
TEST(RunStoryRoom, APackageTooLargeForTheVolumeFlashesNothing) {
  UnitFixture unit(WithLauncher());
  PreparePackage(unit);
  // No control file, so the image would be flashed without trouble if the run got that far. Only
  // an early check of the room can keep NOR.img from appearing.
  AddBootImage(unit, "");
  // 3 << 20 is 3145728 bytes, more than the 2097152 that the volume is given on the next line.
  unit.WriteFile("SD_CARD/SYSTEM/App/Map.dat", std::string(3 << 20, 'm'));
  unit.WriteFile("dev/DSK1", "2097152\n");  // 2 MiB
  const RunResult run = RunToTheEnd(unit, "tap 1 1\n");
  SCOPED_TRACE(run.Describe());
  // Status 4 is a refusal, which says that the unit was not changed, as against 6 for a copy that
  // broke off.
  EXPECT_TRUE(run.Exited(4));
  std::vector<JsonLine> store;
  if (const JsonLine* end = Only(run, "end", &store)) {
    EXPECT_EQ(end->Str("outcome"), "refused");
    EXPECT_EQ(end->Str("reason"), "capacity");
  }
  EXPECT_EQ(run.Count("flash"), 0);
  EXPECT_FALSE(unit.Exists("dev/NOR.img"));
  EXPECT_TRUE(unit.Exists("SD_CARD/SYSTEM/Ostrane_Boot.bin"));
  EXPECT_EQ(unit.ReadFile("NAND_FLASH/App/version_VD4.ini"), "VD4|1|b1|o1|a1");
}

// ---- Parts the package brought that were not installed ----

// The end names each part left out and why; one that found no board makes
// the upgrade one with failures, one a marker skipped does not.
TEST(RunStorySkipped, TheEndNamesThePartsLeftOut) {
  struct Case {
    const char* name;
    bool skip_marker;  // else no board answers: there is no serial line
    const char* outcome;
    const char* reason;
    const char* skipped;
    int exit_status;
  } cases[] = {
      {"marker", true, "upgraded", "", "trip:marker", 0},
      {"no board", false, "upgraded-with-failures", "trip", "trip:no-board", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UnitFixture unit(WithLauncher());
    PreparePackage(unit);
    // The prepared package has no TRIP firmware. Adding it gives the package a part that can be
    // left out, in both cases.
    unit.WriteFile("SD_CARD/SYSTEM/App/W4T_TRIP_ASSISTBOOT.bin", "firmware");
    // With the marker gone the tool looks for the board, and no board answers.
    if (!c.skip_marker) unit.Remove("SD_CARD/SYSTEM/트립체크하지마");
    const RunResult run = RunToTheEnd(unit, "tap 1 1\ntap 1 1\n");
    SCOPED_TRACE(run.Describe());
    EXPECT_TRUE(run.Exited(c.exit_status));
    std::vector<JsonLine> store;
    if (const JsonLine* end = Only(run, "end", &store)) {
      EXPECT_EQ(end->Str("outcome"), c.outcome);
      // The log leaves out an empty reason, so its absence is read as "".
      EXPECT_EQ(end->Has("reason") ? end->Str("reason") : "", c.reason);
      EXPECT_EQ(end->Str("skipped"), c.skipped);
    }
    // A TRIP part left out, for either cause, does not hold back the applications.
    EXPECT_EQ(unit.ReadFile("NAND_FLASH/App/README.TXT"), "read me");
  }
}

// ---- A launcher that cannot start ----

// A run that is to end does not retry for ever: after the first failure's
// box it ends, saying so, and naming the end it followed.
TEST(RunStoryLauncher, ABrokenLauncherEndsARunThatExitsAtItsEnd) {
  const struct {
    const char* name;
    std::function<void(UnitFixture&)> prepare;
    const char* script;
    std::u16string_view first_box;
    const char* detail;
  } kCases[] = {
      {"missing", [](UnitFixture&) {}, "", messages::kNoPackage,
       "no package on the card; then cannot start \\NAND_FLASH\\App\\Main.exe: not found"},
      {"a folder", [](UnitFixture& u) { u.MakeFolder("NAND_FLASH/App/Main.exe"); }, "",
       messages::kNoPackage,
       "no package on the card; then cannot start \\NAND_FLASH\\App\\Main.exe: "},
      {"missing after an older version declined",
       [](UnitFixture& u) {
         PreparePackage(u);
         u.WriteFile("NAND_FLASH/App/version_VD4.ini", "VD4|3|b3|o3|a3");
       },
       "key enter", messages::kOlderVersion,
       "older version declined; then cannot start \\NAND_FLASH\\App\\Main.exe: not found"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    UnitFixture unit;
    c.prepare(unit);
    const RunResult run = RunToTheEnd(unit, c.script);
    SCOPED_TRACE(run.Describe());
    EXPECT_TRUE(run.Exited(6));
    EXPECT_EQ(run.MessageTexts(),
              (std::vector<std::string>{Utf8(c.first_box), Utf8(messages::kLauncherFailed)}));
    std::vector<JsonLine> store;
    if (const JsonLine* end = Only(run, "end", &store)) {
      EXPECT_EQ(end->Str("how"), "cancel");
      EXPECT_EQ(end->Str("outcome"), "failed");
      EXPECT_EQ(end->Str("reason"), "launcher");
      EXPECT_TRUE(end->Str("detail").starts_with(c.detail)) << end->Str("detail");
      EXPECT_TRUE(Contains(run.out, "refirm: failed: the unit's launcher could not be started (" +
                                        end->Str("detail") + ")\n"));
    }
  }
}

// ---- A box that nobody answers ----

TEST(RunStoryUnanswered, HeadlessRunSaysWhatItWaitsForAndHowToAnswer) {
  UnitFixture unit(WithLauncher());
  PreparePackage(unit);
  unit.WriteFile("NAND_FLASH/App/version_VD4.ini", "VD4|2|b2|o2|a2");  // the same: a question
  // exits_at_end is not set as in RunToTheEnd, because this run is meant to be cut off. The short
  // timeout is the expected end, and it leaves the tool six seconds to print its note.
  RunOptions options;
  options.extra_args = {"--exit-at-end"};
  options.timeout = std::chrono::seconds(6);
  // A comment line is no answer, so the question meets a script without any.
  const RunResult run = unit.Run("# the question gets no line\n", options);
  SCOPED_TRACE(run.Describe());
  // Fatal, because the checks that follow make sense only for a run still waiting at its box.
  ASSERT_EQ(run.how, "timeout") << "the run should still wait at the question";
  // One box opened and none closed, which is what a waiting box looks like in the log.
  EXPECT_EQ(run.Count("message-open"), 1);
  EXPECT_EQ(run.Count("message"), 0);
  EXPECT_TRUE(Contains(run.err, "message box 1 (kind 2, Yes and No"));
  EXPECT_TRUE(Contains(run.err, "업그레이드 하시겠습니까?"));
  // The line asked for is 1 although the script has a comment line, since comments do not count as
  // answers.
  EXPECT_TRUE(Contains(run.err, "line 1 of the --script file"));
  // The hint spells out a script line for each choice: move the selection and confirm, or confirm
  // what is selected.
  EXPECT_TRUE(Contains(run.err, "\"key up; key enter\""));
  EXPECT_TRUE(Contains(run.err, "\"key enter\""));
  // Said once, not at every check; the run log has it too.
  EXPECT_EQ(run.err.find("message box 1"), run.err.rfind("message box 1"));
  std::vector<JsonLine> store;
  if (const JsonLine* note = Only(run, "unanswered", &store)) {
    EXPECT_EQ(note->Int("box"), 1);
    EXPECT_EQ(note->Int("kind"), 2);
  }
}

// A script with lines that no box got is out of step with the boxes: the
// run says so, and each box says which line answered it.
TEST(RunStoryScript, LinesNoBoxGotAreWarnedOf) {
  UnitFixture unit(WithLauncher());
  PreparePackage(unit, /*checked=*/true);
  const RunResult run = RunToTheEnd(unit, "# the completion box\ntap 1 1\nkey enter\n-\n");
  SCOPED_TRACE(run.Describe());
  EXPECT_TRUE(run.Exited(0));
  std::vector<JsonLine> store;
  if (const JsonLine* message = Only(run, "message", &store)) {
    EXPECT_EQ(message->Int("line"), 1);
  }
  std::vector<JsonLine> unused_store;
  if (const JsonLine* unused = Only(run, "script-unused", &unused_store)) {
    EXPECT_EQ(unused->Int("first"), 2);
    EXPECT_EQ(unused->Int("count"), 2);
  }
  EXPECT_TRUE(Contains(run.err, "2 lines of the --script file, from line 2, answered no box"));
  // The warning must be logged before the end event, which is the last one of a run.
  EXPECT_LT(run.IndexOf("script-unused"), run.IndexOf("end"));
}

// ---- Another copy runs ----

TEST(RunStoryOtherCopy, ExitsWithItsOwnStatusAtTheEnd) {
  UnitFixture unit(WithLauncher());
  // The other copy: this test's process holds the lock.
  const int fd =
      open((unit.root() + "/APP_UPGRADE.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  ASSERT_GE(fd, 0);
  // A flock lock belongs to the open file, so the tool, which opens the lock file for itself,
  // finds it taken. O_CLOEXEC above keeps the descriptor out of the tool's process, where it would
  // share this lock.
  ASSERT_EQ(flock(fd, LOCK_EX), 0);
  const RunResult run = RunToTheEnd(unit, "");
  // Closing gives up the lock, so it must wait until the run is over.
  close(fd);
  SCOPED_TRACE(run.Describe());
  // Status 7 belongs to this ending alone, so a caller can tell it from a refusal or a failure.
  EXPECT_TRUE(run.Exited(7));
  const auto ends = run.Named("end");
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_EQ(ends[0].Str("how"), "second-instance");
  EXPECT_EQ(ends[0].Str("outcome"), "not-run");
  EXPECT_TRUE(Contains(run.err, "another copy of the tool runs"));
}

// ---- Inputs that stop the tool before it starts ----

// A folder without any of the unit's folders (a PC's "/", a mistyped path)
// is no unit: nothing is made in it.
TEST(RunStoryNoUnit, ARootWithoutTheUnitsFoldersIsRefused) {
  UnitFixture unit;
  unit.MakeFolder("empty");
  const std::string empty = unit.Path("empty");
  RunOptions options;
  options.exits_at_end = true;
  // The whole argument list is given here, because the root has to be the empty folder and not the
  // fixture's unit.
  const RunResult run = unit.RunWithArgs({"--root", empty, "--headless", "--exit-at-end"}, options);
  SCOPED_TRACE(run.Describe());
  EXPECT_TRUE(run.Exited(1));
  EXPECT_TRUE(Contains(run.err, empty));
  EXPECT_TRUE(Contains(run.err, "none of the unit's folders"));
  // Not even a log, a lock file or a folder may be left in a place that is no unit.
  EXPECT_TRUE(fs::is_empty(empty));
}

// A root laid out by hand without the unit's scratch folders: the tool
// makes them, as the unit's OS has them, instead of reading a missing \Temp
// as a package whose manifests cannot be made.
TEST(RunStoryNoUnit, TheScratchFoldersAreMadeWhenMissing) {
  UnitFixture unit(WithLauncher());
  PreparePackage(unit, /*checked=*/true);
  unit.Remove("Temp");
  unit.Remove("_Temp");
  const RunResult run = RunToTheEnd(unit, "");
  SCOPED_TRACE(run.Describe());
  EXPECT_TRUE(run.Exited(0));
  EXPECT_EQ(run.events.back().Str("outcome"), "upgraded");
  for (const char* folder : {"Temp", "_Temp"}) {
    EXPECT_TRUE(fs::is_directory(unit.Path(folder))) << folder;
    EXPECT_TRUE(Contains(run.err, std::string("the unit root had no ") + folder + " folder; made " +
                                      unit.Path(folder)))
        << folder;
  }
  // A file where the folder belongs is named, and nothing is done.
  unit.Remove("Temp");
  unit.WriteFile("Temp", "");
  const RunResult refused = RunToTheEnd(unit, "");
  EXPECT_TRUE(refused.Exited(1)) << refused.Describe();
  EXPECT_TRUE(
      Contains(refused.err, "the unit's \\Temp folder " + unit.Path("Temp") + " is not a folder"))
      << refused.Describe();
  EXPECT_TRUE(refused.events.empty()) << refused.Describe();
}

// The unit's other folders are not made: a run without one says which is
// missing and what that costs, and a step that fails for it names the file
// it looked for.
TEST(RunStoryNoUnit, AMissingUnitFolderIsNamedWithWhatItCosts) {
  struct Case {
    const char* folder;
    const char* outcome;
    std::vector<std::string> err;  // pieces, ROOT for the unit root
  };
  const std::vector<Case> cases = {
      {"SD_CARD", "nothing-to-install", {"no SD_CARD folder (ROOT/SD_CARD): no card"}},
      {"Windows",
       "upgraded-with-failures",
       {"no Windows folder (ROOT/Windows): no flashing libraries",
        "the boot-loader step found no usable flashing library at ROOT/Windows/NorUp.so"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    UnitFixture unit(WithLauncher());
    PreparePackage(unit);
    AddBootImage(unit, "");
    unit.Remove(c.folder);
    const RunResult run = RunToTheEnd(unit, "");
    SCOPED_TRACE(run.Describe());
    const auto ends = run.Named("end");
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0].Str("outcome"), c.outcome);
    for (std::string piece : c.err) {
      for (size_t at; (at = piece.find("ROOT")) != std::string::npos;) {
        piece.replace(at, 4, unit.root());
      }
      EXPECT_TRUE(Contains(run.err, piece)) << piece;
    }
  }
}

struct BadInput {
  const char* name;
  const char* script;
  // Null and "" are different inputs: null leaves the file out, while "" makes an empty file,
  // which is itself a fault.
  const char* capacity;  // dev/DSK1, or null for none
  // 2 for a fault in the script and 1 for one in the capacity file.
  int exit_status;
  std::vector<std::string> mentions;  // pieces standard error must hold
};

class RunBadInput : public ::testing::TestWithParam<BadInput> {};

// The unit gets a package that would install, so if it stays unchanged the reason is the bad input
// and not a lack of work.
TEST_P(RunBadInput, ExitsNamingTheFaultBeforeTouchingTheUnit) {
  const BadInput& c = GetParam();
  UnitFixture unit(WithLauncher());
  PreparePackage(unit);
  // PreparePackage wrote a valid capacity. It is removed so that a case with null really runs
  // without the file.
  unit.Remove("dev/DSK1");
  if (c.capacity != nullptr) unit.WriteFile("dev/DSK1", c.capacity);
  const RunResult run = RunToTheEnd(unit, c.script);
  SCOPED_TRACE(run.Describe());
  // The tool must end by itself with its status, not be stopped by the timeout.
  EXPECT_EQ(run.how, "exited");
  EXPECT_TRUE(run.Exited(c.exit_status));
  for (const std::string& mention : c.mentions) {
    EXPECT_TRUE(Contains(run.err, mention)) << "standard error lacks " << mention;
  }
  // The input is checked before the run begins, so there is no event, not even an end event, and
  // nothing is sent to the board.
  EXPECT_TRUE(run.events.empty());
  EXPECT_TRUE(run.packets.empty());
  EXPECT_EQ(unit.ReadFile("NAND_FLASH/App/version_VD4.ini"), "VD4|1|b1|o1|a1");
  // A cancelled run would start the launcher; a run stopped by its input must not.
  EXPECT_EQ(unit.LauncherRuns(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    RunStory, RunBadInput,
    ::testing::Values(
        BadInput{"UnknownKeyName", "key escape\n", nullptr, 2, {"line 1", "escape"}},
        BadInput{
            "KeyOutsideTheKeypad", "key up; key enter\nkey 13\n", nullptr, 2, {"line 2", "13"}},
        BadInput{"TapInScreenCoordinates",
                 "# first box\n-\ntap 600 330\n",
                 nullptr,
                 2,
                 {"line 3", "tap 600 330"}},
        BadInput{"TapMissingY", "tap 10\n", nullptr, 2, {"line 1", "tap"}},
        BadInput{"WaitWithoutNumber", "wait a moment\n", nullptr, 2, {"line 1", "wait"}},
        BadInput{"CapacityWithUnit", "", "2 MB", 1, {"dev/DSK1", "'2 MB'"}},
        BadInput{"CapacityEmpty", "", "", 1, {"dev/DSK1"}},
        BadInput{"CapacityNegative", "", "-5\n", 1, {"dev/DSK1", "-5"}},
        BadInput{"CapacityInHex", "", "0x100000", 1, {"dev/DSK1", "0x100000"}},
        BadInput{"CapacityPastTheRange", "", "18446744073709551616", 1, {"dev/DSK1"}},
        BadInput{"CapacityOfTwoNumbers", "", "1024 2048\n", 1, {"dev/DSK1"}}),
    [](const ::testing::TestParamInfo<BadInput>& info) { return std::string(info.param.name); });

}  // namespace
