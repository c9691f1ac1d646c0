// Tests of the instance lock: one holder at a time, released with its
// holder, never inherited by a started program, unavailable, saying why, on
// a root that cannot hold it.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>

#include "platform/instance_lock.h"
#include "tests/support/host_entries.h"
#include "tests/support/temp_folder.h"
#include "tests/support/unprivileged.h"

namespace platform {
namespace {

using testing_support::LExists;
using testing_support::MakeDir;
using testing_support::TempFolder;
using testing_support::WriteFile;

using LockState = InstanceLock::State;

TEST(PlatformInstanceLock, SecondHolderIsRefusedUntilRelease) {
  TempFolder dir("platform");
  PosixInstanceLock first(dir.path(), "APP_UPGRADE");
  PosixInstanceLock second(dir.path(), "APP_UPGRADE");
  ASSERT_EQ(first.Acquire(nullptr), LockState::kHeld);
  EXPECT_TRUE(LExists(dir.Path("APP_UPGRADE.lock")));
  EXPECT_EQ(second.Acquire(nullptr), LockState::kHeldElsewhere);
  EXPECT_EQ(second.Acquire(nullptr), LockState::kHeldElsewhere);  // a refusal holds nothing
  EXPECT_EQ(first.Acquire(nullptr), LockState::kHeld);            // holding it again is fine
  first.Release();
  EXPECT_EQ(second.Acquire(nullptr), LockState::kHeld);
  EXPECT_EQ(first.Acquire(nullptr), LockState::kHeldElsewhere);
  second.Release();
  second.Release();  // a second release does nothing
  EXPECT_EQ(first.Acquire(nullptr), LockState::kHeld);
  EXPECT_TRUE(LExists(dir.Path("APP_UPGRADE.lock")));  // the file stays for the next run
}

TEST(PlatformInstanceLock, EndingTheHolderReleasesTheLock) {
  TempFolder dir("platform");
  PosixInstanceLock second(dir.path() + "/", "APP_UPGRADE");
  {
    PosixInstanceLock first(dir.path(), "APP_UPGRADE");
    ASSERT_EQ(first.Acquire(nullptr), LockState::kHeld);
    EXPECT_EQ(second.Acquire(nullptr), LockState::kHeldElsewhere);
  }
  EXPECT_EQ(second.Acquire(nullptr), LockState::kHeld);
}

TEST(PlatformInstanceLock, DifferentNamesAndRootsAreIndependent) {
  TempFolder dir("platform");
  TempFolder other("platform");
  PosixInstanceLock a(dir.path(), "APP_UPGRADE");
  PosixInstanceLock b(dir.path(), "OTHER");
  PosixInstanceLock c(other.path(), "APP_UPGRADE");
  EXPECT_EQ(a.Acquire(nullptr), LockState::kHeld);
  EXPECT_EQ(b.Acquire(nullptr), LockState::kHeld);
  EXPECT_EQ(c.Acquire(nullptr), LockState::kHeld);
}

TEST(PlatformInstanceLock, ProgramsStartedLaterDoNotInheritTheLock) {
  // A launched program outlives the tool; it must not keep the lock alive.
  TempFolder dir("platform");
  PosixInstanceLock first(dir.path(), "APP_UPGRADE");
  ASSERT_EQ(first.Acquire(nullptr), LockState::kHeld);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Stand-in for a launched program: exec replaces the image, and a
    // close-on-exec descriptor is gone afterwards.
    execl("/bin/sleep", "sleep", "5", static_cast<char*>(nullptr));
    _exit(127);
  }
  first.Release();
  PosixInstanceLock second(dir.path(), "APP_UPGRADE");
  // The exec may not have happened yet: poll, bounded.
  LockState state = LockState::kUnavailable;
  for (int i = 0; i < 500; ++i) {
    state = second.Acquire(nullptr);
    if (state == LockState::kHeld) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  EXPECT_EQ(state, LockState::kHeld);
}

// A lock that cannot be made says why, naming the lock file.
TEST(PlatformInstanceLock, UnusableRootIsUnavailable) {
  TempFolder dir("platform");
  WriteFile(dir.Path("plain"), "");
  MakeDir(dir.Path("folder/APP_UPGRADE.lock"));
  const struct {
    std::string root;
    const char* why;
  } cases[] = {
      {dir.Path("missing"), "not found"},
      {dir.Path("missing/deeper"), "not found"},
      {dir.Path("plain"), "not a folder"},
      {dir.Path("folder"), "is a folder"},
  };
  for (const auto& c : cases) {
    PosixInstanceLock lock(c.root, "APP_UPGRADE");
    std::string why;
    EXPECT_EQ(lock.Acquire(&why), LockState::kUnavailable) << c.root;
    EXPECT_EQ(why, "cannot open the lock " + c.root + "/APP_UPGRADE.lock: " + c.why);
    lock.Release();
  }
  EXPECT_FALSE(LExists(dir.Path("missing")));
}

TEST(PlatformInstanceLock, UnwritableRootIsUnavailable) {
  TempFolder dir("platform");
  MakeDir(dir.Path("ro"));
  ASSERT_EQ(chmod(dir.Path("ro").c_str(), 0555), 0);
  PosixInstanceLock lock(dir.Path("ro"), "APP_UPGRADE");
  {
    // Permissions bind a super-user's test once it gives up passing over
    // them.
    testing_support::PermissionOverrideOff bound;
    ASSERT_TRUE(bound.off());
    EXPECT_EQ(lock.Acquire(nullptr), LockState::kUnavailable);
  }
  EXPECT_FALSE(LExists(dir.Path("ro/APP_UPGRADE.lock")));
}

}  // namespace
}  // namespace platform
