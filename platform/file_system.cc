#include "platform/file_system.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace platform {
namespace {

Error Result(int rc) {
  return rc == 0 ? Error::kOk : ErrorFromErrno(errno);
}

}  // namespace

bool PosixFileSystem::Exists(std::u16string_view path) {
  struct stat st;
  return lstat(root_.HostPath(path).c_str(), &st) == 0;
}

Error PosixFileSystem::CreateDirectory(std::u16string_view path) {
  return Result(mkdir(root_.HostPath(path).c_str(), 0777));
}

Error PosixFileSystem::RemoveDirectory(std::u16string_view path) {
  return Result(rmdir(root_.HostPath(path).c_str()));
}

Error PosixFileSystem::DeleteFile(std::u16string_view path) {
  const std::string host = root_.HostPath(path);
  struct stat st;
  if (lstat(host.c_str(), &st) != 0) return ErrorFromErrno(errno);
  if (S_ISDIR(st.st_mode)) return Error::kIsDirectory;
  return Result(unlink(host.c_str()));
}

}  // namespace platform
