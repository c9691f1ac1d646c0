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

#include "app/refirm_dlg.h"
#include "app/run_log.h"
#include "app/unit_services.h"
#include "platform/unit_root.h"
#include "tests/support/fakes.h"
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
        unit_({.root = &root_,
               .launcher = &launcher_,
               .clock = &clock_,
               .app_windows = &app_windows_,
               .log = &log_,
               .windows = &windows_},
              board_device_),
        dialog_(unit_.services()) {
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
  fakes::RecordingClock clock_;
  RunLog log_{clock_};  // no file, no sink
  fakes::RecordingBoard board_device_;
  fakes::RecordingLauncher launcher_;
  fakes::RecordingAppWindows app_windows_;
  ui::WindowSystem windows_;
  UnitServices unit_;
  ScreenOnly dialog_;
  std::thread loop_;
};

}  // namespace bench
