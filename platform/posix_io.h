#pragma once

// The POSIX pieces that the file system's path calls and its open folders
// share. Inside the host layer only.

#include <sys/stat.h>
#include <sys/types.h>

#include <memory>
#include <string>

#include "platform/error.h"
#include "platform/file_system.h"

namespace platform {

// An open file descriptor as a File; closed with it.
class PosixFile : public File {
 public:
  explicit PosixFile(int fd) : fd_(fd) {}
  ~PosixFile() override;
  PosixFile(const PosixFile&) = delete;
  PosixFile& operator=(const PosixFile&) = delete;

  Error Read(void* data, size_t size, size_t* read) override;
  Error Write(const void* data, size_t size) override;
  Error Size(uint64_t* size) override;

 private:
  int fd_;
};

// The open() flags of a file opened to write in `mode` (kWrite or kCreate).
int WriteFlags(OpenMode mode);

// Copies `size` bytes and what may have been added since, from `in` to
// `out`: inside the kernel where it can, through a buffer otherwise.
Error CopyBytes(int in, int out, off_t size);

// openat() of a file to read, without the update of its access time where
// the kernel allows it: nobody reads the package's or the unit's access
// times, and on a file just written that update costs a journal entry per
// file. Only the file's owner or a privileged user may ask; another user's
// file is opened plainly.
int OpenToRead(int at, const char* name, int flags);

// Opens the plain file `name` (relative to the folder descriptor `at`, or
// AT_FDCWD) to read, into `*fd` with what opened in `*st`. A link at `name`
// is not followed (kAccessDenied), and the open never waits: a FIFO that
// nobody writes to or a device is refused at once, as is anything else but
// a plain file (kIsDirectory for a folder, kNotFile for the rest).
Error OpenPlainFileAt(int at, const char* name, int* fd, struct stat* st);

// The same, for a file to copy from: a folder is refused with kAccessDenied.
Error OpenSourceAt(int at, const char* name, int* fd, struct stat* source);

// Copies the open source `in` (closed on return) to the file `target`,
// made with the source's permissions; `flags` adds O_EXCL or O_TRUNC. A
// `durable` copy is on the medium before it returns.
Error CopyToFileAt(int in, const struct stat& source, int at, const char* target, int flags,
                   bool durable);

// Deletes the file `name`; a folder, and a read-only file as on the unit,
// are refused.
Error DeleteFileAt(int at, const char* name);

// Renames the plain file `name` in the folder `from_at` to `target` in
// `to_at` (descriptors, or AT_FDCWD), refusing a `target` that exists.
Error RenameFileAt(int from_at, const char* name, int to_at, const char* target);

EntryType TypeOf(mode_t mode);

// kOk for a system call's 0, else its errno as our code.
Error Result(int rc);

}  // namespace platform

namespace platform {

// Opens the host folder `name` (relative to the folder descriptor `at`, or
// AT_FDCWD) as the Folder of the unit path `unit_path`, following a link at
// its last component only when `follow_link`. `left_out` (may be empty)
// hears of names left out of its listings and of its folders' listings.
Error OpenPosixFolder(int at, const char* name, std::u16string unit_path,
                      const LeftOutName& left_out, bool follow_link,
                      std::unique_ptr<Folder>* folder);

}  // namespace platform
