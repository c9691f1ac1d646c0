#pragma once

// A platform::FileSystem that passes every call on to another one and records
// it, and that can make calls fail: a chosen one with a chosen error, or every
// change after a power cut.
//
//   MemoryFileSystem disk;
//   FaultyFileSystem files(disk);
//   files.FailNth(FaultyFileSystem::Op::kCopy, 2, platform::Error::kNoSpace);
//   RunTheStep(files);  // its second copy fails
//
// A power cut at every point of a job:
//
//   FaultyFileSystem counting(disk);
//   RunTheJob(counting);
//   for (int n = 0; n <= counting.Mutations(); ++n) {
//     MemoryFileSystem fresh_disk;  // as the job found it
//     FaultyFileSystem files(fresh_disk);
//     files.CutPowerAfter(n);
//     RunTheJob(files);
//     CheckWhatTheNextRunFinds(fresh_disk);
//   }
//
// What a caller may rely on:
// - Log() holds every call in the order the calls came, failed or not: the
//   kind's name and the path as the caller wrote it, "delete \A\b"; a copy
//   names both paths, "copy \A\b \C\d" (a replacement and a rename too,
//   "replace ...", "rename ..."); a
//   read, write or size of an open file names the path it was opened by. An
//   open to read from the medium is an "open-read".
// - Calls are counted per kind from the wrapper's making, the first being 1.
//   A call that fails here is not passed on, so it changes nothing: a failed
//   Exists answers false, a failed read reads nothing and leaves the position.
// - The mutating kinds are create-directory, remove-directory, delete, copy,
//   replace, rename, sync, open-write and write. Mutations() counts those passed on. Once it has
//   reached the cut, every later mutating call fails with Error::kIo, even one
//   FailNth chose, and is not passed on: a write that falls on the cut writes
//   nothing at all, and a copy that falls on it leaves its target emptied
//   (created when missing), as a copy ended part-way does. A replacement
//   that falls on it changes nothing. Every other call still works, on files opened before the
//   cut too, as a later run would read what was done before it.
// - The files it opens are wrapped in the same way and may outlive it; the
//   file system it wraps must outlive both. Calls may come from several
//   threads at once.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "platform/file_system.h"

namespace testing_support {

namespace internal {
struct FaultState;
}  // namespace internal

class FaultyFileSystem : public platform::FileSystem {
 public:
  enum class Op {
    kExists,
    kCreateDirectory,
    kRemoveDirectory,
    kDelete,
    kCopy,
    kReplace,
    kRename,
    kSync,
    kFreeBytes,
    kOpenRead,
    kOpenWrite,
    kList,
    kRead,
    kWrite,
    kSize,
  };

  explicit FaultyFileSystem(platform::FileSystem& inner);
  ~FaultyFileSystem() override;
  FaultyFileSystem(const FaultyFileSystem&) = delete;
  FaultyFileSystem& operator=(const FaultyFileSystem&) = delete;

  // Makes the `nth` call of kind `op` fail with `error`, which must not be
  // Error::kOk (std::invalid_argument otherwise).
  void FailNth(Op op, int nth, platform::Error error);
  // Makes the medium damage what the `nth` call of kind `op` (kCopy or
  // kReplace) writes: the call is passed on and reports success, then one
  // byte of its target is changed (an empty target gains one).
  void CorruptNth(Op op, int nth);
  // Cuts the power once `mutations` mutating calls have been passed on;
  // at once when as many have been already.
  void CutPowerAfter(int mutations);
  int Mutations() const;
  std::vector<std::string> Log() const;

  bool Exists(std::u16string_view path) override;
  platform::Error CreateDirectory(std::u16string_view path) override;
  platform::Error RemoveDirectory(std::u16string_view path) override;
  platform::Error DeleteFile(std::u16string_view path) override;
  platform::Error CopyFile(std::u16string_view from, std::u16string_view to, bool fail_if_exists,
                           bool to_exact) override;
  platform::Error ReplaceFile(std::u16string_view from, std::u16string_view to) override;
  platform::Error Rename(std::u16string_view from, std::u16string_view to) override;
  platform::Error Sync(std::u16string_view path) override;
  platform::Error FreeBytes(std::u16string_view path, uint64_t* bytes) override;
  platform::Error Open(std::u16string_view path, platform::OpenMode mode,
                       std::unique_ptr<platform::File>* file) override;
  platform::Error List(std::u16string_view folder,
                       std::vector<platform::DirEntry>* entries) override;
  // Counted and logged as a list.
  platform::Error ListThroughLink(std::u16string_view folder,
                                  std::vector<platform::DirEntry>* entries,
                                  size_t* left_out) override;

 private:
  void Damage(std::u16string_view path);

  platform::FileSystem& inner_;
  // Shared with the open files.
  std::shared_ptr<internal::FaultState> state_;
};

}  // namespace testing_support
