#include "ui/dialog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/support/fakes.h"
#include "ui/window_system.h"

namespace {

using namespace std::chrono_literals;

// A dialog that records what reached it, in order.
class Probe : public ui::Dialog {
 public:
  Probe(ui::WindowSystem& windows, platform::Clock& clock, ui::Rect rect, bool top_most = false)
      : Dialog(windows, clock, rect), top_most_(top_most) {}

  std::vector<std::string> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  bool Saw(const std::string& what) {
    for (const auto& s : seen()) {
      if (s == what) return true;
    }
    return false;
  }
  std::function<void(Probe&, int)> on_timer;
  std::function<void(Probe&, int)> on_key;
  std::atomic<bool> initialised{false};

 protected:
  bool OnInitDialog() override {
    if (top_most_) SetTopMost();
    Record("init");
    initialised = true;
    return true;
  }
  void OnPaint(ui::Surface& window) override {
    window.Fill({0, 0, window.width(), window.height()}, {10, 20, 30});
    Record("paint");
  }
  void OnTimer(int id) override {
    Record("timer " + std::to_string(id));
    if (on_timer) on_timer(*this, id);
  }
  void OnLButtonDown(int x, int y) override {
    Record("tap " + std::to_string(x) + " " + std::to_string(y));
  }
  void OnKeyDown(int key) override {
    Record("key " + std::to_string(key));
    if (on_key) on_key(*this, key);
  }
  void OnDestroy() override { Record("destroy"); }

 private:
  void Record(std::string what) {
    std::lock_guard lock(mutex_);
    seen_.push_back(std::move(what));
  }
  bool top_most_;
  std::mutex mutex_;
  std::vector<std::string> seen_;
};

template <typename Predicate>
bool WaitFor(Predicate done) {
  for (int i = 0; i < 2000 && !done(); ++i) std::this_thread::sleep_for(1ms);
  return done();
}

// Timers are set on the dialog's own thread, from a handler.
class Timed : public Probe {
 public:
  using Probe::Probe;

 protected:
  bool OnInitDialog() override {
    Probe::OnInitDialog();
    SetTimer(7, 5);
    SetTimer(8, 100000);
    return true;
  }
};

// The timers run on the dialog's clock, which the test moves: each fires
// when its period has passed on the clock, not a millisecond before, and again
// every period until it is killed.
TEST(Dialog, TimersFireOnTheClockEveryPeriodUntilKilled) {
  ui::WindowSystem windows;
  fakes::RecordingClock clock;
  Timed dialog(windows, clock, {0, 0, 100, 100});
  std::atomic<int> ticks{0};
  dialog.on_timer = [&](Probe& d, int id) {
    if (id == 7 && ++ticks == 3) {
      d.KillTimer(7);
      d.EndDialog(42);
    }
  };
  std::atomic<int> code{-2};
  std::thread loop([&] { code = dialog.DoModal(); });
  ASSERT_TRUE(WaitFor([&] { return dialog.Saw("paint"); }));

  clock.Advance(4);
  std::this_thread::sleep_for(20ms);  // the loop looks at the clock every millisecond
  EXPECT_EQ(ticks, 0);
  for (int tick = 1; tick <= 3; ++tick) {
    clock.Advance(tick == 1 ? 1 : 5);
    EXPECT_TRUE(WaitFor([&] { return ticks == tick; })) << "tick " << tick;
  }
  loop.join();
  EXPECT_EQ(code, 42);
  EXPECT_EQ(ticks, 3);
  EXPECT_FALSE(dialog.Saw("timer 8"));
  EXPECT_EQ(dialog.seen().front(), "init");
  EXPECT_EQ(dialog.seen().back(), "destroy");
  EXPECT_FALSE(dialog.running());
}

TEST(Dialog, EndsFromAnotherThreadAndRunsAgain) {
  ui::WindowSystem windows;
  fakes::RecordingClock clock;
  Probe dialog(windows, clock, {0, 0, 800, 480});
  for (int code : {1, 5}) {
    std::thread ender([&] {
      WaitFor([&] { return dialog.running(); });
      dialog.EndDialog(code);
    });
    EXPECT_EQ(dialog.DoModal(), code);
    ender.join();
    dialog.initialised = false;
  }
}

TEST(Dialog, TapsGoToTheWindowUnderThePointAndKeysToTheForeground) {
  ui::WindowSystem windows;
  fakes::RecordingClock clock;
  Probe screen(windows, clock, {0, 0, 800, 480});
  Probe box(windows, clock, {200, 150, 600, 330}, /*top_most=*/true);
  std::thread screen_thread([&] { screen.DoModal(); });
  ASSERT_TRUE(WaitFor([&] { return screen.Saw("paint"); }));

  std::thread box_thread([&] { box.DoModal(); });
  ASSERT_TRUE(WaitFor([&] { return box.Saw("paint"); }));
  windows.Tap(250, 200);  // inside the box: its own coordinates
  windows.Tap(10, 10);    // outside it: the screen beneath
  windows.Tap(600, 330);  // the box's right and bottom edges are outside it
  windows.Key(139);
  ASSERT_TRUE(WaitFor([&] { return box.Saw("key 139"); }));
  ASSERT_TRUE(WaitFor([&] { return screen.Saw("tap 600 330"); }));
  EXPECT_TRUE(box.Saw("tap 50 50"));
  EXPECT_TRUE(screen.Saw("tap 10 10"));
  EXPECT_FALSE(screen.Saw("key 139"));

  // A dialog made later stays beneath the top-most box.
  Probe late(windows, clock, {0, 0, 800, 480});
  std::thread late_thread([&] { late.DoModal(); });
  ASSERT_TRUE(WaitFor([&] { return late.Saw("paint"); }));
  windows.Tap(300, 200);
  ASSERT_TRUE(WaitFor([&] { return box.Saw("tap 100 50"); }));

  // The box goes: what it covered paints again and gets the taps.
  const size_t paints_before = screen.seen().size();
  box.EndDialog(0);
  box_thread.join();
  late.EndDialog(0);
  late_thread.join();
  ASSERT_TRUE(WaitFor([&] { return screen.seen().size() > paints_before; }));
  windows.Tap(250, 200);
  ASSERT_TRUE(WaitFor([&] { return screen.Saw("tap 250 200"); }));
  screen.EndDialog(0);
  screen_thread.join();
}

TEST(Dialog, CanvasDrawsStraightOntoTheScreen) {
  ui::WindowSystem windows;
  fakes::RecordingClock clock;
  Probe dialog(windows, clock, {100, 100, 200, 200});
  EXPECT_FALSE(dialog.GetCanvas().has_value());  // no window before the run
  std::thread runner([&] { dialog.DoModal(); });
  ASSERT_TRUE(WaitFor([&] { return dialog.Saw("paint"); }));
  if (auto canvas = dialog.GetCanvas()) canvas->surface().Fill({0, 0, 10, 10}, {250, 0, 0});
  ui::Surface screen(800, 480);
  windows.Compose(screen);
  EXPECT_EQ(screen.At(105, 105), (ui::Color{250, 0, 0}));
  EXPECT_EQ(screen.At(150, 150), (ui::Color{10, 20, 30}));
  EXPECT_EQ(screen.At(50, 50), (ui::Color{0, 0, 0}));
  dialog.EndDialog(0);
  runner.join();
}

}  // namespace
