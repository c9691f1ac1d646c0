#include "platform/file_system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/posix_io.h"

namespace platform {
namespace {

constexpr char kTemporarySuffix[] = ".tmp";

// Opens a plain file to copy from: under its exact name first, then looked
// up ignoring case; a link or anything but a plain file is refused.
Error OpenSource(const UnitRoot& root, std::u16string_view from, int* fd, struct stat* source) {
  const Error exact = OpenSourceAt(AT_FDCWD, root.ExactHostPath(from).c_str(), fd, source);
  if (exact != Error::kNotFound) return exact;
  return OpenSourceAt(AT_FDCWD, root.HostPath(from).c_str(), fd, source);
}

// Whether the entry `st` counts at `path`: on the card only a plain file or
// a folder does; a link there is never followed, and a FIFO, socket or
// device would only be waited on.
bool Counts(const UnitRoot& root, std::u16string_view path, const struct stat& st) {
  return S_ISREG(st.st_mode) || S_ISDIR(st.st_mode) || !root.OnCard(path);
}

}  // namespace

bool PosixFileSystem::Exists(std::u16string_view path) {
  struct stat st;
  return lstat(root_.HostPath(path).c_str(), &st) == 0 && Counts(root_, path, st);
}

Error PosixFileSystem::CreateDirectory(std::u16string_view path) {
  return Result(mkdir(root_.HostPath(path).c_str(), 0777));
}

Error PosixFileSystem::RemoveDirectory(std::u16string_view path) {
  return Result(rmdir(root_.HostPath(path).c_str()));
}

Error PosixFileSystem::DeleteFile(std::u16string_view path) {
  return DeleteFileAt(AT_FDCWD, root_.HostPath(path).c_str());
}

Error PosixFileSystem::CopyFile(std::u16string_view from, std::u16string_view to,
                                bool fail_if_exists, bool to_exact) {
  struct stat source;
  int in = -1;
  if (const Error opened = OpenSource(root_, from, &in, &source); opened != Error::kOk) {
    return opened;
  }
  const std::string target = to_exact ? root_.ExactHostPath(to) : root_.HostPath(to);
  struct stat existing;
  if (lstat(target.c_str(), &existing) == 0) {
    if (fail_if_exists) {
      close(in);
      return Error::kExists;
    }
    if (!S_ISREG(existing.st_mode) || (existing.st_mode & 0222) == 0) {
      close(in);
      return Error::kAccessDenied;
    }
  }
  return CopyToFileAt(in, source, AT_FDCWD, target.c_str(), O_TRUNC | (fail_if_exists ? O_EXCL : 0),
                      /*durable=*/false);
}

Error PosixFileSystem::ReplaceFile(std::u16string_view from, std::u16string_view to) {
  struct stat source;
  int in = -1;
  if (const Error opened = OpenSource(root_, from, &in, &source); opened != Error::kOk) {
    return opened;
  }
  const std::string target = root_.HostPath(to);
  struct stat existing;
  if (lstat(target.c_str(), &existing) == 0 &&
      (!S_ISREG(existing.st_mode) || (existing.st_mode & 0222) == 0)) {
    close(in);
    return Error::kAccessDenied;
  }
  const std::string folder = target.substr(0, target.rfind('/') + 1);
  const std::string temporary = target + kTemporarySuffix;
  // A leftover of an interrupted replacement goes, whatever its permissions.
  unlink(temporary.c_str());
  Error error = CopyToFileAt(in, source, AT_FDCWD, temporary.c_str(), O_EXCL, /*durable=*/true);
  if (error == Error::kOk && rename(temporary.c_str(), target.c_str()) != 0) {
    error = ErrorFromErrno(errno);
  }
  if (error != Error::kOk) {
    unlink(temporary.c_str());
    return error;
  }
  // The new name is durable once its folder is.
  const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return ErrorFromErrno(errno);
  if (fsync(dir) != 0) error = ErrorFromErrno(errno);
  close(dir);
  return error;
}

Error PosixFileSystem::Rename(std::u16string_view from, std::u16string_view to) {
  return RenameFileAt(AT_FDCWD, root_.HostPath(from).c_str(), AT_FDCWD, root_.HostPath(to).c_str());
}

Error PosixFileSystem::Sync(std::u16string_view path) {
  // The unit's volumes may be links that the unit maker set up: followed.
  const int fd = open(root_.HostPath(path).c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return ErrorFromErrno(errno);
  Error error = Error::kOk;
  if (syncfs(fd) != 0) error = ErrorFromErrno(errno);
  close(fd);
  return error;
}

Error PosixFileSystem::FreeBytes(std::u16string_view path, uint64_t* bytes) {
  struct statvfs vfs;
  if (statvfs(root_.HostPath(path).c_str(), &vfs) != 0) return ErrorFromErrno(errno);
  *bytes = static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize;
  return Error::kOk;
}

Error PosixFileSystem::Open(std::u16string_view path, OpenMode mode, std::unique_ptr<File>* file) {
  int fd = -1;
  if (mode == OpenMode::kWrite || mode == OpenMode::kCreate) {
    fd = open(root_.HostPath(path).c_str(), WriteFlags(mode), 0666);
    if (fd < 0) return OpenErrorFromErrno(errno);
  } else {
    // A file read is tried under its exact name first: the package's files
    // are read by the thousand, and looking up each name's case costs more
    // than the read of a small file.
    struct stat st;
    Error error = OpenPlainFileAt(AT_FDCWD, root_.ExactHostPath(path).c_str(), &fd, &st);
    if (error == Error::kNotFound) {
      error = OpenPlainFileAt(AT_FDCWD, root_.HostPath(path).c_str(), &fd, &st);
    }
    if (error == Error::kAccessDenied || error == Error::kNotFile) {
      // What does not count on the card is not there; only the failed open
      // pays for the look.
      if (lstat(root_.HostPath(path).c_str(), &st) == 0 && !Counts(root_, path, st)) {
        return Error::kNotFound;
      }
    }
    if (error != Error::kOk) return error;
    // Clean pages go; a page not yet written back stays, whatever is asked.
    if (mode == OpenMode::kReadFromMedium) posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  }
  *file = std::make_unique<PosixFile>(fd);
  return Error::kOk;
}

Error PosixFileSystem::List(std::u16string_view folder, std::vector<DirEntry>* entries) {
  entries->clear();
  std::unique_ptr<Folder> opened;
  if (const Error error = OpenFolder(folder, &opened); error != Error::kOk) return error;
  return opened->List(entries, /*sizes=*/true);
}

Error PosixFileSystem::OpenFolder(std::u16string_view path, std::unique_ptr<Folder>* folder) {
  return OpenPosixFolder(AT_FDCWD, root_.HostPath(path).c_str(), std::u16string(path), left_out_,
                         /*follow_link=*/false, folder);
}

Error PosixFileSystem::ListThroughLink(std::u16string_view folder, std::vector<DirEntry>* entries,
                                       size_t* left_out) {
  entries->clear();
  size_t count = 0;
  const LeftOutName counting = [&](std::string_view in, std::string_view name) {
    ++count;
    if (left_out_) left_out_(in, name);
  };
  std::unique_ptr<Folder> opened;
  Error error = OpenPosixFolder(AT_FDCWD, root_.HostPath(folder).c_str(), std::u16string(folder),
                                counting, /*follow_link=*/true, &opened);
  if (error == Error::kOk) error = opened->List(entries, /*sizes=*/true);
  if (left_out != nullptr) *left_out = count;
  return error;
}

Error ReplaceWithBytes(FileSystem& files, std::u16string_view path, std::string_view bytes) {
  const std::u16string staged = std::u16string(path) + u".new";
  std::unique_ptr<File> file;
  Error error = files.Open(staged, OpenMode::kWrite, &file);
  if (error == Error::kOk) error = file->Write(bytes.data(), bytes.size());
  file.reset();
  if (error == Error::kOk) error = files.ReplaceFile(staged, path);
  IgnoreError(files.DeleteFile(staged));
  return error;
}

}  // namespace platform
