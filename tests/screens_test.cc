// refirm-screens: every status line, closing line and message box of the
// tool, each in a picture of its own that a reviewer finds by name, the
// name a run's picture of the same screen carries after its number.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/messages.h"
#include "app/screen_names.h"
#include "app/status_codes.h"
#include "tests/support/pack_run.h"
#include "tests/support/picture_readers.h"
#include "tests/support/temp_folder.h"
#include "tests/support/unit_fixture.h"
#include "ui/msg_box.h"
#include "ui/progress_screen.h"
#include "ui/window_system.h"

namespace {

namespace fs = std::filesystem;
using testing_support::Picture;
using testing_support::ReadHostFile;
using testing_support::ReadPng;
using testing_support::RunOptions;
using testing_support::RunResult;
using testing_support::UnitFixture;

// refirm-screens DIR with its standard output in `out`; its exit status, or
// -1 when it did not exit.
int RunScreens(const std::string& dir, const std::string& out) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (freopen(out.c_str(), "w", stdout) == nullptr) _exit(127);
    execl(REFIRM_SCREENS_BINARY, REFIRM_SCREENS_BINARY, dir.c_str(), nullptr);
    _exit(127);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// The pixels of `area` that differ between two pictures of the whole screen.
int Differing(const Picture& a, const Picture& b, const ui::Rect& area) {
  int count = 0;
  for (int y = area.top; y < area.bottom; ++y) {
    for (int x = area.left; x < area.right; ++x) count += a.At(x, y) == b.At(x, y) ? 0 : 1;
  }
  return count;
}

// One run of refirm-screens into a folder it makes, for the whole suite.
class ScreensTool : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    base_.emplace("screens");
    dir_ = base_->Path("pictures");
    status_ = RunScreens(dir_, base_->Path("out.txt"));
    out_ = ReadHostFile(base_->Path("out.txt"));
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(dir_, error)) {
      written_.insert(entry.path().filename());
    }
  }
  static void TearDownTestSuite() { base_.reset(); }
  void SetUp() override {
    ASSERT_TRUE(base_.has_value()) << "no temporary folder";
    ASSERT_EQ(status_, 0) << out_;
  }

  static inline std::optional<testing_support::TempFolder> base_;
  static inline std::string dir_;
  static inline int status_ = -1;
  static inline std::string out_;
  static inline std::set<std::string> written_;
};

TEST_F(ScreensTool, DrawsEveryScreenUnderItsOwnName) {
  const std::string& dir = dir_;

  // The names expected, from the tool's own tables; the pairs that must
  // differ: the two phases of a line that blinks, the two selections.
  std::set<std::string> expected;
  std::vector<std::pair<std::string, std::string>> differ;
  for (const messages::LineText& line : messages::kStatusTexts) {
    const std::string name = "status-" + std::to_string(line.code) + "-" + line.name;
    if (line.code == status::kFlashBoot || line.code == status::kFlashOs) {
      expected.insert({name + "-on.png", name + "-off.png"});
      differ.push_back({name + "-on.png", name + "-off.png"});
    } else {
      expected.insert(name + ".png");
    }
  }
  for (const messages::LineText& line : messages::kClosingTexts) {
    expected.insert("closing-" + std::to_string(line.code) + "-" + line.name + ".png");
  }
  int number = 0;
  size_t questions = 0;
  for (const messages::BoxText& box : messages::kBoxTexts) {
    char prefix[16];
    snprintf(prefix, sizeof prefix, "message-%02d-", ++number);
    const std::string name = prefix + std::string(box.name);
    if (box.kind == 2) {
      expected.insert({name + "-no.png", name + "-yes.png"});
      differ.push_back({name + "-no.png", name + "-yes.png"});
      ++questions;
    } else {
      expected.insert(name + ".png");
    }
  }
  // The tables hold what the tool shows: three questions among its boxes,
  // the closing lines of both endings.
  EXPECT_EQ(questions, 3u);
  EXPECT_TRUE(expected.contains("message-14-completed.png"));
  EXPECT_TRUE(expected.contains("status-106-crc-check.png"));
  EXPECT_TRUE(expected.contains("status-108-boot-flash-on.png"));
  EXPECT_TRUE(expected.contains("closing-111-completed.png") &&
              expected.contains("closing-112-no-upgrade-files.png"));

  const std::set<std::string>& written = written_;
  EXPECT_EQ(written, expected);
  EXPECT_EQ(out_, "drew " + std::to_string(written.size()) + " pictures in " + dir + "\n");

  // Every picture is the whole screen, and no two are alike: each shows its
  // own text, phase or selection.
  std::map<std::string, std::string> seen;  // file bytes -> name
  for (const std::string& name : written) {
    SCOPED_TRACE(name);
    std::string error;
    const std::optional<Picture> picture = ReadPng(dir + "/" + name, &error);
    ASSERT_TRUE(picture.has_value()) << error;
    EXPECT_EQ(picture->width, 800);
    EXPECT_EQ(picture->height, 480);
    const auto [at, fresh] = seen.emplace(ReadHostFile(dir + "/" + name), name);
    EXPECT_TRUE(fresh) << "the same picture as " << at->second;
  }
  for (const auto& [a, b] : differ) {
    EXPECT_NE(ReadHostFile(dir + "/" + a), ReadHostFile(dir + "/" + b)) << a << " and " << b;
  }
}

// The names are a run's once numbered, so a run's start removes them then,
// and never refirm-screens' own pictures in the same folder.
TEST_F(ScreensTool, NamesAreARunsOnceNumbered) {
  ASSERT_FALSE(written_.empty());
  for (const std::string& name : written_) {
    EXPECT_TRUE(ui::WindowSystem::IsScreenPictureName("001-" + name)) << name;
    EXPECT_TRUE(ui::WindowSystem::IsScreenPictureName("1234-" + name)) << name;
    EXPECT_FALSE(ui::WindowSystem::IsScreenPictureName(name)) << name;
  }
}

// A box whose text is not in the table still gets a name a run can write
// and remove, and a Yes/No box still says which button it shows.
TEST(ScreenNames, ATextOutsideTheTableIsNamedPlainly) {
  struct Case {
    std::u16string_view text;
    int kind;
    int selection;
    const char* name;
  };
  const std::u16string_view completed = messages::kCompleted;
  for (const Case& c : {
           Case{u"", 0, 0, "message-unlisted"},
           Case{u"다운그레이드?", 2, 0, "message-unlisted-no"},
           Case{u"다운그레이드?", 2, 1, "message-unlisted-yes"},
           Case{completed.substr(0, completed.find(u'\n')), 1, 0, "message-unlisted"},
           Case{completed, 0, 0, "message-14-completed"},
       }) {
    const std::string name = screen_names::Box(c.text, c.kind, c.selection);
    EXPECT_EQ(name, c.name);
    EXPECT_TRUE(ui::WindowSystem::IsScreenPictureName("001-" + name + ".png")) << name;
  }
}

// A whole run that asks whether to downgrade, is told yes, flashes the boot
// loader and closes: each of its pictures carries, after its number, the
// name refirm-screens gives the same screen, and shows what that picture
// shows where the name says it: the box, the status line in its phase, the
// closing line.
TEST_F(ScreensTool, ARunNamesItsPicturesAsTheToolDoes) {
  UnitFixture::Options layout;
  layout.launcher = UnitFixture::Launcher::kExecutable;
  UnitFixture unit(layout);
  unit.WriteFile("SD_CARD/SYSTEM/version_VD4.ini", "VD4|2|b2|o2|a2");
  unit.WriteFile("NAND_FLASH/App/version_VD4.ini", "VD4|3|b3|o3|a3");
  unit.WriteFile("SD_CARD/SYSTEM/App/README.TXT", "read me");
  unit.WriteFile("SD_CARD/SYSTEM/Ostrane_Boot.bin", std::string(30000, '\x42'));
  unit.WriteFile("dev/DSK1", "1073741824\n");
  unit.AddMarker("SD_CARD/SYSTEM/트립체크하지마");
  unit.AddMarker("SD_CARD/SYSTEM/체크하지마");
  fs::copy_file(REFIRM_NORUP_LIBRARY, unit.Path("Windows/NorUp.so"));

  const std::string screens = base_->Path("run");
  RunOptions options;
  options.exits_at_end = true;
  options.extra_args = {"--exit-at-end", "--screens", screens};
  options.timeout = std::chrono::seconds(60);
  const RunResult run = unit.Run("key up; key enter", options);
  SCOPED_TRACE(run.Describe());
  ASSERT_TRUE(run.Exited(0));

  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(screens))
    names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  std::set<std::string> shown;  // the names without their numbers
  for (size_t i = 0; i < names.size(); ++i) {
    char number[32];
    snprintf(number, sizeof number, "%03zu-", i + 1);
    ASSERT_EQ(names[i].rfind(number, 0), 0u) << "numbered in order from 001: " << names[i];
    const std::string name = names[i].substr(strlen(number));
    EXPECT_TRUE(written_.contains(name)) << names[i] << " is named for no screen of refirm-screens";
    shown.insert(name);
    if (!written_.contains(name)) continue;

    // The status line's place; the rest of a progress screen shows the
    // run's own progress.
    constexpr ui::Rect kStatusLine{200, 235, 600, 260};
    const ui::Rect area = name.starts_with("message-")   ? ui::rvCMsgBox::kBoxRect
                          : name.starts_with("status-")  ? kStatusLine
                          : name.starts_with("closing-") ? ui::ProgressScreen::kRefreshRect
                                                         : ui::ProgressScreen::kScreen;
    std::string error;
    const std::optional<Picture> mine = ReadPng(screens + "/" + names[i], &error);
    ASSERT_TRUE(mine.has_value()) << names[i] << ": " << error;
    const std::optional<Picture> theirs = ReadPng(dir_ + "/" + name, &error);
    ASSERT_TRUE(theirs.has_value()) << name << ": " << error;
    EXPECT_EQ(Differing(*mine, *theirs, area), 0) << names[i] << " against " << name;
  }
  for (const char* name : {"message-03-older-version-no.png", "message-03-older-version-yes.png",
                           "status-108-boot-flash-on.png", "closing-111-completed.png"}) {
    EXPECT_TRUE(shown.contains(name)) << name << " among " << ::testing::PrintToString(names);
  }
}

}  // namespace
