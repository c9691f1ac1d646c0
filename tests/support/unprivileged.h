#pragma once

// For tests of what permissions refuse: code that cannot pass over them, as
// an ordinary user's cannot, also when the tests run as the super-user (as
// CI does). The test process keeps the power: only one thread gives it up
// for a while, or a child for good.

namespace testing_support {

// Makes the calling process, and every program it then starts, unable to
// read, write or search past file permissions (the super-user's
// CAP_DAC_OVERRIDE and CAP_DAC_READ_SEARCH, gone for good). Nothing to do
// for an ordinary user. Only system calls: safe between fork and exec.
// False when the process keeps the power.
bool DropPermissionOverride();

// While it lives, the calling thread cannot pass over file permissions: a
// super-user's thread takes the two powers out of its effective set and
// puts them back at the end. Nothing to do for an ordinary user. off() is
// false when the thread keeps the power.
class PermissionOverrideOff {
 public:
  PermissionOverrideOff();
  ~PermissionOverrideOff();
  PermissionOverrideOff(const PermissionOverrideOff&) = delete;
  PermissionOverrideOff& operator=(const PermissionOverrideOff&) = delete;

  bool off() const { return off_; }

 private:
  bool off_ = true;
  bool restore_ = false;
  unsigned saved_[2] = {};  // the effective sets as they were
};

}  // namespace testing_support
