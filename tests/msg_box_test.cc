#include "ui/msg_box.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/run_log.h"
#include "tests/support/fakes.h"
#include "ui/box_input.h"
#include "ui/box_script.h"
#include "ui/window_system.h"

namespace {

std::vector<ui::ScriptLine> Script(const std::string& text) {
  std::vector<ui::ScriptLine> lines;
  std::string error;
  EXPECT_TRUE(ui::ParseBoxScript(text, &lines, &error)) << error;
  return lines;
}

struct BoxCase {
  const char* name;
  int kind;
  int timeout;
  const char* script;  // box coordinates
  int result;
  int presses;  // dark-then-light press feedbacks (200 ms each)
};

class MsgBoxCases : public ::testing::TestWithParam<BoxCase> {};

TEST_P(MsgBoxCases, EndsWithItsResult) {
  const BoxCase& c = GetParam();
  ui::WindowSystem windows;
  fakes::RecordingClock clock;
  ui::ScriptPlayer player(windows, Script(c.script));
  ui::rvCMsgBox box(windows, clock, nullptr, &player);
  EXPECT_EQ(box.DoModal(u"질문", c.kind, c.timeout, 0), c.result);
  EXPECT_EQ(clock.CountSleeps(200), c.presses);
}

// Timeouts are short here; the box waits in real time.
INSTANTIATE_TEST_SUITE_P(
    MsgBox, MsgBoxCases,
    ::testing::Values(
        // No button: any tap in the box is 1, key 139 is 0, the timer is 1.
        BoxCase{"NoButtonTapCorner", 0, -1, "tap 0 0", 1, 0},
        BoxCase{"NoButtonTapFarCorner", 0, -1, "tap 399 179", 1, 0},
        BoxCase{"NoButtonEnter", 0, -1, "key 139", 0, 0},
        BoxCase{"NoButtonUpIgnored", 0, -1, "key 138; key 139", 0, 0},
        BoxCase{"NoButtonTimeout", 0, 30, "-", 1, 0},
        // OK: only the button's 119 x 37 pixels answer, right and bottom edges excluded.
        BoxCase{"OkTopLeft", 1, -1, "tap 137 115", 1, 1},
        BoxCase{"OkBottomRight", 1, -1, "tap 255 151", 1, 1},
        BoxCase{"OkRightEdgeMisses", 1, -1, "tap 256 115; key 139", 0, 0},
        BoxCase{"OkBottomEdgeMisses", 1, -1, "tap 137 152; key 139", 0, 0},
        BoxCase{"OkLeftOfButtonMisses", 1, -1, "tap 136 130; key 139", 0, 0},
        BoxCase{"OkEnterIsZero", 1, -1, "key 138; key 139", 0, 0},
        BoxCase{"OkTimeout", 1, 30, "", 1, 0},
        // Yes/No: No highlighted first; 138 and 140 move the highlight, 139 takes it.
        BoxCase{"YesNoEnterAtOnce", 2, -1, "key 139", 0, 0},
        BoxCase{"YesNoUpEnter", 2, -1, "key 138; key 139", 1, 0},
        BoxCase{"YesNoUpDownEnter", 2, -1, "key 138; key 140; key 139", 0, 0},
        BoxCase{"YesNoOtherKeyIgnored", 2, -1, "key 13; key 138; key 139", 1, 0},
        BoxCase{"YesTopLeft", 2, -1, "tap 52 115", 1, 1},
        BoxCase{"YesBottomLeft", 2, -1, "tap 52 151", 1, 1},
        BoxCase{"YesRightEdgeMisses", 2, -1, "tap 171 115; key 138; key 139", 1, 0},
        BoxCase{"NoButton", 2, -1, "tap 222 115", 0, 1},
        BoxCase{"NoBottomRight", 2, -1, "tap 340 151", 0, 1},
        BoxCase{"NoRightEdgeMisses", 2, -1, "tap 341 120; key 138; key 139", 1, 0},
        BoxCase{"BetweenButtonsMisses", 2, -1, "tap 200 130; key 138; key 139", 1, 0},
        BoxCase{"AboveButtonsMisses", 2, -1, "tap 100 60; key 138; key 139", 1, 0},
        BoxCase{"YesNoTimeout", 2, 30, "", 1, 0},
        // Any other kind: no buttons, taps do nothing, only 139 (0) or the timer (1).
        BoxCase{"OtherKindTapIgnored", 7, -1, "tap 60 120; tap 0 0; key 139", 0, 0},
        BoxCase{"OtherKindUpIgnored", -1, -1, "key 138; key 139", 0, 0},
        BoxCase{"OtherKindTimeout", 3, 30, "tap 10 10", 1, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Records what the screen shows at the button places after every paint.
class PaintWatcher : public ui::BoxInput {
 public:
  PaintWatcher(ui::WindowSystem& windows, std::vector<ui::ScriptLine> lines)
      : windows_(windows), player_(windows, std::move(lines)) {}
  void Opened() override { player_.Opened(); }
  void Painted(const ui::Rect& where) override {
    ui::Surface screen(800, 480);
    windows_.Compose(screen);
    // Left of the label, halfway down: the button's own shade.
    const auto shade = [&](const ui::Rect& r) {
      return screen.At(where.left + r.left + 6, where.top + (r.top + r.bottom) / 2);
    };
    yes.push_back(shade(ui::rvCMsgBox::kYesButton));
    no.push_back(shade(ui::rvCMsgBox::kNoButton));
    player_.Painted(where);
  }
  void Closed() override { player_.Closed(); }

  std::vector<ui::Color> yes, no;

 private:
  ui::WindowSystem& windows_;
  ui::ScriptPlayer player_;
};

TEST(MsgBox, HighlightFollowsTheKeysAndStartsOnNoForEveryBox) {
  ui::WindowSystem windows;
  fakes::RecordingClock clock;
  platform::RunLog log;
  std::vector<std::string> lines;
  log.AddSink([&](const std::string& line) { lines.push_back(line); });
  PaintWatcher watcher(windows, Script("key 138; wait 20; key 139\n-\nkey 139\n"));
  ui::rvCMsgBox box(windows, clock, &log, &watcher);

  EXPECT_EQ(box.DoModal(u"다운그레이드?", 2, -1, 0), 1);
  ASSERT_GE(watcher.yes.size(), 2u);
  // First paint: Yes dark, No light; after key 138: Yes light, No dark.
  const ui::Color yes_dark = watcher.yes[0], no_light = watcher.no[0];
  EXPECT_NE(yes_dark, no_light);
  EXPECT_EQ(watcher.yes[1], no_light);
  EXPECT_EQ(watcher.no[1], yes_dark);

  // The same object shows a message without buttons, then asks again: the
  // question starts with No highlighted and its buttons loaded afresh.
  EXPECT_EQ(box.DoModal(u"메시지", 0, 20, 0), 1);
  watcher.yes.clear();
  watcher.no.clear();
  EXPECT_EQ(box.DoModal(u"다시?", 2, -1, 0), 0);
  ASSERT_FALSE(watcher.yes.empty());
  EXPECT_EQ(watcher.yes[0], yes_dark);
  EXPECT_EQ(watcher.no[0], no_light);
  EXPECT_EQ(box.selection(), 0);

  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(
      lines[0].find(R"("event":"message","text":"다운그레이드?","kind":2,"timeout":-1,"result":1)"),
      std::string::npos)
      << lines[0];
  EXPECT_NE(lines[1].find(R"("kind":0,"timeout":20,"result":1)"), std::string::npos) << lines[1];
}

TEST(MsgBox, SitsTopMostAtItsPlaceAndLeavesNothingBehind) {
  ui::WindowSystem windows;
  fakes::RecordingClock clock;
  std::vector<ui::Rect> places;
  class Where : public ui::BoxInput {
   public:
    explicit Where(ui::WindowSystem& w, std::vector<ui::Rect>& p) : windows(w), places(p) {}
    void Opened() override {}
    void Painted(const ui::Rect& where) override {
      places.push_back(where);
      windows.Key(139);
    }
    void Closed() override {}
    ui::WindowSystem& windows;
    std::vector<ui::Rect>& places;
  } where(windows, places);
  ui::rvCMsgBox box(windows, clock, nullptr, &where);
  EXPECT_EQ(box.DoModal(u"", 1, -1, 0), 0);
  ASSERT_FALSE(places.empty());
  EXPECT_EQ(places[0], (ui::Rect{200, 150, 600, 330}));
  EXPECT_FALSE(box.running());
  ui::Surface screen(800, 480);
  windows.Compose(screen);
  EXPECT_EQ(screen.At(400, 240), (ui::Color{0, 0, 0}));  // no window is left on the screen
}

TEST(MsgBox, DelayWaitsBeforeEveryPaint) {
  ui::WindowSystem windows;
  fakes::RecordingClock clock;
  ui::ScriptPlayer player(windows, Script("key 138; key 140; key 139"));
  ui::rvCMsgBox box(windows, clock, nullptr, &player);
  EXPECT_EQ(box.DoModal(u"", 2, -1, 1), 0);
  EXPECT_GE(clock.CountSleeps(500), 3);  // the first paint and one per key
}

}  // namespace
