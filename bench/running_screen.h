#pragma once

// The main dialog as the benchmarks need it: headless, on stand-in services
// over a real file system, with its modal loop running on a thread of its
// own, so that every redraw also reaches the window.

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "app/board_control.h"
#include "app/refirm_dlg.h"
#include "app/run_log.h"
#include "app/services.h"
#include "platform/file_system.h"
#include "platform/library.h"
#include "platform/unit_root.h"
#include "tests/support/fakes.h"
#include "trip/file_source.h"
#include "trip/serial_port.h"
#include "trip/ymodem_sender.h"
#include "ui/window_system.h"

namespace bench {

// The main dialog as it starts on the unit, minus the upgrade: the start
// timer that would launch the worker is killed once the screen is set up.
class ScreenOnly : public CRefirmDlg {
 public:
  using CRefirmDlg::CRefirmDlg;

  bool ready() const { return ready_ && painted_; }

 protected:
  bool OnInitDialog() override {
    CRefirmDlg::OnInitDialog();  // InitVariable, once
    KillTimer(kStartTimer);
    ready_ = true;
    return true;
  }
  void OnPainted() override { painted_ = true; }

 private:
  std::atomic<bool> ready_{false};
  std::atomic<bool> painted_{false};
};

// Everything the dialog works with, on the unit root `dir`, and the dialog
// running for as long as this lives.
class RunningScreen {
 public:
  explicit RunningScreen(const std::filesystem::path& dir)
      : root_(dir.string()),
        files_(root_),
        board_(board_device_, log_),
        trip_port_(root_, clock_),
        trip_sender_(&trip_port_),
        trip_reader_(files_),
        services_{.root = root_,
                  .files = files_,
                  .board = board_,
                  .launcher = launcher_,
                  .clock = clock_,
                  .app_windows = app_windows_,
                  .log = log_,
                  .windows = windows_,
                  .trip_port = trip_port_,
                  .trip_sender = trip_sender_,
                  .trip_reader = trip_reader_,
                  .loader = loader_},
        dialog_(services_) {
    loop_ = std::thread([this] { dialog_.DoModal(); });
    for (int i = 0; i < 5000 && !dialog_.ready(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!dialog_.ready()) {
      std::fprintf(stderr, "the dialog did not start\n");
      std::abort();
    }
  }

  ~RunningScreen() {
    dialog_.EndDialog(0);
    loop_.join();
  }

  CRefirmDlg& dialog() { return dialog_; }

 private:
  platform::UnitRoot root_;
  platform::PosixFileSystem files_;
  fakes::RecordingClock clock_;
  RunLog log_{clock_};  // no file, no sink
  fakes::RecordingBoard board_device_;
  BoardControl board_;
  fakes::RecordingLauncher launcher_;
  fakes::RecordingAppWindows app_windows_;
  ui::WindowSystem windows_;
  CSerialPort trip_port_;
  CYmodemSender trip_sender_;
  CFileSource trip_reader_;
  platform::PosixLibraryLoader loader_;
  Services services_;
  ScreenOnly dialog_;
  std::thread loop_;
};

}  // namespace bench
