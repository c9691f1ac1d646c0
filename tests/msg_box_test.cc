#include "ui/msg_box.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/text.h"
#include "tests/support/fakes.h"
#include "ui/box_input.h"
#include "ui/box_log.h"
#include "ui/box_script.h"
#include "ui/font.h"
#include "ui/text_layout.h"
#include "ui/window_system.h"

namespace {

// The names of the boxes the tests below show.
constexpr std::string_view kNames[] = {"question", "notice"};

std::vector<ui::ScriptLine> Script(const std::string& text) {
  std::vector<ui::ScriptLine> lines;
  std::string error;
  EXPECT_TRUE(ui::ParseBoxScript(text, kNames, &lines, &error)) << error;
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
  fakes::RecordingClock clock(50);  // time-outs run out by themselves
  ui::ScriptPlayer player(windows, clock, Script(c.script));
  ui::rvCMsgBox box(windows, clock, nullptr, &player);
  EXPECT_EQ(box.DoModal(u"질문", c.kind, c.timeout, 0), c.result);
  EXPECT_EQ(clock.CountSleeps(200), c.presses);
}

INSTANTIATE_TEST_SUITE_P(
    MsgBox, MsgBoxCases,
    ::testing::Values(
        // No button: any tap in the box is 1, key 139 is 0, the timer is 1.
        BoxCase{"NoButtonTapCorner", 0, -1, "tap 0 0", 1, 0},
        BoxCase{"NoButtonTapFarCorner", 0, -1, "tap 399 179", 1, 0},
        BoxCase{"NoButtonEnter", 0, -1, "key 139", 0, 0},
        BoxCase{"NoButtonUpIgnored", 0, -1, "key 138; key 139", 0, 0},
        BoxCase{"NoButtonTimeout", 0, 1500, "-", 1, 0},
        // OK: only the button's 119 x 37 pixels answer, right and bottom edges excluded.
        BoxCase{"OkTopLeft", 1, -1, "tap 137 115", 1, 1},
        BoxCase{"OkBottomRight", 1, -1, "tap 255 151", 1, 1},
        BoxCase{"OkRightEdgeMisses", 1, -1, "tap 256 115; key 139", 0, 0},
        BoxCase{"OkBottomEdgeMisses", 1, -1, "tap 137 152; key 139", 0, 0},
        BoxCase{"OkLeftOfButtonMisses", 1, -1, "tap 136 130; key 139", 0, 0},
        BoxCase{"OkEnterIsZero", 1, -1, "key 138; key 139", 0, 0},
        BoxCase{"OkTimeout", 1, 1500, "", 1, 0},
        // Yes/No: No highlighted first; 138 and 140 move the highlight, 139 takes it.
        BoxCase{"YesNoEnterAtOnce", 2, -1, "key 139", 0, 0},
        BoxCase{"YesNoUpEnter", 2, -1, "key 138; key 139", 1, 0},
        BoxCase{"YesNoUpDownEnter", 2, -1, "key 138; key 140; key 139", 0, 0},
        BoxCase{"YesTopLeft", 2, -1, "tap 52 115", 1, 1},
        BoxCase{"YesBottomLeft", 2, -1, "tap 52 151", 1, 1},
        BoxCase{"YesRightEdgeMisses", 2, -1, "tap 171 115; key 138; key 139", 1, 0},
        BoxCase{"NoButton", 2, -1, "tap 222 115", 0, 1},
        BoxCase{"NoBottomRight", 2, -1, "tap 340 151", 0, 1},
        BoxCase{"NoRightEdgeMisses", 2, -1, "tap 341 120; key 138; key 139", 1, 0},
        BoxCase{"BetweenButtonsMisses", 2, -1, "tap 200 130; key 138; key 139", 1, 0},
        BoxCase{"AboveButtonsMisses", 2, -1, "tap 100 60; key 138; key 139", 1, 0},
        BoxCase{"YesNoTimeout", 2, 1500, "", 1, 0},
        // Any other kind: no buttons, taps do nothing, only 139 (0) or the timer (1).
        BoxCase{"OtherKindTapIgnored", 7, -1, "tap 60 120; tap 0 0; key 139", 0, 0},
        BoxCase{"OtherKindUpIgnored", -1, -1, "key 138; key 139", 0, 0},
        BoxCase{"OtherKindTimeout", 3, 1500, "tap 10 10", 1, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// The time-out runs on the box's clock: open at 1499 ms, closed with 1 at
// 1500, as it closes for a tap.
TEST(MsgBox, TimesOutOnItsClockAndNotBefore) {
  class Shown : public ui::BoxInput {
   public:
    void Opened(std::string_view) override {}
    void Painted(const ui::Rect&) override { painted = true; }
    void Closed() override {}
    std::atomic<bool> painted{false};
  } shown;
  ui::WindowSystem windows;
  fakes::RecordingClock clock;  // moved by the test alone
  ui::rvCMsgBox box(windows, clock, nullptr, &shown);
  std::atomic<int> result{-2};
  std::thread modal([&] { result = box.DoModal(u"메시지", 1, 1500, 0); });
  const auto wait_for = [](const auto& done, int limit_ms = 5000) {
    for (int i = 0; i < limit_ms && !done(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
  };
  ASSERT_TRUE(wait_for([&] { return shown.painted.load(); }));
  clock.Advance(1499);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(result, -2) << "closed before its time-out";
  clock.Advance(1);
  // Well before 1500 ms of real time, which a real clock would have waited.
  EXPECT_TRUE(wait_for([&] { return result != -2; }, 500));
  modal.join();
  EXPECT_EQ(result, 1);
}

// A key that is not the keypad's cannot come from a script, only from a
// keyboard or a fault: the Yes/No box ignores it.
TEST(MsgBox, YesNoIgnoresAKeyOutsideTheKeypad) {
  ui::WindowSystem windows;
  fakes::RecordingClock clock;
  using Type = ui::ScriptEvent::Type;
  ui::ScriptPlayer player(windows, clock,
                          {{{{Type::kKey, 13, 0}, {Type::kKey, 138, 0}, {Type::kKey, 139, 0}}}});
  ui::rvCMsgBox box(windows, clock, nullptr, &player);
  EXPECT_EQ(box.DoModal(u"질문", 2, -1, 0), 1);
}

// Records what the box reports, one line per call.
class RecordingBoxLog : public ui::BoxLog {
 public:
  void MessageOpen(std::u16string_view text, int kind, int timeout) override {
    calls.push_back("open " + platform::ToUtf8(text) + " kind " + std::to_string(kind) +
                    " timeout " + std::to_string(timeout));
  }
  void Message(std::u16string_view text, int kind, int timeout, int result,
               int script_line) override {
    calls.push_back("close " + platform::ToUtf8(text) + " kind " + std::to_string(kind) +
                    " timeout " + std::to_string(timeout) + " result " + std::to_string(result) +
                    " line " + std::to_string(script_line));
  }
  void Unanswered(int box, int kind, std::u16string_view text) override {
    calls.push_back("unanswered " + std::to_string(box) + " kind " + std::to_string(kind) + " " +
                    platform::ToUtf8(text));
    if (on_unanswered) on_unanswered();
  }
  void ScriptWaits(int box, std::string_view name, int line, std::string_view awaited) override {
    calls.push_back("waits " + std::to_string(box) + " " + std::string(name) + " line " +
                    std::to_string(line) + " for " + std::string(awaited));
  }
  std::vector<std::string> calls;
  std::function<void()> on_unanswered;
};

// Records what the screen shows at the button places after every paint.
class PaintWatcher : public ui::BoxInput {
 public:
  PaintWatcher(ui::WindowSystem& windows, platform::Clock& clock, std::vector<ui::ScriptLine> lines)
      : windows_(windows), player_(windows, clock, std::move(lines)) {}
  void Opened(std::string_view box) override { player_.Opened(box); }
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
  int Line() const override { return player_.Line(); }

  std::vector<ui::Color> yes, no;

 private:
  ui::WindowSystem& windows_;
  ui::ScriptPlayer player_;
};

TEST(MsgBox, HighlightFollowsTheKeysAndStartsOnNoForEveryBox) {
  ui::WindowSystem windows;
  fakes::RecordingClock clock(50);  // the message's time-out runs out by itself
  RecordingBoxLog log;
  PaintWatcher watcher(windows, clock, Script("key 138; wait 20; key 139\n-\nkey 139\n"));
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

  // Each box as it opens, then as it closes, with the script line it got.
  EXPECT_EQ(log.calls, (std::vector<std::string>{
                           "open 다운그레이드? kind 2 timeout -1",
                           "close 다운그레이드? kind 2 timeout -1 result 1 line 1",
                           "open 메시지 kind 0 timeout 20",
                           "close 메시지 kind 0 timeout 20 result 1 line 2",
                           "open 다시? kind 2 timeout -1",
                           "close 다시? kind 2 timeout -1 result 0 line 3",
                       }));
}

// A line named for a box waits for the first box of that name: the boxes
// that open before it, named or not, get no input and are reported; a line
// without a name goes to whichever box opens next, as before.
TEST(MsgBox, ANamedScriptLineWaitsForItsBox) {
  ui::WindowSystem windows;
  fakes::RecordingClock clock(50);  // the messages' time-outs run out by themselves
  RecordingBoxLog log;
  ui::ScriptPlayer player(windows, clock,
                          Script("question: key up; key enter\nkey enter\nnotice: tap 1 1"));
  ui::rvCMsgBox box(windows, clock, &log, &player);
  box.SetBoxName([](std::u16string_view text) {
    return std::string(text == u"질문" ? "question" : text == u"알림" ? "notice" : "");
  });
  EXPECT_EQ(box.DoModal(u"알림", 0, 20, 0), 1);  // the time-out
  EXPECT_EQ(box.DoModal(u"기타", 0, 20, 0), 1);  // no name: the time-out
  EXPECT_EQ(box.DoModal(u"질문", 2, -1, 0), 1);  // line 1: Yes
  EXPECT_EQ(box.DoModal(u"질문", 2, -1, 0), 0);  // line 2, unnamed: No
  EXPECT_EQ(box.DoModal(u"질문", 2, 20, 0), 1);  // line 3 waits: the time-out
  int first = 0;
  EXPECT_EQ(player.Unused(&first), 1);
  EXPECT_EQ(first, 3);
  EXPECT_EQ(box.DoModal(u"알림", 0, -1, 0), 1);  // line 3: a tap
  EXPECT_EQ(player.Unused(&first), 0);
  EXPECT_EQ(log.calls, (std::vector<std::string>{
                           "open 알림 kind 0 timeout 20",
                           "waits 1 notice line 1 for question",
                           "close 알림 kind 0 timeout 20 result 1 line 0",
                           "open 기타 kind 0 timeout 20",
                           "waits 2  line 1 for question",
                           "close 기타 kind 0 timeout 20 result 1 line 0",
                           "open 질문 kind 2 timeout -1",
                           "close 질문 kind 2 timeout -1 result 1 line 1",
                           "open 질문 kind 2 timeout -1",
                           "close 질문 kind 2 timeout -1 result 0 line 2",
                           "open 질문 kind 2 timeout 20",
                           "waits 5 question line 3 for notice",
                           "close 질문 kind 2 timeout 20 result 1 line 0",
                           "open 알림 kind 0 timeout -1",
                           "close 알림 kind 0 timeout -1 result 1 line 3",
                       }));
}

// In a headless run, a box without a timeout that its input leaves
// unanswered is reported once, between its opening and its close.
TEST(MsgBox, ReportsABoxThatNobodyAnswers) {
  ui::WindowSystem windows;
  fakes::RecordingClock clock(50);  // the checks come by themselves
  RecordingBoxLog log;
  log.on_unanswered = [&] { windows.Key(139); };  // someone answers after all
  ui::rvCMsgBox box(windows, clock, &log, nullptr);
  EXPECT_EQ(box.DoModal(u"질문", 2, -1, 0), 0);
  EXPECT_EQ(log.calls, (std::vector<std::string>{
                           "open 질문 kind 2 timeout -1",
                           "unanswered 1 kind 2 질문",
                           "close 질문 kind 2 timeout -1 result 0 line 0",
                       }));
}

TEST(MsgBox, SitsTopMostAtItsPlaceAndLeavesNothingBehind) {
  ui::WindowSystem windows;
  fakes::RecordingClock clock;
  std::vector<ui::Rect> places;
  class Where : public ui::BoxInput {
   public:
    explicit Where(ui::WindowSystem& w, std::vector<ui::Rect>& p) : windows(w), places(p) {}
    void Opened(std::string_view) override {}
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
  ui::ScriptPlayer player(windows, clock, Script("key 138; key 140; key 139"));
  ui::rvCMsgBox box(windows, clock, nullptr, &player);
  EXPECT_EQ(box.DoModal(u"", 2, -1, 1), 0);
  EXPECT_GE(clock.CountSleeps(500), 3);  // the first paint and one per key
}

}  // namespace

namespace {

// The first row of the box's text, found by its colour, after the first paint.
class TextWatcher : public ui::BoxInput {
 public:
  explicit TextWatcher(ui::WindowSystem& windows) : windows_(windows) {}
  void Opened(std::string_view) override {}
  void Painted(const ui::Rect& where) override {
    ui::Surface screen(800, 480);
    windows_.Compose(screen);
    first_row = -1;
    widest = 0;
    for (int y = 0; y < 180 && first_row < 0; ++y) {
      for (int x = 0; x < 400; ++x) {
        if (screen.At(where.left + x, where.top + y) == ui::rvCMsgBox::kTextColor) {
          first_row = y;
          break;
        }
      }
    }
    windows_.Key(139);
  }
  void Closed() override {}

  int first_row = -1;
  int widest = 0;

 private:
  ui::WindowSystem& windows_;
};

TEST(MsgBoxText, FirstLineRisesWithTheMeasuredWidth) {
  const auto font = ui::Font::Create(24, 600);
  ASSERT_NE(font, nullptr) << "no Korean font installed";
  // Texts of one repeated word, measuring under 370, 370 to 740, 740 to 1110
  // and more as one line.
  std::vector<std::string> texts;
  std::string text = "가나다";
  for (int n = 0; n < 4; ++n) {
    while (ui::SingleLineWidth(*font, text) < 370 * n) text += " 가나다";
    ASSERT_EQ(ui::SingleLineWidth(*font, text) / 370, n) << text;
    texts.push_back(text);
  }
  ui::WindowSystem windows;
  fakes::RecordingClock clock;
  TextWatcher watcher(windows);
  ui::rvCMsgBox box(windows, clock, nullptr, &watcher);
  const auto first_row = [&](const std::string& t, int kind) {
    box.DoModal(platform::FromUtf8(t), kind, -1, 0);
    return watcher.first_row;
  };
  // The glyphs' own blank rows above the ink are the same for every text.
  const int ink = first_row(texts[0], 0) - 80;
  ASSERT_GE(ink, 0);
  ASSERT_LT(ink, 24);
  const int kind0[] = {80, 55, 30, 30};
  const int kind2[] = {60, 35, 30, 30};
  for (int n = 0; n < 4; ++n) {
    EXPECT_EQ(first_row(texts[n], 0), kind0[n] + ink) << "kind 0, n = " << n;
    EXPECT_EQ(first_row(texts[n], 2), kind2[n] + ink) << "kind 2, n = " << n;
    EXPECT_EQ(first_row(texts[n], 1), kind2[n] + ink) << "kind 1, n = " << n;
  }
}

TEST(MsgBoxText, LinesBreakAtLineFeedsAndWordsAndNeverExceedTheWidth) {
  const auto font = ui::Font::Create(24, 600);
  ASSERT_NE(font, nullptr) << "no Korean font installed";
  EXPECT_EQ(ui::WrapLines(*font, "업그레이드 파일이 없습니다.\n업그레이드를 취소합니다.", 370),
            (std::vector<std::string>{"업그레이드 파일이 없습니다.", "업그레이드를 취소합니다."}));
  EXPECT_EQ(ui::WrapLines(*font, "a\n\nb", 370), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_EQ(ui::WrapLines(*font, "", 370), (std::vector<std::string>{""}));
  // The line feed takes no room when the text is measured as one line.
  EXPECT_EQ(ui::SingleLineWidth(*font, "가\n나"), font->TextWidth("가나"));

  std::string words, word;
  for (int i = 0; i < 40; ++i) words += "업그레이드를 ";
  for (int i = 0; i < 40; ++i) word += "업";
  for (const std::string& text : {words, word, words + "\n" + word, std::string("x ") + word}) {
    const auto lines = ui::WrapLines(*font, text, 370);
    EXPECT_GT(lines.size(), 1u);
    std::string joined;
    for (const auto& line : lines) {
      EXPECT_LE(font->TextWidth(line), 370) << line;
      EXPECT_FALSE(!line.empty() && (line.front() == ' ' || line.back() == ' ')) << line;
      joined += line;
    }
    // Nothing is lost but the blanks where the lines break.
    std::string expected;
    for (char c : text) {
      if (c != ' ' && c != '\n') expected += c;
    }
    std::string got;
    for (char c : joined) {
      if (c != ' ') got += c;
    }
    EXPECT_EQ(got, expected);
  }
  // Words move whole to the next line when they do not fit.
  for (const auto& line : ui::WrapLines(*font, words, 370)) {
    EXPECT_EQ(line.size() % std::string("업그레이드를 ").size(),
              std::string("업그레이드를").size() % std::string("업그레이드를 ").size())
        << line;
  }
}

}  // namespace

namespace {

TEST(MsgBox, ClicksForEveryTapThatAnswers) {
  const struct {
    int kind;
    const char* script;
    int clicks;
  } cases[] = {
      {0, "tap 300 20", 1},  {1, "tap 10 10; key 139", 0},   {1, "tap 140 120", 1},
      {2, "tap 230 120", 1}, {2, "tap 200 130; key 139", 0}, {5, "tap 60 120; key 139", 0},
  };
  for (const auto& c : cases) {
    ui::WindowSystem windows;
    fakes::RecordingClock clock;
    ui::ScriptPlayer player(windows, clock, Script(c.script));
    int clicks = 0;
    ui::rvCMsgBox box(windows, clock, nullptr, &player, [&] { ++clicks; });
    box.DoModal(u"", c.kind, -1, 0);
    EXPECT_EQ(clicks, c.clicks) << "kind " << c.kind << ": " << c.script;
  }
}

}  // namespace
