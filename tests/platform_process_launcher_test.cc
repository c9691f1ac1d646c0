// Tests of the process launcher: it starts an executable file of the unit
// without arguments and refuses anything else without spawning a process.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "platform/error.h"
#include "platform/process_launcher.h"
#include "platform/text.h"
#include "platform/unit_root.h"
#include "tests/support/host_entries.h"
#include "tests/support/temp_folder.h"

namespace platform {
namespace {

using testing_support::LExists;
using testing_support::MakeDir;
using testing_support::ReadFile;
using testing_support::TempFolder;
using testing_support::WriteFile;

bool WaitForFile(const std::string& path) {
  for (int i = 0; i < 1000; ++i) {  // at most about ten seconds
    if (LExists(path)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

std::string MarkerScript(const std::string& marker) {
  // Writes its argument count to a temporary name, then renames it, so that
  // the marker appears complete.
  return "#!/bin/sh\nprintf '%s' \"$#\" > '" + marker + ".tmp' && mv '" + marker + ".tmp' '" +
         marker + "'\n";
}

TEST(PlatformProcessLauncher, StartsAnExecutableWithoutArguments) {
  TempFolder dir("platform");
  MakeDir(dir.Path("NAND_FLASH/App"));
  WriteFile(dir.Path("NAND_FLASH/App/Main.exe"), MarkerScript(dir.Path("started")), 0755);
  const UnitRoot root(dir.path());
  PosixProcessLauncher launcher(root);
  ASSERT_EQ(launcher.Start(u"\\nand_flash\\app\\MAIN.EXE"), Error::kOk);
  ASSERT_TRUE(WaitForFile(dir.Path("started")));
  EXPECT_EQ(ReadFile(dir.Path("started")), "0");
}

// Runs `start` in a child process of its own, which then tells whether it has
// any child: a refused start must have spawned nothing at all.
struct Outcome {
  Error error;
  bool spawned;
};

Outcome StartInIsolation(const std::function<Error()>& start) {
  int pipefd[2];
  if (pipe(pipefd) != 0) return {Error::kIo, true};
  const pid_t child = fork();
  if (child == 0) {
    close(pipefd[0]);
    const Error error = start();
    int status = 0;
    const bool spawned = waitpid(-1, &status, 0) != -1 || errno != ECHILD;
    const int report[2] = {static_cast<int>(error), spawned ? 1 : 0};
    [[maybe_unused]] const ssize_t n = write(pipefd[1], report, sizeof report);
    _exit(0);
  }
  close(pipefd[1]);
  int report[2] = {static_cast<int>(Error::kIo), 1};
  const ssize_t n = read(pipefd[0], report, sizeof report);
  close(pipefd[0]);
  waitpid(child, nullptr, 0);
  if (n != static_cast<ssize_t>(sizeof report)) return {Error::kIo, true};
  return {static_cast<Error>(report[0]), report[1] != 0};
}

TEST(PlatformProcessLauncher, IsolationNoticesAStartedProgram) {
  // The check used below does see a program that was started.
  TempFolder dir("platform");
  WriteFile(dir.Path("Run.exe"), MarkerScript(dir.Path("started")), 0755);
  const UnitRoot root(dir.path());
  PosixProcessLauncher launcher(root);
  const Outcome outcome = StartInIsolation([&] { return launcher.Start(u"\\Run.exe"); });
  EXPECT_EQ(outcome.error, Error::kOk);
  EXPECT_TRUE(outcome.spawned);
  EXPECT_TRUE(WaitForFile(dir.Path("started")));
}

TEST(PlatformProcessLauncher, RefusesWhatIsNotAnExecutableFile) {
  TempFolder dir("platform");
  WriteFile(dir.Path("Plain.exe"), MarkerScript(dir.Path("started")), 0644);
  MakeDir(dir.Path("Folder.exe"));
  const UnitRoot root(dir.path());
  PosixProcessLauncher launcher(root);
  const struct {
    std::u16string path;
    Error error;
  } cases[] = {
      {u"\\Plain.exe", Error::kAccessDenied},
      {u"\\Folder.exe", Error::kInvalid},
      {u"\\Missing.exe", Error::kNotFound},
      {u"\\Missing\\Main.exe", Error::kNotFound},
      {u"\\", Error::kInvalid},
  };
  for (const auto& c : cases) {
    const Outcome outcome = StartInIsolation([&] { return launcher.Start(c.path); });
    EXPECT_EQ(outcome.error, c.error) << ToUtf8(c.path);
    EXPECT_FALSE(outcome.spawned) << ToUtf8(c.path);
  }
  EXPECT_FALSE(LExists(dir.Path("started")));
}

}  // namespace
}  // namespace platform
