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
#include "bench/running_screen.h"
#include "platform/file_system.h"
#include "platform/unit_root.h"
#include "tests/support/fakes.h"
#include "ui/window_system.h"

namespace {

using namespace std::chrono_literals;

constexpr int kStatusCode = 104;

// A temporary unit root for the screen, removed at the end.
class TempRoot {
 public:
  TempRoot() {
    char pattern[] = "/tmp/refirm-bench-XXXXXX";
    const char* dir = mkdtemp(pattern);
    if (dir == nullptr) {
      std::perror("mkdtemp");
      std::abort();
    }
    dir_ = dir;
  }
  ~TempRoot() {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  const std::filesystem::path& dir() const { return dir_; }

 private:
  std::filesystem::path dir_;
};

// One screen for the whole program, made before the first case runs.
bench::RunningScreen* screen = nullptr;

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
    TempRoot root;
    bench::RunningScreen running(root.dir());
    screen = &running;
    benchmark::RunSpecifiedBenchmarks();
    screen = nullptr;
  }
  benchmark::Shutdown();
  return 0;
}
