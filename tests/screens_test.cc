// refirm-screens: every status line, closing line and message box of the
// tool, each in a picture of its own that a reviewer finds by name.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/messages.h"
#include "app/status_codes.h"
#include "tests/support/pack_run.h"
#include "tests/support/picture_readers.h"

namespace {

namespace fs = std::filesystem;
using testing_support::Picture;
using testing_support::ReadHostFile;
using testing_support::ReadPng;

int RunScreens(const std::string& dir) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (freopen("/dev/null", "w", stdout) == nullptr) _exit(127);
    execl(REFIRM_SCREENS_BINARY, REFIRM_SCREENS_BINARY, dir.c_str(), nullptr);
    _exit(127);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST(ScreensTool, DrawsEveryScreenUnderItsOwnName) {
  char pattern[] = "/tmp/refirm-screens-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string base = pattern;
  const std::string dir = base + "/pictures";  // made by the tool
  ASSERT_EQ(RunScreens(dir), 0);

  // The names expected, from the tool's own tables; the pairs that must
  // differ: the two phases of a line that blinks, the two selections.
  std::set<std::string> expected;
  std::vector<std::pair<std::string, std::string>> differ;
  for (const int code : status::kAll) {
    const std::string name = "status-" + std::to_string(code);
    if (code == status::kFlashBoot || code == status::kFlashOs) {
      ASSERT_FALSE(messages::StatusText(code).empty());
      expected.insert({name + "-on.png", name + "-off.png"});
      differ.push_back({name + "-on.png", name + "-off.png"});
    } else if (!messages::StatusText(code).empty()) {
      expected.insert(name + ".png");
    }
    if (!messages::ClosingText(code).empty())
      expected.insert("closing-" + std::to_string(code) + ".png");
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
  EXPECT_TRUE(expected.contains("closing-111.png") && expected.contains("closing-112.png"));

  std::set<std::string> written;
  for (const auto& entry : fs::directory_iterator(dir)) written.insert(entry.path().filename());
  EXPECT_EQ(written, expected);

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
  fs::remove_all(base);
}

}  // namespace
