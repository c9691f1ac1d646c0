#pragma once

// A temporary unit root and whole runs of the built tool on it.
//
//   UnitFixture unit({.launcher = UnitFixture::Launcher::kExecutable});
//   unit.WriteFile("SD_CARD/SYSTEM/nk.bin", "...");
//   RunResult run = unit.Run("tap 10 10\n");
//   EXPECT_EQ(run.how, "cancel") << run.Describe();
//
// The layout: <temp>/unit is the unit root (SD_CARD/SYSTEM, NAND_FLASH/App,
// Temp, _Temp, Windows, dev/ with dev/GDS1 as an empty plain file); the run
// files (script, log, captured output) and the launcher's marker live next
// to it in <temp>, outside the unit. <temp> is a TempFolder: the destructor
// removes it.

#include <sys/types.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tests/support/json_line.h"
#include "tests/support/temp_folder.h"

namespace testing_support {

using Packet = std::array<uint8_t, 3>;

struct RunResult {
  // The run log, one parsed line per event, in order. Lines that do not parse
  // (see JsonLine) are left out and described in log_errors, and each fails
  // the test that ran the tool; a last line cut short does so only when the
  // run ended by itself, not when it was killed.
  std::vector<JsonLine> events;
  std::vector<std::string> log_errors;

  // The packets the board device dev/GDS1 collected. board_error describes
  // a trailing partial packet; board_device_present is false when the run
  // left no dev/GDS1.
  std::vector<Packet> packets;
  std::string board_error;
  bool board_device_present = false;

  // How the run ended: the "end" event's how ("cancel", "reboot", "stop",
  // "second-instance"); "killed" when the test's stop condition ended it;
  // "timeout" when the overall time ran out; "exited" when the process
  // ended by itself without an end event.
  std::string how;

  // The process: exit_code is its exit status when it exited (else -1),
  // signal the signal that ended it (else 0).
  int exit_code = -1;
  int signal = 0;

  std::string out;  // captured standard output
  std::string err;  // captured standard error

  // How many times as fast as real time the run's clock went (1 for the
  // shipped tool); its log's "t" is on that clock.
  uint32_t clock_factor = 1;
  // `real_ms` of real time on the run's clock: the room an upper bound on
  // the log's times leaves for scheduling, the same in real time whichever
  // build ran.
  int64_t Slack(int64_t real_ms) const { return real_ms * clock_factor; }

  // Events of one kind, in order.
  std::vector<JsonLine> Named(const std::string& event) const;
  int Count(const std::string& event) const;
  // The texts of the message boxes, in the order they ended.
  std::vector<std::string> MessageTexts() const;
  // Index in `events` of the first event of the kind from `from` on, or -1.
  int IndexOf(const std::string& event, int from = 0) const;
  bool Exited(int code) const { return signal == 0 && exit_code == code; }
  // Everything above as text, for failure messages.
  std::string Describe() const;
};

struct RunOptions {
  // The tool as shipped, on the real clock. Otherwise its test build runs:
  // the same program on a clock twenty times as fast, every timing of the
  // design (the boxes' time-outs, the launcher's pause) shortened alike, and
  // the log's "t" on that clock.
  bool shipped = false;
  bool headless = true;
  // Put in front of the tool's command line, e.g. {"xvfb-run", "-a"}; looked
  // up on PATH.
  std::vector<std::string> wrapper;
  // More arguments after the usual ones.
  std::vector<std::string> extra_args;
  // Environment entries "NAME=value" that replace or add to the test's own.
  std::vector<std::string> env;
  // The run is killed and reported as "timeout" after this long.
  std::chrono::milliseconds timeout{30000};
  // A run that logs its end with "reboot" or "stop" is killed then (it would
  // wait forever), unless it is to exit by itself (--exit-at-end).
  bool exits_at_end = false;
  // When set, the run is killed and reported as "killed" once the log holds
  // stop_count events named stop_event.
  std::string stop_event;
  int stop_count = 0;
  // The tool runs unable to pass over file permissions, as an ordinary
  // user's process, also when the tests run as the super-user.
  bool without_permission_override = false;
};

// A run of the shipped tool, otherwise as the defaults.
inline RunOptions ShippedTool() {
  RunOptions options;
  options.shipped = true;
  return options;
}

class UnitFixture {
 public:
  enum class Launcher {
    kNone,           // no NAND_FLASH/App/Main.exe
    kExecutable,     // a shell script that appends a line to LauncherMarker()
    kNotExecutable,  // the same script without the execute permission
  };
  struct Options {
    bool board_device = true;  // dev/GDS1 as an empty plain file
    Launcher launcher = Launcher::kNone;
    // Files by unit-relative path (UTF-8) and their content.
    std::map<std::string, std::string> files;
    // Empty marker files by unit-relative path.
    std::vector<std::string> markers;
  };

  UnitFixture();
  explicit UnitFixture(const Options& options);

  // The unit root (an absolute path without symbolic links).
  const std::string& root() const { return root_; }
  // The host path of a unit-relative path such as "SD_CARD/SYSTEM/nk.bin".
  std::string Path(const std::string& relative) const;

  // Writes a file, making its folders. `mode` is the file's permission bits.
  void WriteFile(const std::string& relative, const std::string& content, mode_t mode = 0644);
  void AddMarker(const std::string& relative) { WriteFile(relative, ""); }
  // The package's crcApp.ini as the unit makes it of what the package's App
  // folder holds now.
  void WriteAppManifest();
  void MakeFolder(const std::string& relative);
  void Remove(const std::string& relative);
  bool Exists(const std::string& relative) const;
  std::string ReadFile(const std::string& relative) const;

  // The launcher script, by default at NAND_FLASH/App/Main.exe.
  void AddLauncher(bool executable = true, const std::string& relative = "NAND_FLASH/App/Main.exe");
  // The file the launcher script appends a line to each time it runs; it is
  // outside the unit root.
  const std::string& LauncherMarker() const { return marker_; }
  // How many times the launcher ran (lines in the marker file).
  int LauncherRuns() const;

  // Runs the built tool with --root, --headless (unless options.headless is
  // false), --script (a file holding script_text) and --log.
  RunResult Run(const std::string& script_text, const RunOptions& options = {});
  // Runs the built tool with exactly these arguments (the log is still read
  // from LogPath() should the arguments name it).
  RunResult RunWithArgs(const std::vector<std::string>& args, const RunOptions& options = {});

  // The log file the next Run() uses.
  std::string LogPath() const;

 private:
  std::string RunFile(const std::string& name) const;

  TempFolder base_{"unit"};
  std::string root_ = base_.Path("unit");
  std::string marker_ = base_.Path("launcher-ran");
  int runs_ = 0;
};

}  // namespace testing_support
