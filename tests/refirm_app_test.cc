// The application object before its dialog, in process: a second copy of
// the tool gives way to the first, and a copy that cannot take the instance
// lock at all does not run, rather than run beside one it cannot see.

#include "app/refirm_app.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/instance_lock.h"
#include "tests/support/dialog_rig.h"
#include "tests/support/host_entries.h"
#include "tests/support/temp_folder.h"

namespace {

struct LockCase {
  const char* name;
  bool folder;  // the lock file is a folder; else another copy holds the lock
  bool exit_at_end;
  int exit_status;
  const char* how;
  const char* reason;  // the end event's; "" for none
  const char* err;     // ROOT stands for the unit root
  const char* out;
};

constexpr char kNoLock[] =
    "refirm: cannot open the lock ROOT/APP_UPGRADE.lock: is a folder; the tool does not run\n";
constexpr char kNoLockEnd[] = "refirm: not run: the instance lock cannot be taken\n";
constexpr char kOtherCopy[] = "refirm: another copy of the tool runs on this unit; this one ends\n";
constexpr char kOtherCopyEnd[] = "refirm: not run: another copy of the tool runs\n";

TEST(RefirmApp, WithoutItsLockTheToolDoesNotRunAndSaysWhy) {
  const LockCase cases[] = {
      {"a folder at the lock", true, false, 1, "no-lock", "lock", kNoLock, kNoLockEnd},
      {"a folder at the lock, exiting at the end", true, true, 1, "no-lock", "lock", kNoLock,
       kNoLockEnd},
      {"another copy", false, false, 0, "second-instance", "", kOtherCopy, kOtherCopyEnd},
      {"another copy, exiting at the end", false, true, 7, "second-instance", "", kOtherCopy,
       kOtherCopyEnd},
  };
  for (const LockCase& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::TempFolder dir("app");
    platform::PosixInstanceLock other(dir.path(), "APP_UPGRADE");
    if (c.folder) {
      testing_support::MakeDir(dir.Path("APP_UPGRADE.lock"));
    } else {
      ASSERT_EQ(other.Acquire(nullptr), platform::InstanceLock::State::kHeld);
    }
    testing_support::DialogRig rig(dir.path());
    rig.services().exit_at_end = c.exit_at_end;
    platform::PosixInstanceLock lock(dir.path(), "APP_UPGRADE");
    CRefirmApp app(rig.services(), lock);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(app.InitInstance());
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string out = testing::internal::GetCapturedStdout();

    EXPECT_EQ(app.exit_status(), c.exit_status);
    std::string expected_err = c.err;
    if (const size_t root = expected_err.find("ROOT"); root != std::string::npos) {
      expected_err.replace(root, 4, dir.path());
    }
    EXPECT_EQ(err, expected_err);
    EXPECT_EQ(out, c.out);
    // Nothing of the dialog: no board command, no screen, no launcher.
    ASSERT_EQ(rig.events.size(), 1u) << rig.events.back().text();
    EXPECT_EQ(rig.events[0].Event(), "end");
    EXPECT_EQ(rig.events[0].Str("how"), c.how);
    EXPECT_EQ(rig.events[0].Str("outcome"), "not-run");
    EXPECT_EQ(rig.events[0].Has("reason") ? rig.events[0].Str("reason") : "", c.reason);
    EXPECT_TRUE(rig.board_device.packets.empty());
    EXPECT_TRUE(rig.launcher.started.empty());
  }
}

}  // namespace
