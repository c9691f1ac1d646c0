#include "app/progress_view.h"

#include <gtest/gtest.h>

#include <vector>

#include "app/status_codes.h"

namespace {

using screen_names::Phase;

// A flashing step's warning blinks a phase a call and stays lit once done;
// any other status is steady and lights the next blink.
TEST(ProgressView, AFlashingWarningBlinksUntilDone) {
  ProgressView view;
  const struct {
    int code;
    uint32_t done;
    Phase phase;
  } steps[] = {
      {status::kFlashBoot, 10, Phase::kOn},  {status::kFlashBoot, 20, Phase::kOff},
      {status::kFlashBoot, 30, Phase::kOn},  {status::kFlashBoot, 40, Phase::kOff},
      {status::kFlashBoot, 100, Phase::kOn}, {status::kFlashBoot, 100, Phase::kOn},
      {status::kCopy, 50, Phase::kSteady},   {status::kFlashOs, 60, Phase::kOn},
  };
  for (const auto& step : steps) {
    EXPECT_EQ(view.Next(step.code, step.done, 100).phase, step.phase)
        << step.code << " at " << step.done;
  }
}

// The percentage in 32 bits, capped at 100; the format step shows none.
TEST(ProgressView, PercentageAndBar) {
  ProgressView view;
  const int full = ui::ProgressScreen::kBarRect.width();
  const struct {
    int code;
    uint32_t done, total;
    uint32_t percent;
    int shown;
    int fill;
  } cases[] = {
      {status::kCopy, 0, 10, 0, 0, 0},
      {status::kCopy, 5, 10, 50, 50, full / 2},
      {status::kCopy, 25, 10, 100, 100, full},
      {status::kFormat, 1, 4, 25, -1, full / 4},
      // done x 100 wraps in 32 bits, as the counters do on the unit.
      {status::kCopy, 50000000, 100000000, 7, 7, full * 7 / 100},
  };
  for (const auto& c : cases) {
    const ProgressView::Frame frame = view.Next(c.code, c.done, c.total);
    EXPECT_EQ(frame.percent, c.percent) << c.done << "/" << c.total;
    EXPECT_EQ(frame.progress.percent, c.shown) << c.done << "/" << c.total;
    EXPECT_EQ(frame.progress.fill_width, c.fill) << c.done << "/" << c.total;
  }
}

// The terminal hears of each status once, and of a counted step at each new
// tenth past the first, with the percentage reached however far it jumped;
// the TRIP transfer, the close-down and the format tell no tenths.
TEST(ProgressView, TheTerminalHearsEachStatusOnceAndEachTenthOfACountedStep) {
  for (const int code : {status::kCrcCheck, status::kCopy, status::kVerify, status::kDeletePackage,
                         status::kBackup, status::kFlashBoot}) {
    SCOPED_TRACE(code);
    ProgressView view;
    EXPECT_TRUE(view.NewStatus(code));
    EXPECT_FALSE(view.NewStatus(code));
    std::vector<int> echoed;
    for (uint32_t percent : {0u, 5u, 12u, 19u, 47u, 48u, 100u, 100u}) {
      echoed.push_back(view.EchoPercent(code, 400, percent));
    }
    EXPECT_EQ(echoed, (std::vector<int>{-1, -1, 12, -1, 47, -1, 100, -1}));
  }
  ProgressView view;
  for (const int code : {status::kTrip, status::kCloseApps, status::kFormat}) {
    EXPECT_TRUE(view.NewStatus(code));
    EXPECT_EQ(view.EchoPercent(code, 10, 50), -1) << code;
    EXPECT_EQ(view.EchoPercent(code, 10, 100), -1) << code;
  }

  // A new status, or a new total under the same one, starts its tenths again.
  EXPECT_TRUE(view.NewStatus(status::kFlashBoot));
  EXPECT_EQ(view.EchoPercent(status::kFlashBoot, 100, 100), 100);
  EXPECT_TRUE(view.NewStatus(status::kFlashOs));
  EXPECT_EQ(view.EchoPercent(status::kFlashOs, 100, 30), 30);
  EXPECT_EQ(view.EchoPercent(status::kFlashOs, 100, 30), -1);
  EXPECT_EQ(view.EchoPercent(status::kFlashOs, 7, 30), 30);
}

// The window takes the whole refresh rectangle until it is in step, and
// again after anything else was drawn on it.
TEST(ProgressView, AWindowOutOfStepTakesTheWholeRefreshRectangle) {
  ProgressView view;
  const std::vector<ui::Rect> part{{10, 10, 20, 20}};
  const std::vector<ui::Rect> whole{ui::ProgressScreen::kRefreshRect};
  EXPECT_EQ(view.PartsToCopy(part), whole);
  EXPECT_EQ(view.PartsToCopy(part), part);
  view.OutOfStep();
  EXPECT_EQ(view.PartsToCopy(part), whole);
}

}  // namespace
