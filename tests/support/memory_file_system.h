#pragma once

// A platform::FileSystem held in memory, for tests that need no host folder:
//
//   MemoryFileSystem files;
//   files.WriteFile(u"\\SD_CARD\\SYSTEM\\App\\a.bin", "bytes");
//   files.SetReadOnly(u"\\SD_CARD\\SYSTEM\\App\\a.bin", true);
//   RunTheStep(files);
//   EXPECT_EQ(files.ReadFile(u"\\NAND_FLASH\\App\\a.bin"), "bytes");
//
// What a caller may rely on:
// - Every operation gives the results and errors PosixFileSystem gives on a
//   unit root holding the same tree, for a caller that is not the super-user
//   (who may open a read-only file for writing there). Paths are split and
//   names looked up as platform::UnitRoot does: a name missing as written is
//   found ignoring the case of ASCII letters, the first such entry in listing
//   order winning. There are no mount points.
// - List gives the entries in the order they were made; a file that is
//   replaced or rewritten keeps its place. A name the unit cannot have
//   (platform::IsUnitName) is left out, as the host leaves it out. Nothing else about the listing
//   order of the host is imitated, so tests may rely on this order here.
// - A link points nowhere: it is an entry of its own and nothing lies below
//   it, as with a dangling symbolic link. Below \SD_CARD it is absent to
//   Exists and to a read, as the host's is.
// - A read-only file has no write permission: it can be read and copied, but
//   not deleted, replaced or opened for writing. A new copy of it is read-only
//   too, as the copy takes the permissions of its source.
// - An open file stays usable when its entry is deleted or replaced, and sees
//   what others write to the same file, as an open host file does.
// - All of it may be used from several threads at once; one mutex guards the
//   tree and every open file. Open files may outlive the file system.
// - Each entry of the root is a volume of its own. A change is durable once
//   Sync has been called on a path of its volume, or at once for a
//   ReplaceFile into a folder that is itself durable; LoseUnsyncedChanges
//   takes every volume back to that, as a power cut would (the strictest
//   view: a host may keep more, never less). Nothing is cached, so reading
//   from the medium is reading.
// - A volume has room without limit (FreeBytes gives 1 TiB) until SetRoom
//   gives it one: then FreeBytes gives the room less the bytes its files
//   hold, and a write, copy or replacement that would take more fails with
//   kNoSpace and changes nothing. A replacement needs room for the whole new
//   file, as its temporary file is written beside the old one.
// - The helpers below are the test's own hand: they look names up in the same
//   way, ignore the read-only mark, make their volume durable, and throw
//   std::invalid_argument when they cannot do what is asked, which fails the
//   test that asked.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.h"

namespace testing_support {

namespace internal {
struct MemoryTree;
}  // namespace internal

class MemoryFileSystem : public platform::FileSystem {
 public:
  MemoryFileSystem();
  ~MemoryFileSystem() override;
  MemoryFileSystem(const MemoryFileSystem&) = delete;
  MemoryFileSystem& operator=(const MemoryFileSystem&) = delete;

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
  platform::Error ListThroughLink(std::u16string_view folder,
                                  std::vector<platform::DirEntry>* entries,
                                  size_t* left_out) override;

  // Sets a file's content, making the file and any missing folder above it.
  // A file that exists keeps its place in the listing and its read-only mark.
  void WriteFile(std::u16string_view path, std::string_view bytes);
  // A file's content; nothing for a folder, a link or a missing path.
  std::optional<std::string> ReadFile(std::u16string_view path);
  // Makes a link, and any missing folder above it, where nothing is yet.
  void AddLink(std::u16string_view path);
  // Takes away (or gives back) a file's write permission.
  void SetReadOnly(std::u16string_view path, bool read_only);
  // Limits the volume that holds `path` to `bytes` for its files.
  void SetRoom(std::u16string_view path, uint64_t bytes);
  // A power cut: every volume goes back to what was last made durable of it.
  void LoseUnsyncedChanges();

 private:
  // Shared with the open files.
  std::shared_ptr<internal::MemoryTree> tree_;
};

}  // namespace testing_support
