// The real window against the composed screen: under a virtual X display, a
// dump of the screen taken while the message box is up must show exactly the
// picture the tool composes for that moment and writes with --screens.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "tests/support/picture_readers.h"
#include "tests/support/unit_fixture.h"
#include "ui/msg_box.h"
#include "ui/window_system.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ColorText;
using testing_support::Picture;
using testing_support::ReadPng;
using testing_support::ReadXwd;
using testing_support::RunOptions;
using testing_support::RunResult;
using testing_support::UnitFixture;

constexpr int kWidth = ui::WindowSystem::kScreenWidth;
constexpr int kHeight = ui::WindowSystem::kScreenHeight;

bool OnPath(const std::string& program) {
  const char* path = getenv("PATH");
  if (path == nullptr) return false;
  const std::string dirs = path;
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t colon = dirs.find(':', start);
    if (colon == std::string::npos) colon = dirs.size();
    const std::string dir = dirs.substr(start, colon - start);
    if (!dir.empty() && access((dir + "/" + program).c_str(), X_OK) == 0) return true;
    start = colon + 1;
  }
  return false;
}

// Runs inside the X session with the tool's command line as its arguments:
// starts the tool, waits (at most 15 s, and only while the tool lives) for
// the first message picture, lets the display catch up with the box, dumps
// the whole screen and then waits for the tool, whose status it returns.
constexpr char kShotScript[] = R"(
"$@" &
tool=$!
tries=0
until ls "$WINDOW_TEST_SCREENS"/*-message-*.png >/dev/null 2>&1; do
  tries=$((tries + 1))
  if [ "$tries" -gt 300 ] || ! kill -0 "$tool" 2>/dev/null; then
    echo "no message picture appeared" >&2
    wait "$tool"
    exit 90
  fi
  sleep 0.05
done
sleep 0.2
xwd -root -silent -out "$WINDOW_TEST_SHOT" || echo "xwd failed" >&2
wait "$tool"
)";

// The pictures in `dir`, by name (and so in the order they were taken).
std::vector<std::string> PictureNames(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().extension() == ".png") names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Pixel by pixel over `area`: the number of differing pixels and the first
// of them with both colours, or "" when the pictures agree there.
std::string Differences(const Picture& expected, const Picture& actual, const ui::Rect& area) {
  int count = 0;
  std::ostringstream first;
  for (int y = area.top; y < area.bottom; ++y) {
    for (int x = area.left; x < area.right; ++x) {
      if (expected.At(x, y) == actual.At(x, y)) continue;
      if (count++ == 0) {
        first << "first at (" << x << ", " << y << "): expected " << ColorText(expected.At(x, y))
              << ", got " << ColorText(actual.At(x, y));
      }
    }
  }
  if (count == 0) return "";
  return std::to_string(count) + " of " + std::to_string(area.width() * area.height()) +
         " pixels differ; " + first.str();
}

std::set<std::tuple<int, int, int>> ColorsIn(const Picture& picture, const ui::Rect& area) {
  std::set<std::tuple<int, int, int>> colors;
  for (int y = area.top; y < area.bottom; ++y) {
    for (int x = area.left; x < area.right; ++x) {
      const ui::Color c = picture.At(x, y);
      colors.insert({c.r, c.g, c.b});
    }
  }
  return colors;
}

TEST(WindowOnVirtualDisplay, ShowsExactlyTheComposedScreenWhileTheMessageBoxIsUp) {
  for (const char* program : {"xvfb-run", "Xvfb", "xwd"}) {
    if (!OnPath(program)) {
      GTEST_SKIP() << program << " is not on PATH: cannot dump a virtual display "
                   << "(xvfb-run and Xvfb: package xvfb; xwd: package x11-apps)";
    }
  }

  // Nothing on the card and a launcher present: the tool refuses with a
  // message box that stays for 1.5 s, then returns to the launcher.
  UnitFixture::Options layout;
  layout.launcher = UnitFixture::Launcher::kExecutable;
  UnitFixture unit(layout);
  const std::string base = unit.root().substr(0, unit.root().rfind('/'));
  const std::string screens = base + "/screens";
  const std::string shot = base + "/screen.xwd";
  fs::create_directories(screens);

  RunOptions options;
  options.shipped = true;  // the screen is dumped while the box is up
  options.headless = false;
  options.wrapper = {
      "xvfb-run",  "-a",
      "-s",        "-screen 0 " + std::to_string(kWidth) + "x" + std::to_string(kHeight) + "x24",
      "sh",        "-c",
      kShotScript, "window-test"};
  options.extra_args = {"--screens", screens};
  options.env = {"WINDOW_TEST_SCREENS=" + screens, "WINDOW_TEST_SHOT=" + shot};
  options.timeout = std::chrono::seconds(60);
  const RunResult run = unit.Run("", options);
  SCOPED_TRACE(run.Describe());

  // The run itself: with the window, it went the usual way.
  EXPECT_EQ(run.how, "cancel");
  EXPECT_TRUE(run.Exited(0));
  ASSERT_EQ(run.Count("message"), 1);
  EXPECT_EQ(run.Named("message")[0].Int("timeout"), 1500);
  EXPECT_EQ(unit.LauncherRuns(), 1);

  // The composed pictures: one message picture, after the status screen.
  const std::vector<std::string> names = PictureNames(screens);
  std::vector<std::string> messages;
  std::copy_if(names.begin(), names.end(), std::back_inserter(messages),
               [](const std::string& name) { return name.find("-message-") != std::string::npos; });
  ASSERT_EQ(messages.size(), 1u) << "pictures: " << ::testing::PrintToString(names);
  EXPECT_TRUE(EndsWith(messages[0], "-message-01-no-package.png")) << messages[0];
  const auto message_at = std::find(names.begin(), names.end(), messages[0]);
  ASSERT_NE(message_at, names.begin()) << "no picture of the screen before the message box";
  const std::string before_name = *(message_at - 1);

  std::string error;
  const std::optional<Picture> composed = ReadPng(screens + "/" + messages[0], &error);
  ASSERT_TRUE(composed.has_value()) << error;
  ASSERT_EQ(composed->width, kWidth);
  ASSERT_EQ(composed->height, kHeight);
  const std::optional<Picture> before = ReadPng(screens + "/" + before_name, &error);
  ASSERT_TRUE(before.has_value()) << error;
  ASSERT_EQ(before->width, kWidth);
  ASSERT_EQ(before->height, kHeight);

  // The box really is in the picture: its area has more than one colour and
  // differs from the screen before the box opened.
  const ui::Rect box = ui::rvCMsgBox::kBoxRect;
  EXPECT_GT(ColorsIn(*composed, box).size(), 1u)
      << "the box area of " << messages[0] << " is a single colour";
  EXPECT_NE(Differences(*before, *composed, box), "")
      << "the box area of " << messages[0] << " is the same as in " << before_name;

  // The display: the window at (0, 0) shows the composed picture exactly.
  const std::optional<Picture> dumped = ReadXwd(shot, &error);
  ASSERT_TRUE(dumped.has_value()) << error;
  ASSERT_GE(dumped->width, kWidth);
  ASSERT_GE(dumped->height, kHeight);
  const std::string differences = Differences(*composed, *dumped, {0, 0, kWidth, kHeight});
  EXPECT_EQ(differences, "") << "the screen dump differs from " << messages[0];
}

}  // namespace
