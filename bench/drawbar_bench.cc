// The progress screen's redraw (CRefirmDlg::DrawBar) as the upgrade calls it:
// headless, with the dialog's modal loop running on its own thread so that
// every redraw also copies what changed to the dialog's window.
//
//   install   `done` from 1 to 10,000 of 10,000, over and over: the picture
//             changes only when the percentage does (every 100th call).
//   percent   the percentage changes at every call (0..100 of 100).
//
// Results are calls per second (items_per_second); the label gives the rate
// the screen has to keep up with.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "app/board_control.h"
#include "app/refirm_dlg.h"
#include "app/services.h"
#include "platform/file_system.h"
#include "platform/run_log.h"
#include "platform/unit_root.h"
#include "tests/support/fakes.h"
#include "ui/window_system.h"

namespace {

using namespace std::chrono_literals;

constexpr int kStatusCode = 104;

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

// Everything the dialog works with, and the dialog running its modal loop on
// a second thread for as long as this lives.
class RunningScreen {
 public:
  RunningScreen()
      : dir_(MakeTempDir()),
        root_(dir_.string()),
        files_(root_),
        board_(board_device_, log_),
        services_{root_, files_, board_, launcher_, clock_, app_windows_, log_, windows_},
        dialog_(services_) {
    loop_ = std::thread([this] { dialog_.DoModal(); });
    for (int i = 0; i < 5000 && !dialog_.ready(); ++i) std::this_thread::sleep_for(1ms);
    if (!dialog_.ready()) {
      std::fprintf(stderr, "the dialog did not start\n");
      std::abort();
    }
  }

  ~RunningScreen() {
    dialog_.EndDialog(0);
    loop_.join();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  CRefirmDlg& dialog() { return dialog_; }

 private:
  static std::filesystem::path MakeTempDir() {
    char pattern[] = "/tmp/refirm-bench-XXXXXX";
    const char* dir = mkdtemp(pattern);
    if (dir == nullptr) {
      std::perror("mkdtemp");
      std::abort();
    }
    return dir;
  }

  std::filesystem::path dir_;
  platform::UnitRoot root_;
  platform::PosixFileSystem files_;
  platform::RunLog log_;  // no file, no sink
  fakes::RecordingBoard board_device_;
  BoardControl board_;
  fakes::RecordingLauncher launcher_;
  fakes::RecordingClock clock_;
  fakes::RecordingAppWindows app_windows_;
  ui::WindowSystem windows_;
  Services services_;
  ScreenOnly dialog_;
  std::thread loop_;
};

// One screen for the whole program, made before the first case runs.
RunningScreen* screen = nullptr;

void ReportRate(benchmark::State& state, const char* goal) {
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(goal);
}

// The install's pattern: 10,000 files, the picture changes with the
// percentage only.
void BM_DrawBarInstall(benchmark::State& state) {
  CRefirmDlg& dialog = screen->dialog();
  dialog.total = 10000;
  uint32_t done = 0;
  for (auto _ : state) {
    done = done == 10000 ? 1 : done + 1;
    dialog.done = done;
    dialog.DrawBar(kStatusCode);
  }
  ReportRate(state, "goal >= 200k calls/s");
}
BENCHMARK(BM_DrawBarInstall)->UseRealTime();

// The worst case: a new percentage, bar width and text at every call.
void BM_DrawBarEveryPercent(benchmark::State& state) {
  CRefirmDlg& dialog = screen->dialog();
  dialog.total = 100;
  uint32_t done = 100;
  for (auto _ : state) {
    done = done == 100 ? 0 : done + 1;
    dialog.done = done;
    dialog.DrawBar(kStatusCode);
  }
  ReportRate(state, "goal >= 20k calls/s");
}
BENCHMARK(BM_DrawBarEveryPercent)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  {
    RunningScreen running;
    screen = &running;
    benchmark::RunSpecifiedBenchmarks();
    screen = nullptr;
  }
  benchmark::Shutdown();
  return 0;
}
