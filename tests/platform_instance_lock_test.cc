// Tests of the instance lock: one holder at a time, released with its
// holder, never inherited by a started program, unavailable on a root that
// cannot hold it.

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
  ASSERT_EQ(first.Acquire(), LockState::kHeld);
  EXPECT_TRUE(LExists(dir.Path("APP_UPGRADE.lock")));
  EXPECT_EQ(second.Acquire(), LockState::kHeldElsewhere);
  EXPECT_EQ(second.Acquire(), LockState::kHeldElsewhere);  // a refusal holds nothing
  EXPECT_EQ(first.Acquire(), LockState::kHeld);            // holding it again is fine
  first.Release();
  EXPECT_EQ(second.Acquire(), LockState::kHeld);
  EXPECT_EQ(first.Acquire(), LockState::kHeldElsewhere);
  second.Release();
  second.Release();  // a second release does nothing
  EXPECT_EQ(first.Acquire(), LockState::kHeld);
  EXPECT_TRUE(LExists(dir.Path("APP_UPGRADE.lock")));  // the file stays for the next run
}

TEST(PlatformInstanceLock, EndingTheHolderReleasesTheLock) {
  TempFolder dir("platform");
  PosixInstanceLock second(dir.path() + "/", "APP_UPGRADE");
  {
    PosixInstanceLock first(dir.path(), "APP_UPGRADE");
    ASSERT_EQ(first.Acquire(), LockState::kHeld);
    EXPECT_EQ(second.Acquire(), LockState::kHeldElsewhere);
  }
  EXPECT_EQ(second.Acquire(), LockState::kHeld);
}

TEST(PlatformInstanceLock, DifferentNamesAndRootsAreIndependent) {
  TempFolder dir("platform");
  TempFolder other("platform");
  PosixInstanceLock a(dir.path(), "APP_UPGRADE");
  PosixInstanceLock b(dir.path(), "OTHER");
  PosixInstanceLock c(other.path(), "APP_UPGRADE");
  EXPECT_EQ(a.Acquire(), LockState::kHeld);
  EXPECT_EQ(b.Acquire(), LockState::kHeld);
  EXPECT_EQ(c.Acquire(), LockState::kHeld);
}

TEST(PlatformInstanceLock, ProgramsStartedLaterDoNotInheritTheLock) {
  // A launched program outlives the tool; it must not keep the lock alive.
  TempFolder dir("platform");
  PosixInstanceLock first(dir.path(), "APP_UPGRADE");
  ASSERT_EQ(first.Acquire(), LockState::kHeld);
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
    state = second.Acquire();
    if (state == LockState::kHeld) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  EXPECT_EQ(state, LockState::kHeld);
}

TEST(PlatformInstanceLock, UnusableRootIsUnavailable) {
  TempFolder dir("platform");
  WriteFile(dir.Path("plain"), "");
  for (const std::string& root :
       {dir.Path("missing"), dir.Path("missing/deeper"), dir.Path("plain")}) {
    PosixInstanceLock lock(root, "APP_UPGRADE");
    EXPECT_EQ(lock.Acquire(), LockState::kUnavailable) << root;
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
    EXPECT_EQ(lock.Acquire(), LockState::kUnavailable);
  }
  EXPECT_FALSE(LExists(dir.Path("ro/APP_UPGRADE.lock")));
}

}  // namespace
}  // namespace platform
