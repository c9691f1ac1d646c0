// Whole runs of the built tool under strace: a run killed inside the restore
// of the per-unit files and run again, and the order in which an upgrade
// makes each change durable before the next step relies on it.

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/pattern_bytes.h"
#include "tests/support/unit_fixture.h"

namespace {

namespace fs = std::filesystem;
using testing_support::Packet;
using testing_support::PatternBytes;
using testing_support::RunOptions;
using testing_support::RunResult;
using testing_support::UnitFixture;

bool OnPath(const std::string& program) {
  const char* path = getenv("PATH");
  std::string_view dirs = path != nullptr ? path : "";
  while (!dirs.empty()) {
    const size_t colon = dirs.find(':');
    std::string candidate(dirs.substr(0, colon));
    if (!candidate.empty()) {
      candidate += '/';
      candidate += program;
      if (access(candidate.c_str(), X_OK) == 0) return true;
    }
    dirs.remove_prefix(colon == std::string_view::npos ? dirs.size() : colon + 1);
  }
  return false;
}

const char kNoStrace[] = "strace is not on PATH: no run can be traced or killed at a chosen call";

// The wrapper that runs the tool under strace, following its threads and
// naming the path of every descriptor, with the trace in `trace_file`.
std::vector<std::string> Strace(const std::string& trace_file,
                                std::initializer_list<std::string> more) {
  std::vector<std::string> words = {"strace", "-f", "-qq", "-y", "-o", trace_file};
  words.insert(words.end(), more);
  return words;
}

// ---- The upgrade ----

struct KeptFile {
  const char* unit;
  const char* backup;
};

// In the order the install backs them up and restores them.
constexpr KeptFile kKeptFiles[] = {
    {"NAND_FLASH/App/gccache.dat", "_Temp/gccache.dat"},
    {"NAND_FLASH/App/sccache.dat", "_Temp/sccache.dat"},
    {"NAND_FLASH/touch.dat", "_Temp/touch.dat"},
};

// The unit's own bytes of kept file i, each of another size; the first is
// larger than a copy's buffer.
std::string KeptBytes(int i) {
  constexpr size_t kSizes[] = {70001, 4099, 333};
  return PatternBytes(kSizes[i], 40 + i);
}

const char kPackageVersion[] = "VD4|2|b2|o2|a2";
const char kTaps[] = "tap 1 1\ntap 1 1\n";

struct AppFile {
  const char* path;  // below App/ in the package and on the unit
  std::string bytes;
};

std::vector<AppFile> PackageApps() {
  return {{"Main.exe", "#!/bin/sh\n# the new launcher\n"},
          {"README.TXT", PatternBytes(9000, 7)},
          {"Kivelstone/Map.dat", PatternBytes(20000, 8)}};
}

// A unit whose installed version is older than the package's on the card,
// with an application the package no longer has, every per-unit file, and
// in _Temp stale backups of them when `stale_backups`. The package skips the
// CRC gate and the TRIP board, and brings the application manifest the
// install reads its copies back against.
void PrepareUpgrade(UnitFixture& unit, bool stale_backups) {
  unit.WriteFile("SD_CARD/SYSTEM/version_VD4.ini", kPackageVersion);
  for (const AppFile& app : PackageApps()) {
    unit.WriteFile(std::string("SD_CARD/SYSTEM/App/") + app.path, app.bytes);
  }
  unit.AddMarker("SD_CARD/SYSTEM/체크하지마");
  unit.AddMarker("SD_CARD/SYSTEM/트립체크하지마");
  unit.WriteAppManifest();

  unit.WriteFile("NAND_FLASH/App/version_VD4.ini", "VD4|1|b1|o1|a1");
  unit.AddLauncher();
  unit.WriteFile("NAND_FLASH/App/Old.exe", "an application of the old version");
  unit.WriteFile("dev/DSK1", "1073741824");
  for (int i = 0; i < 3; ++i) {
    unit.WriteFile(kKeptFiles[i].unit, KeptBytes(i));
    if (stale_backups) unit.WriteFile(kKeptFiles[i].backup, "stale backup " + std::to_string(i));
  }
}

// `path` on the unit holds exactly `bytes`, which may be too many to print.
void ExpectHolds(const UnitFixture& unit, const std::string& path, const std::string& bytes) {
  if (!unit.Exists(path)) {
    ADD_FAILURE() << path << " is missing";
    return;
  }
  const std::string held = unit.ReadFile(path);
  EXPECT_TRUE(held == bytes) << path << " holds " << held.size() << " bytes other than the "
                             << bytes.size() << " expected";
}

// Files whose names end in ".tmp" anywhere below `folder`.
std::vector<std::string> TemporaryFiles(const UnitFixture& unit, const std::string& folder) {
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(unit.Path(folder))) {
    if (entry.path().extension() == ".tmp") found.push_back(entry.path().string());
  }
  return found;
}

// The run rebooted after installing the package, and every per-unit file
// holds the unit's own bytes, on the unit and in its backup.
void ExpectInstalledKeepingTheUnitFiles(const UnitFixture& unit, const RunResult& run) {
  EXPECT_EQ(run.how, "reboot");
  ASSERT_FALSE(run.packets.empty());
  EXPECT_EQ(run.packets.back(), (Packet{50, 0, 0}));
  const auto verified = run.Named("verify");
  ASSERT_EQ(verified.size(), 1u);
  EXPECT_EQ(verified[0].Str("result"), "ok");
  EXPECT_EQ(verified[0].Int("verified"), 3);

  for (int i = 0; i < 3; ++i) {
    ExpectHolds(unit, kKeptFiles[i].unit, KeptBytes(i));
    ExpectHolds(unit, kKeptFiles[i].backup, KeptBytes(i));
  }
  for (const AppFile& app : PackageApps()) {
    ExpectHolds(unit, std::string("NAND_FLASH/App/") + app.path, app.bytes);
  }
  EXPECT_EQ(unit.ReadFile("NAND_FLASH/App/version_VD4.ini"), kPackageVersion);
  EXPECT_FALSE(unit.Exists("NAND_FLASH/App/Old.exe"));
  EXPECT_FALSE(unit.Exists("SD_CARD/SYSTEM"));
  EXPECT_EQ(TemporaryFiles(unit, "NAND_FLASH"), std::vector<std::string>{});
  EXPECT_EQ(TemporaryFiles(unit, "_Temp"), std::vector<std::string>{});
}

// ---- The trace ----

struct Call {
  int line = 0;  // in the trace, from 1
  std::string name;
  // Each argument: the path -y gives a descriptor, a string decoded, or
  // anything else as printed.
  std::vector<std::string> args;
  bool failed = false;  // returned -1
  std::string text;     // the line itself

  const std::string& Text(size_t i) const {
    static const std::string kNone;
    return i < args.size() ? args[i] : kNone;
  }
  bool TextHas(size_t i, std::string_view part) const {
    return Text(i).find(part) != std::string::npos;
  }
};

// Reads up to the unescaped `close`, decoding strace's escapes (octal and
// C's); leaves *i past it.
std::string Decode(std::string_view s, size_t* i, char close) {
  const auto octal = [&] { return *i < s.size() && s[*i] >= '0' && s[*i] <= '7'; };
  std::string out;
  while (*i < s.size() && s[*i] != close) {
    char c = s[(*i)++];
    if (c != '\\' || *i >= s.size()) {
      out += c;
      continue;
    }
    c = s[(*i)++];
    static constexpr std::string_view kLetters = "ntrvf", kMeanings = "\n\t\r\v\f";
    if (const size_t letter = kLetters.find(c); letter != std::string_view::npos) {
      out += kMeanings[letter];
    } else if (c >= '0' && c <= '7') {
      int value = c - '0';
      for (int n = 0; n < 2 && octal(); ++n) value = value * 8 + (s[(*i)++] - '0');
      out += static_cast<char>(value);
    } else {
      out += c;  // \\, \" and the like
    }
  }
  if (*i < s.size()) ++*i;
  return out;
}

// A call's line, "PID name(args) = result" or "PID name(args <unfinished
// ...>"; false for anything else (resumptions, signals, exits).
bool ParseCall(std::string_view s, Call* call) {
  const size_t name_at = s.find_first_not_of("0123456789 ");
  const size_t open = s.find('(');
  if (name_at == std::string_view::npos || open == std::string_view::npos || open <= name_at) {
    return false;
  }
  const std::string_view name = s.substr(name_at, open - name_at);
  if (name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_") != std::string_view::npos) {
    return false;
  }
  call->name = std::string(name);
  const size_t unfinished = s.find(" <unfinished ...>");
  const std::string_view rest = s.substr(open + 1, unfinished - open - 1);
  size_t i = 0;
  int depth = 0;
  std::string raw, decoded;
  bool has_decoded = false;
  const auto finish = [&] {
    call->args.push_back(has_decoded ? decoded : raw);
    raw.clear();
    has_decoded = false;
  };
  while (i < rest.size()) {
    const char c = rest[i];
    if (c == '"') {
      ++i;
      decoded = Decode(rest, &i, '"');
      has_decoded = true;
    } else if (c == '<' && !raw.empty()) {  // N<path> or AT_FDCWD<path>
      ++i;
      decoded = Decode(rest, &i, '>');
      has_decoded = true;
    } else if (depth == 0 && (c == ',' || c == ')')) {
      finish();
      if (c == ')') {
        call->failed = rest.substr(i).starts_with(") = -1");
        return true;
      }
      i = rest.find_first_not_of(' ', i + 1);
      if (i == std::string_view::npos) i = rest.size();
    } else {
      depth += (c == '(' || c == '[' || c == '{') - (c == ')' || c == ']' || c == '}');
      raw += c;
      ++i;
    }
  }
  finish();  // an unfinished call
  return true;
}

std::string Join(const std::string& folder, const std::string& name) {
  return name.starts_with('/') ? name : folder + "/" + name;
}

bool Under(const std::string& path, const std::string& folder) {
  return path == folder || path.starts_with(folder + "/");
}

// The paths a call changes: made, removed, renamed, created, emptied or
// written to.
std::vector<std::string> Changed(const Call& c) {
  if (c.failed) return {};
  const std::string& n = c.name;
  if (n == "unlink" || n == "rmdir" || n == "mkdir") return {c.Text(0)};
  if (n == "unlinkat" || n == "mkdirat") return {Join(c.Text(0), c.Text(1))};
  if (n == "rename") return {c.Text(0), c.Text(1)};
  if (n == "renameat" || n == "renameat2") {
    return {Join(c.Text(0), c.Text(1)), Join(c.Text(2), c.Text(3))};
  }
  if (n == "openat" && (c.TextHas(2, "O_CREAT") || c.TextHas(2, "O_TRUNC"))) {
    return {Join(c.Text(0), c.Text(1))};
  }
  if (n == "write" || n == "pwrite64") return {c.Text(0)};
  if (n == "copy_file_range") return {c.Text(2)};
  return {};
}

// The file a call writes bytes to, or "".
std::string DataTarget(const Call& c) {
  if (c.failed) return "";
  if (c.name == "write" || c.name == "pwrite64") return c.Text(0);
  if (c.name == "copy_file_range") return c.Text(2);
  return "";
}

bool IsRename(const Call& c) {
  return c.name == "rename" || c.name == "renameat" || c.name == "renameat2";
}

// The old and the new name of a rename, or "".
std::string RenameSource(const Call& c) {
  return IsRename(c) && !c.failed ? Changed(c)[0] : "";
}
std::string RenameTarget(const Call& c) {
  return IsRename(c) && !c.failed ? Changed(c)[1] : "";
}

bool Removes(const Call& c) {
  return c.name == "unlink" || c.name == "unlinkat" || c.name == "rmdir";
}

using Match = std::function<bool(const Call&)>;

Match ChangesUnder(const std::string& folder) {
  return [folder](const Call& c) {
    for (const std::string& path : Changed(c)) {
      if (Under(path, folder)) return true;
    }
    return false;
  };
}

Match RemovesUnder(const std::string& folder) {
  return [folder](const Call& c) { return Removes(c) && ChangesUnder(folder)(c); };
}

// `name` (syncfs, fsync, ...) on a descriptor of exactly `path`.
Match SyncOf(const std::string& name, const std::string& path) {
  return [name, path](const Call& c) { return c.name == name && !c.failed && c.Text(0) == path; };
}

class Trace {
 public:
  Trace(const std::string& file, std::string root) : root_(std::move(root)) {
    std::ifstream in(file);
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
      Call call;
      if (!ParseCall(line, &call)) continue;
      call.line = number;
      call.text = line;
      calls_.push_back(std::move(call));
    }
  }

  const std::vector<Call>& calls() const { return calls_; }

  // The index of the first call from `from` on that matches, or -1 (also
  // when `from` is -1).
  int First(const Match& match, int from = 0) const {
    for (int i = from < 0 ? static_cast<int>(calls_.size()) : from;
         i < static_cast<int>(calls_.size()); ++i) {
      if (match(calls_[i])) return i;
    }
    return -1;
  }
  // The index of the last call before `before` that matches, or -1.
  int Last(const Match& match, int before) const {
    for (int i = before - 1; i >= 0; --i) {
      if (match(calls_[i])) return i;
    }
    return -1;
  }
  int Count(const Match& match) const {
    int n = 0;
    for (const Call& c : calls_) n += match(c) ? 1 : 0;
    return n;
  }

  // A call for a failure message, the unit root shortened to "{unit}".
  std::string Show(int i) const {
    if (i < 0) return "(none)";
    return "line " + std::to_string(calls_[i].line) + ": " + Shorten(calls_[i].text);
  }
  // Every call that names something on the unit.
  std::string Listing() const {
    std::string out = "the traced calls on the unit:\n";
    for (int i = 0; i < static_cast<int>(calls_.size()); ++i) {
      if (calls_[i].text.find(root_) != std::string::npos) out += "  " + Show(i) + "\n";
    }
    return out;
  }

 private:
  std::string Shorten(std::string text) const {
    for (size_t at; (at = text.find(root_)) != std::string::npos;) {
      text.replace(at, root_.size(), "{unit}");
    }
    return text;
  }

  std::string root_;
  std::vector<Call> calls_;
};

struct Point {
  const char* what;
  int index;
};

// Fails, naming every point, unless each was found and they come in the
// order given.
void ExpectOrder(const Trace& trace, const std::string& rule, std::initializer_list<Point> points) {
  bool in_order = true;
  int previous = -1;
  for (const Point& p : points) {
    in_order = in_order && p.index > previous;
    previous = p.index;
  }
  if (in_order) return;
  std::string message = rule + ": expected in this order:\n";
  for (const Point& p : points)
    message += std::string("  ") + p.what + ": " + trace.Show(p.index) + "\n";
  ADD_FAILURE() << message;
}

// The trace file of a run, beside the unit root and removed with it.
std::string TracePath(const UnitFixture& unit, const std::string& name) {
  return (fs::path(unit.root()).parent_path() / name).string();
}

// ---- Killed inside the restore, then run again ----

struct KillPoint {
  const char* name;
  int file;            // in kKeptFiles
  bool at_rename;      // at the rename onto the unit's file, else at the first read of the backup
  bool stale_backups;  // _Temp holds other bytes before the run
};

class RunKilledInRestore : public ::testing::TestWithParam<KillPoint> {};

TEST_P(RunKilledInRestore, RunAgainKeepsEveryUnitFile) {
  if (!OnPath("strace")) GTEST_SKIP() << kNoStrace;
  const KillPoint& k = GetParam();
  const KeptFile& kept = kKeptFiles[k.file];
  UnitFixture unit;
  PrepareUpgrade(unit, k.stale_backups);

  // Only the restore reads the backup (the backup pass renames onto it), and
  // only the restore has a temporary file beside the unit's file. strace's
  // path filter also picks the calls on a descriptor of the path, but of a
  // rename only those whose old name it is.
  const std::string calls = k.at_rename ? "/^rename" : "copy_file_range,read";
  const std::string watched = k.at_rename ? unit.Path(kept.unit) + ".tmp" : unit.Path(kept.backup);
  const std::string trace_file = TracePath(unit, "kill.trace");
  RunOptions options;
  options.wrapper = Strace(trace_file, {"-P", watched, "-e", "trace=" + calls, "-e",
                                        "inject=" + calls + ":signal=KILL:when=1"});
  const RunResult killed = unit.Run(kTaps, options);
  {
    SCOPED_TRACE("the killed run: " + killed.Describe());
    ASSERT_EQ(killed.how, "exited") << "the kill did not land";
    EXPECT_EQ(killed.signal, SIGKILL);
    const Trace trace(trace_file, unit.root());
    ASSERT_EQ(trace.calls().size(), 1u) << trace.Listing();
    const Call& hit = trace.calls()[0];
    const std::string unit_file = unit.Path(kept.unit);
    if (k.at_rename) {
      EXPECT_EQ(RenameTarget(hit), unit_file) << hit.text;
      EXPECT_EQ(RenameSource(hit), unit_file + ".tmp") << hit.text;
    } else {
      EXPECT_EQ(hit.Text(0), watched) << hit.text;
    }

    // The backup pass ran in full (every backup holds its bytes; the log
    // may not yet hold the pass's last update, written in a batch), and the
    // restore had reached this file: those before it are back; it waits in
    // its temporary file (empty before the copy, whole at the rename), never
    // in part under its own name.
    for (const auto& s : killed.Named("status")) {
      EXPECT_NE(s.Int("code"), 104) << "the applications were being copied";
    }
    for (int i = 0; i < 3; ++i) {
      ExpectHolds(unit, kKeptFiles[i].backup, KeptBytes(i));
      EXPECT_EQ(unit.Exists(kKeptFiles[i].unit), i < k.file) << kKeptFiles[i].unit;
    }
    ExpectHolds(unit, std::string(kept.unit) + ".tmp", k.at_rename ? KeptBytes(k.file) : "");
  }

  const RunResult again = unit.Run(kTaps);
  SCOPED_TRACE("the run after it: " + again.Describe());
  ExpectInstalledKeepingTheUnitFiles(unit, again);
}

INSTANTIATE_TEST_SUITE_P(RunDurability, RunKilledInRestore,
                         ::testing::Values(KillPoint{"GcCacheCopy", 0, false, false},
                                           KillPoint{"ScCacheCopy", 1, false, true},
                                           KillPoint{"TouchCopy", 2, false, true},
                                           KillPoint{"GcCacheRename", 0, true, true},
                                           KillPoint{"ScCacheRename", 1, true, false},
                                           KillPoint{"TouchRename", 2, true, false}),
                         [](const ::testing::TestParamInfo<KillPoint>& info) {
                           return std::string(info.param.name);
                         });

// ---- The order of a whole upgrade ----

TEST(RunDurabilityOrder, EachChangeIsDurableBeforeTheNextStepReliesOnIt) {
  if (!OnPath("strace")) GTEST_SKIP() << kNoStrace;
  UnitFixture unit;
  PrepareUpgrade(unit, true);
  const std::string trace_file = TracePath(unit, "upgrade.trace");
  RunOptions options;
  options.wrapper = Strace(trace_file, {"-e",
                                        "trace=syncfs,fsync,fdatasync,openat,write,pwrite64,"
                                        "copy_file_range,/^(rename|unlink|rmdir|mkdir)"});
  const RunResult run = unit.Run(kTaps, options);
  {
    SCOPED_TRACE(run.Describe());
    ExpectInstalledKeepingTheUnitFiles(unit, run);
  }
  const Trace trace(trace_file, unit.root());

  const std::string nand = unit.Path("NAND_FLASH");
  const std::string apps = unit.Path("NAND_FLASH/App");
  const std::string backups = unit.Path("_Temp");
  const std::string card = unit.Path("SD_CARD");
  const std::string version = unit.Path("NAND_FLASH/App/version_VD4.ini");

  // The backups, before the volume that holds the originals is emptied.
  const auto backup = [&](const Call& c) {
    for (const KeptFile& kept : kKeptFiles) {
      if (RenameTarget(c) == unit.Path(kept.backup)) return true;
    }
    return false;
  };
  EXPECT_EQ(trace.Count(backup), 3);
  const int wipe = trace.First(RemovesUnder(nand));
  const int last_backup = trace.Last(backup, wipe);
  ExpectOrder(trace, "the backups are durable before the application volume is emptied",
              {{"last backup", last_backup},
               {"syncfs of _Temp", trace.First(SyncOf("syncfs", backups), last_backup)},
               {"first removal in NAND_FLASH", wipe}});

  // The applications, before they are read back and the version manifest
  // names them.
  const int version_rename = trace.First([&](const Call& c) { return RenameTarget(c) == version; });
  // Each application is written under a temporary name and then renamed
  // to its own: the last of those renames ends the copy.
  const int last_copy = trace.Last(
      [&](const Call& c) {
        const std::string target = IsRename(c) ? RenameTarget(c) : DataTarget(c);
        return Under(target, apps) && target != version + ".new" && target != version + ".tmp" &&
               target != version;
      },
      version_rename);
  const int apps_sync = trace.First(SyncOf("syncfs", nand), last_copy);
  const int read_back = trace.First(
      [&](const Call& c) {
        return c.name == "openat" && !c.failed && !c.TextHas(2, "O_WRONLY") &&
               !c.TextHas(2, "O_RDWR") && !c.TextHas(2, "O_DIRECTORY") &&
               Under(Join(c.Text(0), c.Text(1)), apps);
      },
      last_copy);
  ExpectOrder(trace, "the applications are durable before they are read back and named",
              {{"last application copy or rename", last_copy},
               {"syncfs of NAND_FLASH", apps_sync},
               {"first read-back", read_back},
               {"version manifest's rename", version_rename}});

  // The version manifest, before the package leaves the card.
  ExpectOrder(trace, "the version manifest is durable before the package is deleted",
              {{"fsync of its temporary file", trace.First(SyncOf("fsync", version + ".tmp"))},
               {"version manifest's rename", version_rename},
               {"fsync of its folder", trace.First(SyncOf("fsync", apps), version_rename)},
               {"first removal on the card", trace.First(RemovesUnder(card))}});

  // The record that the install completed, before the package leaves the
  // card; and the card's clean-up, before the record goes.
  const std::string completed = unit.Path("_Temp/completed-install");
  const int record_rename =
      trace.First([&](const Call& c) { return RenameTarget(c) == completed; });
  const int card_removal = trace.First(RemovesUnder(card));
  const int record_removal = trace.First(
      [&](const Call& c) {
        return Removes(c) && Changed(c) == std::vector<std::string>{completed};
      },
      record_rename);
  const int last_card_removal = trace.Last(RemovesUnder(card), record_removal);
  ExpectOrder(trace, "the completed install is recorded durably before the card is cleaned",
              {{"fsync of its temporary file", trace.First(SyncOf("fsync", completed + ".tmp"))},
               {"its rename", record_rename},
               {"fsync of _Temp", trace.First(SyncOf("fsync", backups), record_rename)},
               {"version manifest's rename", version_rename},
               {"first removal on the card", card_removal},
               {"last removal on the card", last_card_removal},
               {"syncfs of the card", trace.First(SyncOf("syncfs", card), last_card_removal)},
               {"the record's removal", record_removal}});

  // Everything, before the board may cut the power.
  const std::string board = unit.Path("dev/GDS1");
  const int reboot = trace.First([&](const Call& c) {
    return DataTarget(c) == board && c.Text(1) == std::string("\x32\0\0", 3);
  });
  for (const char* volume : {"NAND_FLASH", "_Temp", "SD_CARD"}) {
    const int change = trace.Last(ChangesUnder(unit.Path(volume)), reboot);
    ExpectOrder(trace,
                std::string("every change to ") + volume + " is durable before the reboot command",
                {{"last change", change},
                 {"syncfs of the volume", trace.First(SyncOf("syncfs", unit.Path(volume)), change)},
                 {"reboot command", reboot}});
  }
  if (HasFailure()) std::cout << trace.Listing();
}

}  // namespace
