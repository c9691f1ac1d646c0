// refirm: the unit's upgrade tool. See docs/unit.md for the command line and
// docs/run-log.md for the run log.

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

#include "app/command_line.h"
#include "app/messages.h"
#include "app/paths.h"
#include "app/refirm_app.h"
#include "app/run_history.h"
#include "app/run_log.h"
#include "app/unit_services.h"
#include "platform/app_volume.h"
#include "platform/app_windows.h"
#include "platform/board_device.h"
#include "platform/clock.h"
#include "platform/command_line.h"
#include "platform/debug_output.h"
#include "platform/file_system.h"
#include "platform/instance_lock.h"
#include "platform/process_launcher.h"
#include "platform/sound.h"
#include "platform/text.h"
#include "platform/unit_root.h"
#include "ui/box_input.h"
#include "ui/box_script.h"
#include "ui/sdl_sound.h"
#include "ui/window_system.h"
#include "ui/x11_app_windows.h"

namespace {

// Exit status for a script that cannot be read or parsed; failures of the root, the pictures
// folder, the volume or the log use the other one.
constexpr int kUsageError = platform::kExitUsage;
constexpr int kSetupError = platform::kExitFailure;

// Prints and hands the status back instead of exiting, so main can return it in one statement and
// its locals are still destroyed.
int Fail(int status, const std::string& message) {
  fprintf(stderr, "refirm: %s\n", message.c_str());
  return status;
}

// stat follows links, so a link to a folder counts; a failed stat, whatever the cause, reads as no
// folder.
bool IsFolder(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A folder the tool may work on: it holds at least one of the unit's own
// folders. Anything else (a PC's "/", a mistyped path) is refused before
// anything is made in it.
bool HoldsAUnit(const std::string& root) {
  for (const char* folder : {"SD_CARD", "NAND_FLASH", "_Temp", "Temp", "Windows"}) {
    if (IsFolder(root + "/" + folder)) return true;
  }
  return false;
}

// The unit's OS always has its scratch folders \Temp and \_Temp, and the
// steps rely on them (the gate writes its manifests to \Temp): a unit root
// laid out by hand without them gets them, said on standard error. False,
// with the message, when one cannot be made.
bool MakeScratchFolders(const std::string& root, std::string* error) {
  for (const char* folder : {"Temp", "_Temp"}) {
    const std::string path = root + "/" + folder;
    if (IsFolder(path)) continue;
    struct stat st;
    if (lstat(path.c_str(), &st) == 0) {
      *error = "the unit's \\" + std::string(folder) + " folder " + path +
               " is not a folder: remove it, or give another --root";
      return false;
    }
    if (mkdir(path.c_str(), 0777) != 0) {
      *error = "cannot make the unit's \\" + std::string(folder) + " folder " + path + ": " +
               strerror(errno);
      return false;
    }
    fprintf(stderr, "refirm: the unit root had no %s folder; made %s, as a unit always has it\n",
            folder, path.c_str());
  }
  return true;
}

// The unit's other folders, when missing, are not made: each stands for a
// part of the unit (the card, the volume, the libraries, the devices) that
// the run then goes without. Standard error names each, with what goes
// missing, so that a failure later on is not taken for a fault of the
// package.
void SayMissingFolders(const std::string& root) {
  struct Folder {
    const char* name;
    const char* without;
  };
  static constexpr Folder kFolders[] = {
      {"SD_CARD", "no card, so no package to install"},
      {"NAND_FLASH", "no application volume: no installed version and no launcher"},
      {"Windows",
       "no flashing libraries (NorUp.so, NandUp.so), so no image can be flashed, and no trusted "
       "keys, so no package is signature-checked"},
      {"dev",
       "no devices: the board's commands (dev/GDS1), the TRIP board's line (dev/COM3) and the "
       "volume's capacity (dev/DSK1) cannot be reached"},
  };
  for (const Folder& folder : kFolders) {
    const std::string path = root + "/" + folder.name;
    if (IsFolder(path)) continue;
    fprintf(stderr, "refirm: the unit root has no %s folder (%s): %s\n", folder.name, path.c_str(),
            folder.without);
  }
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  const platform::CommandLine::Parsed parsed =
      ParseCommandLine(argc, argv, getenv("REFIRM_ROOT"), &options);
  if (const int status = MakeCommandLine(&options).Report(parsed); status != -1) return status;
  std::string error;
  platform::EnableDebugOutput(options.debug);

  char resolved[PATH_MAX];
  if (realpath(options.root.c_str(), resolved) == nullptr || !IsFolder(resolved)) {
    return Fail(kSetupError, "unit root '" + options.root + "' is not a folder");
  }
  const std::string root_dir = resolved;
  if (!HoldsAUnit(root_dir)) {
    return Fail(kSetupError, "unit root '" + root_dir +
                                 "' holds none of the unit's folders (SD_CARD, NAND_FLASH, "
                                 "_Temp, Temp, Windows): give one with --root");
  }
  if (!MakeScratchFolders(root_dir, &error)) return Fail(kSetupError, error);
  SayMissingFolders(root_dir);
  // The flashing libraries learn the unit root from here.
  setenv("REFIRM_ROOT", root_dir.c_str(), 1);

  std::vector<ui::ScriptLine> script;
  if (!options.script.empty()) {
    std::ifstream in(options.script, std::ios::binary);
    if (!in) return Fail(kUsageError, "cannot read script '" + options.script + "'");
    std::stringstream text;
    text << in.rdbuf();
    if (!ui::ParseBoxScript(text.str(), messages::kBoxNames, &script, &error)) {
      return Fail(kUsageError, "script '" + options.script + "': " + error);
    }
  }
  if (!options.screens.empty()) {
    mkdir(options.screens.c_str(), 0777);
    if (!IsFolder(options.screens)) {
      return Fail(kSetupError, "cannot make the pictures folder '" + options.screens + "'");
    }
    if (!ui::WindowSystem::RemoveScreenPictures(options.screens, &error)) {
      return Fail(kSetupError, "cannot remove the pictures of an earlier run: " + error);
    }
  }

  // The host's stand-in for the volume's size: a file the tester wrote.
  const platform::UnitRoot root(root_dir);
  platform::PosixAppVolume volume(root);
  if (!volume.CheckCapacityFile(&error)) return Fail(kSetupError, error);

#ifdef REFIRM_TEST_CLOCK_FACTOR
  // A test build of the tool: the design's timings, all shortened alike, so
  // that whole runs cost seconds. The shipped tool is never built so.
  platform::ScaledClock clock(REFIRM_TEST_CLOCK_FACTOR);
#else
  platform::SystemClock clock;
#endif
  // The unit keeps every run's log, whatever the command line asks.
  platform::PosixFileSystem history_files(root);
  RunHistory history(history_files, paths::kRunHistory, paths::kCardRuns);
  RunLog log(clock);
  if (!options.log.empty() && !log.OpenFile(options.log)) {
    return Fail(kSetupError, "cannot write the run log '" + options.log + "'");
  }
  log.KeepHistory(history);
  log.Start(root_dir);

  platform::PosixBoardDevice board_device(root.DevicePath(paths::kBoardDevice));
  platform::PosixProcessLauncher launcher(root);
  std::unique_ptr<ui::WindowSystem> windows = ui::OpenWindowSystem(options.headless);
  std::unique_ptr<platform::AppWindows> app_windows;
  if (windows->headless()) {
    app_windows = std::make_unique<platform::NoAppWindows>();
  } else {
    app_windows = ui::MakeX11AppWindows();
  }
  windows->EnableEcho();
  if (!options.screens.empty()) windows->EnableScreenPictures(options.screens);
  ui::ScriptPlayer player(*windows, clock, std::move(script));
  platform::PosixInstanceLock instance_lock(root_dir, platform::ToUtf8(paths::kAppName));
  std::unique_ptr<platform::SoundPlayer> sound = ui::MakeSdlSoundPlayer();

  UnitServices unit({.root = &root,
                     .launcher = &launcher,
                     .clock = &clock,
                     .app_windows = app_windows.get(),
                     .log = &log,
                     .windows = windows.get(),
                     .box_input = &player,
                     .sound = sound.get(),
                     .volume = &volume,
                     .exit_at_end = options.exit_at_end},
                    board_device);
  CRefirmApp app(unit.services(), instance_lock);
  app.InitInstance();
  return app.exit_status();
}
