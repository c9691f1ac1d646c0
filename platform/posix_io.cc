#include "platform/posix_io.h"

#include <fcntl.h>
#include <stdio.h>  // renameat2
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace platform {

Error Result(int rc) {
  return rc == 0 ? Error::kOk : ErrorFromErrno(errno);
}

PosixFile::~PosixFile() {
  close(fd_);
}

Error PosixFile::Read(void* data, size_t size, size_t* read) {
  for (;;) {
    // One successful read is enough: fewer bytes than asked for, or 0 at the end of the file, is
    // still kOk, so the caller goes by `*read`. Only a read broken off by a signal is repeated.
    const ssize_t n = ::read(fd_, data, size);
    if (n >= 0) {
      *read = static_cast<size_t>(n);
      return Error::kOk;
    }
    if (errno != EINTR) {
      *read = 0;
      return ErrorFromErrno(errno);
    }
  }
}

Error PosixFile::Write(const void* data, size_t size) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  while (size > 0) {
    // The kernel may take only a part: if 4 of 10 bytes go out, the next round starts 4 further on
    // with 6 left.
    const ssize_t n = ::write(fd_, bytes, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return ErrorFromErrno(errno);
    }
    bytes += n;
    size -= static_cast<size_t>(n);
  }
  return Error::kOk;
}

Error PosixFile::Size(uint64_t* size) {
  struct stat st;
  if (fstat(fd_, &st) != 0) return ErrorFromErrno(errno);
  *size = static_cast<uint64_t>(st.st_size);
  return Error::kOk;
}

int OpenToRead(int at, const char* name, int flags) {
  const int fd = openat(at, name, flags | O_RDONLY | O_NOATIME);
  // EPERM is the answer to O_NOATIME on another user's file; any other failure returns with its
  // errno intact for the caller.
  if (fd >= 0 || errno != EPERM) return fd;
  return openat(at, name, flags | O_RDONLY);
}

Error OpenPlainFileAt(int at, const char* name, int* fd, struct stat* st) {
  // O_NONBLOCK stays set: it changes nothing for the reads of a plain file.
  const int in = OpenToRead(at, name, O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (in < 0) return OpenErrorFromErrno(errno);
  Error error = Error::kOk;
  // The type is checked on the open descriptor, not on the name, so the file checked is the one
  // read even if the name is replaced meanwhile.
  if (fstat(in, st) != 0) {
    error = ErrorFromErrno(errno);
  } else if (S_ISDIR(st->st_mode)) {
    error = Error::kIsDirectory;
  } else if (!S_ISREG(st->st_mode)) {
    error = Error::kNotFile;
  }
  if (error != Error::kOk) {
    close(in);
    return error;
  }
  *fd = in;
  return Error::kOk;
}

Error OpenSourceAt(int at, const char* name, int* fd, struct stat* source) {
  const Error error = OpenPlainFileAt(at, name, fd, source);
  return error == Error::kIsDirectory ? Error::kAccessDenied : error;
}

Error CopyToFileAt(int in, const struct stat& source, int at, const char* target, int flags,
                   bool durable) {
  const int out = openat(at, target, O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | flags,
                         source.st_mode & 0777);
  if (out < 0) {
    const int err = errno;
    close(in);
    return OpenErrorFromErrno(err);
  }
  Error error = CopyBytes(in, out, source.st_size);
  close(in);
  if (durable && error == Error::kOk && fsync(out) != 0) error = ErrorFromErrno(errno);
  // Some file systems report a failed write only at close, so its result counts too, unless an
  // earlier error is already there to return.
  if (close(out) != 0 && error == Error::kOk) error = ErrorFromErrno(errno);
  return error;
}

Error DeleteFileAt(int at, const char* name) {
  struct stat st;
  if (fstatat(at, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return ErrorFromErrno(errno);
  if (S_ISDIR(st.st_mode)) return Error::kIsDirectory;
  // unlink looks at the folder's permissions, not the file's, so the read-only rule has to be kept
  // here: mode 0444 is refused, 0644 is not.
  if (S_ISREG(st.st_mode) && (st.st_mode & 0222) == 0) return Error::kAccessDenied;
  return Result(unlinkat(at, name, 0));
}

int WriteFlags(OpenMode mode) {
  return O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_WRONLY | O_CREAT |
         (mode == OpenMode::kCreate ? O_EXCL : O_TRUNC);
}

// Copies `size` bytes and what may have been added since: inside the kernel
// where it can, through a buffer otherwise. The size read at the start
// bounds the copy inside the kernel, which saves asking once more for the
// end of every file.
Error CopyBytes(int in, int out, off_t size) {
  bool in_kernel = true;
  off_t left = size;
  for (;;) {
    if (in_kernel && left <= 0) return Error::kOk;
    // Null offsets make the call move both descriptors' own positions, so the buffer loop can
    // carry on where the kernel stopped. Each call is capped at 1 GiB: 2.5 GiB takes at least
    // three.
    ssize_t n = in_kernel ? copy_file_range(in, nullptr, out, nullptr,
                                            static_cast<size_t>(std::min<off_t>(left, 1 << 30)), 0)
                          : -1;
    if (n > 0 && in_kernel) left -= n;
    if (n < 0 && in_kernel &&
        (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
      in_kernel = false;
      continue;
    }
    if (!in_kernel) {
      // One buffer per thread keeps 64 KiB off the stack and lets threads copy at the same time.
      static thread_local char buffer[1 << 16];
      n = read(in, buffer, sizeof buffer);
      for (ssize_t done = 0; n > 0 && done < n;) {
        const ssize_t w = write(out, buffer + done, static_cast<size_t>(n - done));
        if (w < 0) {
          if (errno == EINTR) continue;
          // Marks the failed write as the round's result; its errno is still set when the check
          // below the loop returns it.
          n = -1;
          break;
        }
        done += w;
      }
    }
    if (n == 0) return Error::kOk;
    if (n < 0 && errno != EINTR) return ErrorFromErrno(errno);
  }
}

Error RenameFileAt(int from_at, const char* name, int to_at, const char* target) {
  struct stat st;
  if (fstatat(from_at, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return ErrorFromErrno(errno);
  if (S_ISDIR(st.st_mode)) return Error::kIsDirectory;
  if (!S_ISREG(st.st_mode)) return Error::kNotFile;
  if (renameat2(from_at, name, to_at, target, RENAME_NOREPLACE) == 0) return Error::kOk;
  if (errno != EINVAL && errno != ENOSYS) return ErrorFromErrno(errno);
  // A file system that cannot refuse an existing name inside the rename
  // (FAT on older kernels): the tool is the volume's only writer, so a look
  // first is as good.
  if (fstatat(to_at, target, &st, AT_SYMLINK_NOFOLLOW) == 0) return Error::kExists;
  if (errno != ENOENT) return ErrorFromErrno(errno);
  return Result(renameat(from_at, name, to_at, target));
}

EntryType TypeOf(mode_t mode) {
  if (S_ISREG(mode)) return EntryType::kFile;
  if (S_ISDIR(mode)) return EntryType::kDirectory;
  if (S_ISLNK(mode)) return EntryType::kLink;
  return EntryType::kOther;
}

}  // namespace platform
