#pragma once

// The services a main dialog runs on in process, on a unit root folder:
//
//   DialogRig rig(dir.string(), "tap 1 1\ntap 1 1\n");
//   rig.services().volume = &volume;        // the extras, before the dialog
//   CRefirmDlg& dialog = rig.Open<CRefirmDlg>();
//   dialog.Update();
//   EXPECT_EQ(rig.MessageTexts(), ...);
//   EXPECT_EQ(rig.Ending(), "reboot");
//
// What a caller may rely on:
// - The host layer is real (platform::UnitRoot and PosixFileSystem on the
//   folder given); the board device, the launcher, the clock and the other
//   applications' windows are the recording stand-ins below, fresh for each
//   rig. The window system has no display.
// - The message boxes get the script's lines (ui::ParseBoxScript) in the
//   order they open; without a script they get no input at all. A script
//   that does not parse throws std::invalid_argument, which fails the test.
// - A test that brings a clock of its own passes it; the services then use it
//   instead of `clock`. A test that brings a file system of its own (a
//   MemoryFileSystem, a FaultyFileSystem) passes it, and every file the
//   services touch goes through it, the TRIP firmware reader's too.
// - The TRIP link is a real serial port on the root's dev/COM3 with its
//   sender and reader, the library loader the real one.
// - services() may be changed until the dialog is made (sound, volume). A
//   test may make its dialog itself, declared after the rig, on services()
//   or on a copy of them with a member replaced (a TRIP link or a loader of
//   its own, declared before the dialog too); Open makes it in the rig
//   instead.
// - Every run-log line is parsed into `events`, in order; a line that does
//   not parse fails the test. An "end" event requests the stop of the dialog
//   made by Open, so that the endless waits after a reboot, a stop or a
//   cancel return. `on_event`, when set, sees each event after that.
//   Nothing guards `events`: read it once the steps driven have returned.
// - Without KeepHistory, the run keeps no history and leaves nothing on the
//   card; the log has no "start".
// - The rig's dialog goes first when the rig goes, the services after it.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/refirm_dlg.h"
#include "app/run_history.h"
#include "app/run_log.h"
#include "app/services.h"
#include "app/unit_services.h"
#include "platform/unit_root.h"
#include "tests/support/fakes.h"
#include "tests/support/json_line.h"
#include "ui/box_input.h"
#include "ui/window_system.h"

namespace testing_support {

class DialogRig {
 public:
  explicit DialogRig(const std::string& root, std::optional<std::string> script = std::nullopt,
                     platform::Clock* own_clock = nullptr,
                     platform::FileSystem* own_files = nullptr);
  DialogRig(const DialogRig&) = delete;
  DialogRig& operator=(const DialogRig&) = delete;

  Services& services() { return unit_.services(); }

  // Makes the rig's dialog (once) and runs its InitVariable, as its start-up
  // would.
  template <typename Dialog>
  Dialog& Open() {
    auto dialog = std::make_unique<Dialog>(services());
    Dialog& made = *dialog;
    dialog_ = std::move(dialog);
    made.InitVariable();
    return made;
  }

  // Keeps the run's log in the unit's history and leaves it on the card at
  // the end, as the tool does, through the services' files; then starts the
  // log. Before the dialog is made.
  void KeepHistory();

  // The events of one kind, in order.
  std::vector<JsonLine> Named(const std::string& event) const;
  // The texts of the message boxes, in order.
  std::vector<std::string> MessageTexts() const;
  // Each status redraw as "code done/total".
  std::vector<std::string> StatusLines() const;
  // How the run ended: the "end" event's how, else "launcher" once the
  // launcher has been started, else "none".
  std::string Ending() const;

  fakes::RecordingBoard board_device;
  fakes::RecordingLauncher launcher;
  // Runs ten times as fast as real time, so that the boxes' time-outs run
  // out by themselves.
  fakes::RecordingClock clock{10};
  fakes::RecordingAppWindows app_windows;
  std::vector<JsonLine> events;
  std::function<void(const JsonLine&)> on_event;

 private:
  platform::UnitRoot root_;
  std::unique_ptr<RunHistory> history_;  // outlives the log, which writes to it
  RunLog log_;
  ui::WindowSystem windows_;
  std::unique_ptr<ui::ScriptPlayer> player_;
  UnitServices unit_;
  std::unique_ptr<CRefirmDlg> dialog_;
};

// The end a step asked for, in Ending's words: "launcher" for the cancel,
// "reboot", "stop"; "none" when it asked to go on.
std::string AskedEnding(const RunEnd& end);

}  // namespace testing_support
