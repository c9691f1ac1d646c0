/*
 * Models the unit's volume as a host folder with an optional size limit read from a text file.
 * Measure combines the host's free space with that limit, and Stored adds up what the folder
 * holds; FreeBytes and CapacityBytes derive their answers from these figures. Nothing is cached,
 * so each call sees the current state of the disk. Recreate empties the folder, makes it anew and
 * flushes it to disk. The two recursive helpers work on descriptors and take ownership of the one
 * they are given.
 */
#include "platform/app_volume.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>

#include "platform/posix_io.h"

namespace platform {
namespace {

// Bytes stored under the folder `fd` (closed here), links not followed.
uint64_t StoredBytes(int fd) {
  // On success the DIR owns `fd` and closedir closes it; only after a failure must it be closed by
  // hand.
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
    // An entry that cannot be examined, for example because it has just vanished, adds nothing to
    // the sum.
    if (fstatat(dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      // O_NOFOLLOW covers the gap after fstatat: if the folder has been replaced by a link
      // meanwhile, the open fails instead of leaving the tree.
      const int child =
          openat(dirfd(dir), entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child >= 0) sum += StoredBytes(child);
    } else if (S_ISREG(st.st_mode)) {
      // Counts file lengths, not the blocks they occupy; links and special files add nothing.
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
      // The child has to be emptied first, as AT_REMOVEDIR removes only an empty folder.
      if (child >= 0) EmptyFolder(child);
      unlinkat(dirfd(dir), entry->d_name, AT_REMOVEDIR);
    } else {
      unlinkat(dirfd(dir), entry->d_name, 0);
    }
  }
  closedir(dir);
}

}  // namespace

bool PosixAppVolume::Measure(uint64_t* host_free, uint64_t* capacity, bool* limited) {
  const std::string folder = root_.HostPath(u"\\NAND_FLASH");
  struct statvfs vfs;
  // f_bavail leaves out blocks reserved for privileged processes. It is widened to 64 bits before
  // the multiplication by the block size.
  if (statvfs(folder.c_str(), &vfs) != 0) return false;
  *host_free = static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize;
  std::string error;
  *limited = ReadCapacity(capacity, &error);
  // A capacity that cannot be read is a volume that cannot be measured.
  return error.empty();
}

bool PosixAppVolume::ReadCapacity(uint64_t* capacity, std::string* error) const {
  error->clear();
  const std::string path = root_.DevicePath(u"DSK1:");
  int fd = -1;
  struct stat st;
  Error opened = OpenPlainFileAt(AT_FDCWD, path.c_str(), &fd, &st);
  // Without the file, or without a folder to hold it, there is no limit: false with `*error` still
  // empty. Callers tell this from an unusable file by `*error`, not by the result.
  if (opened == Error::kNotFound || opened == Error::kNotDirectory) return false;
  std::string content;
  if (opened == Error::kOk) {
    PosixFile file(fd);
    char buffer[4096];
    size_t got = 0;
    // The result goes into `opened` again, so a read that fails part-way reaches the same error
    // branch as a failed open.
    while ((opened = file.Read(buffer, sizeof buffer, &got)) == Error::kOk && got > 0) {
      content.append(buffer, got);
    }
  }
  if (opened != Error::kOk) {
    *error =
        "the volume's capacity file dev/DSK1 (" + path + ") cannot be read: " + ErrorName(opened);
    return false;
  }
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  const char* begin = content.data();
  const char* end = begin + content.size();
  while (begin != end && blank(*begin)) ++begin;
  while (end != begin && blank(end[-1])) --end;
  // Parsing must use up all of the trimmed text: "12 34" stops at the blank and is refused, and a
  // number beyond 64 bits is reported through `ec`.
  const auto [stop, ec] = std::from_chars(begin, end, *capacity);
  // Digits only: from_chars takes no sign, blank or base prefix here.
  if (begin == end || ec != std::errc() || stop != end) {
    // Keeps the message short and on one line, whatever the file holds.
    std::string shown = content.substr(0, 40);
    for (char& c : shown) {
      if (static_cast<unsigned char>(c) < 0x20) c = ' ';
    }
    *error = "the volume's capacity file dev/DSK1 (" + path +
             ") must hold the capacity in bytes as decimal digits, not '" + shown + "'";
    return false;
  }
  return true;
}

bool PosixAppVolume::CheckCapacityFile(std::string* error) const {
  uint64_t capacity = 0;
  // The result is ignored on purpose: it is also false when the file does not exist, which is
  // acceptable here.
  ReadCapacity(&capacity, error);
  return error->empty();
}

bool PosixAppVolume::Stored(uint64_t* stored) {
  const std::string folder = root_.HostPath(u"\\NAND_FLASH");
  // Fails when NAND_FLASH is itself a link, so nothing outside the root is counted. StoredBytes
  // closes the descriptor.
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  *stored = StoredBytes(fd);
  return true;
}

bool PosixAppVolume::FreeBytes(uint64_t* bytes) {
  uint64_t host_free = 0, capacity = 0, stored = 0;
  bool limited = false;
  if (!Measure(&host_free, &capacity, &limited)) return false;
  if (!limited) {
    *bytes = host_free;
    return true;
  }
  // With capacity 1000, 300 stored and 500 free on the host, 700 is left of the limit but 500 is
  // the answer. When more is stored than the capacity the result is 0, as the unsigned subtraction
  // would wrap.
  if (!Stored(&stored)) return false;
  *bytes = std::min(capacity > stored ? capacity - stored : 0, host_free);
  return true;
}

bool PosixAppVolume::CapacityBytes(uint64_t* bytes) {
  uint64_t host_free = 0, capacity = 0, stored = 0;
  bool limited = false;
  // Emptying the folder gives its bytes back to the host: 500 free and 300 stored make 800, or 600
  // if that is the capacity. Unlike in FreeBytes, the stored bytes are needed even without a
  // limit.
  if (!Measure(&host_free, &capacity, &limited) || !Stored(&stored)) return false;
  *bytes = limited ? std::min(capacity, host_free + stored) : host_free + stored;
  return true;
}

void PosixAppVolume::Recreate(bool whole_device) {
  // The whole device is this one volume here: erasing it is emptying it.
  (void)whole_device;
  const std::string folder = root_.HostPath(u"\\NAND_FLASH");
  // O_NOFOLLOW makes a link fail here, so the other branch removes the link and leaves its target
  // alone.
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) {
    EmptyFolder(fd);
    rmdir(folder.c_str());
  } else {
    unlink(folder.c_str());  // a link or a file where the volume belongs
  }
  mkdir(folder.c_str(), 0777);
  // A re-created volume is written through on a unit; here its emptying is
  // made durable, so that a power cut cannot bring the old files back.
  const int made = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (made >= 0) {
    // Flushes the whole file system that holds the folder, which covers the removals inside it as
    // well as the new folder itself.
    syncfs(made);
    close(made);
  }
}

}  // namespace platform
