#include "platform/process_launcher.h"

#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

extern char** environ;

namespace platform {

Error PosixProcessLauncher::Start(std::u16string_view path) {
  const std::string host = root_.HostPath(path);
  struct stat st;
  if (stat(host.c_str(), &st) != 0) return ErrorFromErrno(errno);
  if (!S_ISREG(st.st_mode)) return Error::kInvalid;
  if (access(host.c_str(), X_OK) != 0) return ErrorFromErrno(errno);

  std::string arg0 = host;
  char* argv[] = {arg0.data(), nullptr};
  pid_t pid;
  // The child is put in a session of its own so that it outlives this tool,
  // which ends three seconds later, and does not share its terminal signals.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  const int rc = posix_spawn(&pid, host.c_str(), nullptr, &attr, argv, environ);
  posix_spawnattr_destroy(&attr);
  return rc == 0 ? Error::kOk : ErrorFromErrno(rc);
}

}  // namespace platform
