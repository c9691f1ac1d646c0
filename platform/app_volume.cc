#include "platform/app_volume.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <fstream>
#include <sstream>

namespace platform {
namespace {

// Bytes stored under the folder `fd` (closed here), links not followed.
uint64_t StoredBytes(int fd) {
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    close(fd);
    return 0;
  }
  uint64_t sum = 0;
  while (dirent* entry = readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat st;
    if (fstatat(dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      const int child =
          openat(dirfd(dir), entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child >= 0) sum += StoredBytes(child);
    } else if (S_ISREG(st.st_mode)) {
      sum += static_cast<uint64_t>(st.st_size);
    }
  }
  closedir(dir);
  return sum;
}

// Removes everything inside the folder `fd` (closed here), links themselves.
void EmptyFolder(int fd) {
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    close(fd);
    return;
  }
  while (dirent* entry = readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat st;
    if (fstatat(dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      const int child =
          openat(dirfd(dir), entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child >= 0) EmptyFolder(child);
      unlinkat(dirfd(dir), entry->d_name, AT_REMOVEDIR);
    } else {
      unlinkat(dirfd(dir), entry->d_name, 0);
    }
  }
  closedir(dir);
}

}  // namespace

bool PosixAppVolume::FreeBytes(uint64_t* bytes) {
  const std::string folder = root_.HostPath(u"\\NAND_FLASH");
  struct statvfs vfs;
  if (statvfs(folder.c_str(), &vfs) != 0) return false;
  const uint64_t host_free = static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize;

  std::ifstream capacity_file(root_.DevicePath(u"DSK1:"));
  if (!capacity_file) {
    *bytes = host_free;
    return true;
  }
  std::stringstream text;
  text << capacity_file.rdbuf();
  const std::string digits = text.str();
  uint64_t capacity = 0;
  const char* end = digits.data() + digits.size();
  const auto [stop, ec] = std::from_chars(digits.data(), end, capacity);
  if (ec != std::errc() || std::any_of(stop, end, [](char c) { return !isspace(c); })) {
    return false;  // a capacity that cannot be read is a volume that cannot be measured
  }
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  const uint64_t stored = StoredBytes(fd);
  *bytes = std::min(capacity > stored ? capacity - stored : 0, host_free);
  return true;
}

void PosixAppVolume::Recreate(bool whole_device) {
  // The whole device is this one volume here: erasing it is emptying it.
  (void)whole_device;
  const std::string folder = root_.HostPath(u"\\NAND_FLASH");
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) {
    EmptyFolder(fd);
    rmdir(folder.c_str());
  } else {
    unlink(folder.c_str());  // a link or a file where the volume belongs
  }
  mkdir(folder.c_str(), 0777);
}

}  // namespace platform
