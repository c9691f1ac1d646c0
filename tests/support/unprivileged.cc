#include "tests/support/unprivileged.h"

#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace testing_support {

bool DropPermissionOverride() {
  if (geteuid() != 0) return true;
  constexpr int kPowers[] = {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH};
  // Out of the bounding set, a program started later cannot get them back.
  for (const int power : kPowers) {
    if (prctl(PR_CAPBSET_DROP, power, 0, 0, 0) != 0) return false;
  }
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct sets[_LINUX_CAPABILITY_U32S_3] = {};
  if (syscall(SYS_capget, &header, sets) != 0) return false;
  for (const int power : kPowers) {
    const uint32_t bit = CAP_TO_MASK(power);
    __user_cap_data_struct& set = sets[CAP_TO_INDEX(power)];
    set.effective &= ~bit;
    set.permitted &= ~bit;
    set.inheritable &= ~bit;
  }
  return syscall(SYS_capset, &header, sets) == 0;
}

int RunWithoutPermissionOverride(const std::function<int()>& check) {
  const pid_t pid = fork();
  if (pid == 0) _exit(DropPermissionOverride() ? check() & 0xff : 255);
  if (pid < 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) == 255) return -1;
  return WEXITSTATUS(status);
}

}  // namespace testing_support
