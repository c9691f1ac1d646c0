// The progress screen's pixels, on the headless screen.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/refirm_dlg.h"
#include "res/bitmaps.h"
#include "tests/support/dialog_rig.h"
#include "tests/support/fakes.h"
#include "tests/support/picture_readers.h"
#include "tests/support/temp_folder.h"
#include "ui/skin.h"

namespace {

using ui::Color;
using ui::Rect;

constexpr Rect kTitle{200, 200, 600, 225};
constexpr Rect kStatus{200, 235, 600, 260};
constexpr Rect kPercent{232, 303, 568, 323};
constexpr Rect kClosing{251, 210, 551, 235};
constexpr Rect kRefresh{193, 200, 606, 350};
constexpr Color kBorder{218, 116, 0};
constexpr Color kInterior{34, 34, 34};

// The main dialog without its upgrade: its first tick starts nothing.
class Quiet : public CRefirmDlg {
 public:
  using CRefirmDlg::CRefirmDlg;
  std::atomic<bool> painted{false};

 protected:
  void OnTimer(int) override {}
  void OnPaint(ui::Surface& window) override {
    CRefirmDlg::OnPaint(window);
    painted = true;
  }
};

class WithoutBackground : public Quiet {
 public:
  using Quiet::Quiet;
  std::unique_ptr<ui::Surface> LoadSkinBitmap(int id) override {
    return id == res::kScreenBackground ? nullptr : CRefirmDlg::LoadSkinBitmap(id);
  }
};

// A main dialog whose window is up (its modal loop runs on a thread of its
// own), so that redraws reach the window as in a run.
template <typename Dialog = Quiet>
class Screen {
 public:
  Screen()
      : rig_("/nonexistent"),
        dialog_(rig_.services()),
        background_(ui::LoadBitmap(res::kScreenBackground)) {
    runner_ = std::thread([this] { dialog_.DoModal(); });
    // Set up once the first picture is on the screen.
    while (!dialog_.painted) std::this_thread::yield();
  }
  ~Screen() {
    dialog_.EndDialog(0);
    runner_.join();
  }

  Dialog& dialog() { return dialog_; }
  fakes::RecordingClock& clock() { return rig_.clock; }
  fakes::RecordingBoard& board() { return rig_.board_device; }
  // The run-log lines so far, as written.
  std::vector<std::string> lines() {
    std::vector<std::string> texts;
    for (const auto& e : rig_.events) texts.push_back(e.text());
    return texts;
  }

  void Bar(uint32_t done, uint32_t total, int code) {
    dialog_.done = done;
    dialog_.total = total;
    dialog_.DrawBar(code);
  }
  ui::Surface& Picture() {
    dialog_.CopySurface(picture_);
    return picture_;
  }
  // Pictures of the screen into `dir`, as a run with --screens takes them.
  void TakePictures(const std::string& dir) { rig_.services().windows->EnableScreenPictures(dir); }
  ui::Surface& Window() {
    rig_.services().windows->Compose(window_);
    return window_;
  }
  const ui::Surface& background() { return *background_; }

  // Whether any pixel of `r` differs from the background / matches `test`.
  bool Differs(const ui::Surface& s, const Rect& r) {
    return Any(s, r, [&](int x, int y, Color c) { return c != background_->At(x, y); });
  }
  static bool Any(const ui::Surface& s, const Rect& r,
                  const std::function<bool(int, int, Color)>& test) {
    for (int y = r.top; y < r.bottom; ++y) {
      for (int x = r.left; x < r.right; ++x) {
        if (test(x, y, s.At(x, y))) return true;
      }
    }
    return false;
  }

 private:
  testing_support::DialogRig rig_;
  Dialog dialog_;
  std::unique_ptr<ui::Surface> background_;
  std::thread runner_;
  ui::Surface picture_{800, 480};
  ui::Surface window_{800, 480};
};

bool IsRed(Color c) {
  return c.r > 150 && c.g < 80 && c.b < 80;
}

TEST(ProgressScreen, BarFrameAndFillWidths) {
  Screen screen;
  const struct {
    uint32_t done, total;
    int fill;  // pixels of fill from x = 194
  } cases[] = {{0, 5, 0}, {3, 7, 172}, {9, 7, 411}, {7, 7, 411}, {1, 3, 135}};
  for (const auto& c : cases) {
    screen.Bar(c.done, c.total, 104);
    const ui::Surface& p = screen.Picture();
    EXPECT_EQ(p.At(193, 265), kBorder);
    EXPECT_EQ(p.At(605, 276), kBorder);
    EXPECT_EQ(p.At(193, 276), kBorder);
    for (int y = 266; y < 276; ++y) {
      EXPECT_EQ(p.At(193, y), kBorder);
      EXPECT_EQ(p.At(605, y), kBorder);
    }
    if (c.fill > 0) {
      EXPECT_EQ(p.At(194, 266), (Color{254, 199, 42})) << c.done << "/" << c.total;
      EXPECT_EQ(p.At(194 + c.fill - 1, 275), (Color{254, 158, 38})) << c.done << "/" << c.total;
    }
    if (c.fill < 411) {
      EXPECT_EQ(p.At(194 + c.fill, 270), kInterior) << c.done << "/" << c.total;
    }
  }
}

TEST(ProgressScreen, TextsAndColours) {
  Screen screen;
  screen.Bar(3, 7, 104);
  const ui::Surface& p = screen.Picture();
  EXPECT_TRUE(Screen<>::Any(p, kTitle, [](int, int, Color c) {
    return c == Color{255, 255, 255};
  }));
  EXPECT_TRUE(Screen<>::Any(p, kStatus, [](int, int, Color c) {
    return c == Color{203, 203, 203};
  }));
  EXPECT_TRUE(Screen<>::Any(p, kPercent, [](int, int, Color c) {
    return c == Color{252, 190, 0};
  }));
  // Outside the four parts the picture is the background.
  for (const auto& [x, y] : {std::pair{150, 210}, {650, 300}, {400, 290}, {400, 340}, {10, 10}}) {
    EXPECT_EQ(p.At(x, y), screen.background().At(x, y)) << x << "," << y;
  }
}

TEST(ProgressScreen, StatusLinesWithoutTextAndTheFormatStepWithoutPercentage) {
  Screen screen;
  for (int code : {105, 111, 112, 114, 200, -1}) {
    screen.Bar(1, 2, code);
    EXPECT_FALSE(screen.Differs(screen.Picture(), kStatus)) << code;
    EXPECT_TRUE(screen.Differs(screen.Picture(), kPercent)) << code;
  }
  screen.Bar(1, 2, 110);
  EXPECT_TRUE(screen.Differs(screen.Picture(), kStatus));
  EXPECT_FALSE(screen.Differs(screen.Picture(), kPercent));
  EXPECT_TRUE(screen.Differs(screen.Picture(), kTitle));
}

TEST(ProgressScreen, FlashingStatusBlinksRedAndBlackButStaysRedWhenDone) {
  Screen screen;
  const auto red = [&] {
    return Screen<>::Any(screen.Picture(), kStatus, [](int, int, Color c) { return IsRed(c); });
  };
  const auto dark = [&] {  // text darker than the panel it stands on
    return Screen<>::Any(screen.Picture(), kStatus,
                         [](int, int, Color c) { return c.r < 20 && c.g < 20 && c.b < 20; });
  };
  screen.Bar(1, 10, 104);  // another code first: the toggle starts true
  std::vector<bool> reds;
  for (int i = 0; i < 3; ++i) {
    screen.Bar(2 + i, 10, 108);
    reds.push_back(red());
  }
  EXPECT_EQ(reds, (std::vector<bool>{true, false, true}));
  screen.Bar(5, 10, 108);
  EXPECT_TRUE(dark());
  EXPECT_FALSE(red());
  // done = total: red whatever the toggle says (it still turns).
  screen.Bar(10, 10, 109);
  EXPECT_TRUE(red());
  screen.Bar(10, 10, 109);
  EXPECT_TRUE(red());

  // A redraw with nothing to show touches neither picture nor toggle.
  screen.Bar(3, 10, 109);  // red; the toggle turns false
  ui::Surface before(800, 480);
  before.CopyFrom(screen.Picture(), 0, 0, 800, 480, 0, 0);
  const size_t lines = screen.lines().size();
  screen.Bar(4, 0, 104);
  EXPECT_EQ(screen.lines().size(), lines);  // no status event either
  EXPECT_FALSE(Screen<>::Any(screen.Picture(), {0, 0, 800, 480},
                             [&](int x, int y, Color c) { return c != before.At(x, y); }));
  // Had the empty redraw run as code 104, the toggle would be true: red.
  screen.Bar(4, 10, 109);
  EXPECT_FALSE(red());
  EXPECT_TRUE(dark());
}

// A picture of a blinking line is taken lit, the phase a person can read,
// even when the line's first redraw is dark (the OS image's line after the
// boot loader's, whose toggle it goes on with); the screen then shows the
// dark phase as before.
TEST(ProgressScreen, PicturesOfABlinkingLineAreOfItsLitPhase) {
  const testing_support::TempFolder folder("progress-pictures");
  const std::string dir = folder.Path("pictures");
  std::filesystem::create_directory(dir);
  Screen screen;
  screen.TakePictures(dir);
  screen.Bar(1, 10, 104);
  screen.Bar(2, 10, 108);  // lit: its picture
  screen.Bar(3, 10, 108);
  screen.Bar(4, 10, 108);
  screen.Bar(0, 10, 109);  // dark
  EXPECT_FALSE(
      Screen<>::Any(screen.Picture(), kStatus, [](int, int, Color c) { return IsRed(c); }));

  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.insert(entry.path().filename());
  }
  EXPECT_EQ(names,
            (std::set<std::string>{"001-status-104-copy.png", "002-status-108-boot-flash-on.png",
                                   "003-status-109-os-flash-on.png"}));
  for (const char* name : {"002-status-108-boot-flash-on.png", "003-status-109-os-flash-on.png"}) {
    std::string error;
    const auto picture = testing_support::ReadPng(dir + "/" + name, &error);
    ASSERT_TRUE(picture.has_value()) << name << ": " << error;
    bool red = false;
    for (int y = kStatus.top; y < kStatus.bottom; ++y) {
      for (int x = kStatus.left; x < kStatus.right; ++x) red = red || IsRed(picture->At(x, y));
    }
    EXPECT_TRUE(red) << name;
  }
}

TEST(ProgressScreen, ClosingLineStandsAloneOnTheBackground) {
  Screen screen;
  screen.Bar(3, 7, 104);
  screen.dialog().DrawMsg(111);
  const ui::Surface& p = screen.Picture();
  EXPECT_TRUE(Screen<>::Any(p, kClosing, [](int, int, Color c) {
    return c == Color{203, 203, 203};
  }));
  // Everything but the closing line is the background: no title, bar or percentage.
  EXPECT_FALSE(Screen<>::Any(p, {0, 0, 800, 480}, [&](int x, int y, Color c) {
    return !kClosing.Contains(x, y) && c != screen.background().At(x, y);
  }));
  for (int code : {113, 112 + 100}) {
    screen.dialog().DrawMsg(code);
    EXPECT_FALSE(screen.Differs(screen.Picture(), {0, 0, 800, 480})) << code;
  }
  screen.dialog().DrawMsg(112);
  EXPECT_TRUE(screen.Differs(screen.Picture(), kClosing));
  EXPECT_EQ(screen.lines().back().find(R"("event":"closing","code":112)") != std::string::npos,
            true);
}

// Redraws recompose only what changed; the result must be exactly that of a
// redraw from scratch, on the picture and in the window.
TEST(ProgressScreen, PartialRedrawsMatchAFullRedraw) {
  Screen screen;
  const struct {
    uint32_t done, total;
    int code;
  } steps[] = {{0, 10, 113}, {5, 10, 113}, {10, 10, 113}, {0, 7, 104},    {3, 7, 104},
               {3, 7, 104},  {3, 7, 110},  {9, 7, 110},   {1, 4, 108},    {2, 4, 108},
               {4, 4, 108},  {0, 3, 106},  {2, 3, 101},   {1, 1000, 104}, {999, 1000, 104}};
  for (const auto& step : steps) {
    screen.Bar(step.done, step.total, step.code);
    Screen fresh;
    // The fresh screen's toggle must match: replay the flashing steps' history.
    if (step.code == 108) {
      for (const auto& earlier : steps) {
        if (&earlier == &step) break;
        if (earlier.code == 108) fresh.Bar(earlier.done, earlier.total, 108);
      }
    }
    fresh.Bar(step.done, step.total, step.code);
    const ui::Surface& mine = screen.Picture();
    const ui::Surface& theirs = fresh.Picture();
    EXPECT_FALSE(Screen<>::Any(mine, {0, 0, 800, 480},
                               [&](int x, int y, Color c) { return c != theirs.At(x, y); }))
        << step.done << "/" << step.total << " code " << step.code;
    const ui::Surface& window = screen.Window();
    EXPECT_FALSE(
        Screen<>::Any(window, kRefresh, [&](int x, int y, Color c) { return c != mine.At(x, y); }))
        << "window after " << step.done << "/" << step.total << " code " << step.code;
  }
}

TEST(ProgressScreen, MissingBackgroundShowsTheResetNoticeAndRebootsTheUnit) {
  Screen<WithoutBackground> screen;  // the start-up already met the missing background
  EXPECT_EQ(screen.board().packets, (std::vector<std::vector<uint8_t>>{{50, 0, 0}}));

  // A redraw meets it again: the notice stands on a black window for three
  // seconds, then the board is told to reboot and the redraw goes on.
  bool notice = false, black = false;
  screen.clock().on_sleep = [&](uint32_t ms) {
    if (ms != 3000) return;
    const ui::Surface& window = screen.Window();
    black = window.At(5, 5) == Color{0, 0, 0} && window.At(795, 475) == Color{0, 0, 0};
    notice = Screen<>::Any(window, {0, 220, 800, 260}, [](int, int, Color c) {
      return c == Color{255, 255, 255};
    });
  };
  screen.Bar(1, 2, 104);
  EXPECT_TRUE(black);
  EXPECT_TRUE(notice);
  EXPECT_EQ(screen.clock().CountSleeps(3000), 2);
  EXPECT_EQ(screen.board().packets.size(), 2u);
  EXPECT_NE(screen.lines().front().find(R"("event":"board","code":50)"), std::string::npos);
  EXPECT_NE(screen.lines().at(1).find(R"("event":"status","code":104)"), std::string::npos);
  EXPECT_NE(screen.lines().at(2).find(R"("event":"board","code":50)"), std::string::npos);
}

}  // namespace
