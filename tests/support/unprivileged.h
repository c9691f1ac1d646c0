#pragma once

// For tests of what permissions refuse: a process that cannot pass over
// them, as an ordinary user's cannot, also when the tests run as the
// super-user (as CI does). Only a child process gives up the power, so the
// test process keeps it.

#include <functional>

namespace testing_support {

// Makes the calling process, and every program it then starts, unable to
// read, write or search past file permissions (the super-user's
// CAP_DAC_OVERRIDE and CAP_DAC_READ_SEARCH, gone for good). Nothing to do
// for an ordinary user. Only system calls: safe between fork and exec.
// False when the process keeps the power.
bool DropPermissionOverride();

// Runs `check` in a child process that cannot pass over permissions and
// gives what it returns (0 to 255), or -1 when the child could not drop the
// power or did not exit by itself. `check` runs after a fork: it should do
// little beyond the system calls it tests.
int RunWithoutPermissionOverride(const std::function<int()>& check);

}  // namespace testing_support
