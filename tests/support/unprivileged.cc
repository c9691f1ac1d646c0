/*
 * Each change reads the calling thread's capability sets with capget, clears bits and writes them
 * back with capset. DropPermissionOverride clears the bounding set and all three thread sets,
 * while PermissionOverrideOff clears only effective bits: the permitted ones left in place let its
 * destructor raise them again. Both do nothing unless the effective user is root.
 */
#include "tests/support/unprivileged.h"

#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>

namespace testing_support {

namespace {

constexpr int kPowers[] = {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH};

// The calling thread's capability sets.
bool GetSets(__user_cap_data_struct (&sets)[_LINUX_CAPABILITY_U32S_3]) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  return syscall(SYS_capget, &header, sets) == 0;
}

bool SetSets(__user_cap_data_struct (&sets)[_LINUX_CAPABILITY_U32S_3]) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  return syscall(SYS_capset, &header, sets) == 0;
}

}  // namespace

bool DropPermissionOverride() {
  if (geteuid() != 0) return true;
  // Out of the bounding set, a program started later cannot get them back.
  for (const int power : kPowers) {
    if (prctl(PR_CAPBSET_DROP, power, 0, 0, 0) != 0) return false;
  }
  __user_cap_data_struct sets[_LINUX_CAPABILITY_U32S_3] = {};
  if (!GetSets(sets)) return false;
  for (const int power : kPowers) {
    // CAP_DAC_OVERRIDE is 1, so its index is 1 >> 5 = 0 and its mask 1 << 1 = 2.
    const uint32_t bit = CAP_TO_MASK(power);
    __user_cap_data_struct& set = sets[CAP_TO_INDEX(power)];
    set.effective &= ~bit;
    set.permitted &= ~bit;
    set.inheritable &= ~bit;
  }
  return SetSets(sets);
}

PermissionOverrideOff::PermissionOverrideOff() {
  if (geteuid() != 0) return;
  __user_cap_data_struct sets[_LINUX_CAPABILITY_U32S_3] = {};
  off_ = GetSets(sets);
  if (!off_) return;
  for (int i = 0; i < _LINUX_CAPABILITY_U32S_3; ++i) saved_[i] = sets[i].effective;
  for (const int power : kPowers) sets[CAP_TO_INDEX(power)].effective &= ~CAP_TO_MASK(power);
  off_ = SetSets(sets);
  // For an ordinary user restore_ stays false though off_ is true, so the destructor writes
  // nothing.
  restore_ = off_;
}

PermissionOverrideOff::~PermissionOverrideOff() {
  if (!restore_) return;
  // Read afresh, so permitted and inheritable keep their present values.
  __user_cap_data_struct sets[_LINUX_CAPABILITY_U32S_3] = {};
  if (!GetSets(sets)) return;
  for (int i = 0; i < _LINUX_CAPABILITY_U32S_3; ++i) sets[i].effective = saved_[i];
  SetSets(sets);
}

}  // namespace testing_support
