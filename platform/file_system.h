#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/error.h"
#include "platform/unit_root.h"

namespace platform {

enum class EntryType { kFile, kDirectory, kLink, kOther };

// One entry of a folder listing.
struct DirEntry {
  std::u16string name;
  EntryType type = EntryType::kOther;
  uint64_t size = 0;  // files only
  // The file system's number for the entry (an inode), 0 where it has none.
  // Deleting a large folder's files in this order touches the file system's
  // tables in order, which on a disk file system is markedly faster.
  uint64_t id = 0;
};

// An open file.
class File {
 public:
  virtual ~File() = default;
  // Reads up to `size` bytes; `*read` is 0 at the end of the file.
  virtual Error Read(void* data, size_t size, size_t* read) = 0;
  // Writes all `size` bytes.
  virtual Error Write(const void* data, size_t size) = 0;
  // The file's size now, whatever has been read of it.
  virtual Error Size(uint64_t* size) = 0;
};

enum class OpenMode {
  kRead,   // an existing file
  kWrite,  // created, or emptied when it exists
  // A new file, to write: kExists when anything has the name already, so
  // that of two makers of one name only one gets the file.
  kCreate,
  // An existing file, read from the medium rather than from what is cached
  // of it, for checking what a power cut would leave. Only changes made
  // durable (Sync, ReplaceFile) are dropped from the cache first; others are
  // read as cached.
  kReadFromMedium,
};

class Folder;

// File and folder services on unit paths. Symbolic links do not exist on the
// unit: a link is treated as a file of its own, never as what it points to.
// On the card (see UnitRoot::OnCard) only plain files and folders are
// anything: a link, a FIFO, a socket or a device there is absent.
class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // True when the path names anything: a file, a folder (or a link, off the
  // card).
  virtual bool Exists(std::u16string_view path) = 0;
  // Creates one folder; its parent must exist.
  virtual Error CreateDirectory(std::u16string_view path) = 0;
  // Removes an empty folder.
  virtual Error RemoveDirectory(std::u16string_view path) = 0;
  // Deletes a file (or a link itself); never a folder. A read-only file (no
  // write permission at all) is refused, as the unit refuses it.
  virtual Error DeleteFile(std::u16string_view path) = 0;
  // Copies a plain file, replacing a target unless `fail_if_exists`; a
  // read-only target is refused. Links are neither read through nor written;
  // a source that is no plain file is refused at once, as Open refuses it.
  // `to_exact` takes the target's name exactly as written, without looking
  // for it ignoring case: for a caller that has resolved the name itself
  // (a tree copy lists each target folder once, rather than once per file).
  virtual Error CopyFile(std::u16string_view from, std::u16string_view to, bool fail_if_exists,
                         bool to_exact) = 0;
  // Copies a plain file over `to` in one step, durably: a temporary file
  // beside `to` takes the bytes and is made durable, then takes the place of
  // `to`, and that too is made durable before the call returns. At any
  // moment, a power cut included, `to` is the old file or the whole new one;
  // a temporary file left by an interrupted replacement is overwritten by
  // the next, never taken for `to`. `to` is looked up ignoring case as any
  // path is; a folder, a link or a read-only file there is refused.
  virtual Error ReplaceFile(std::u16string_view from, std::u16string_view to) = 0;
  // Gives the plain file `from` the name `to` on the same volume, in one
  // step: at any moment `to` is missing or the whole file. A `to` that
  // exists, in any form, is refused with kExists and left as it is; a
  // `from` that is no plain file (a link included) is refused too. Durable
  // only once Sync has been called on the volume.
  virtual Error Rename(std::u16string_view from, std::u16string_view to) = 0;
  // Makes every change made so far to the volume that holds `path` durable:
  // once it returns kOk, a power cut loses none of them. A failure of the
  // medium to take earlier writes is reported here.
  virtual Error Sync(std::u16string_view path) = 0;
  // The bytes that new files may still take on the volume that holds
  // `path` (which must exist), as the tool is allowed them.
  virtual Error FreeBytes(std::u16string_view path, uint64_t* bytes) = 0;
  // Opens a file; a link is not opened (nothing is read or written through it).
  // To read, only a plain file opens, and the open never waits: a link is
  // refused with kAccessDenied, a folder with kIsDirectory, a FIFO, socket or
  // device with kNotFile; on the card a link and those are kNotFound.
  virtual Error Open(std::u16string_view path, OpenMode mode, std::unique_ptr<File>* file) = 0;
  // The entries of a folder in the order the file system lists them, without
  // "." and "..". Links are reported as links, never as what they point to.
  // A name the unit cannot have is left out (see IsUnitName): one holding
  // "\" (or "/"), which as part of a unit path would be taken for two
  // names, or a control character such as CR or LF.
  virtual Error List(std::u16string_view folder, std::vector<DirEntry>* entries) = 0;
  // Opens a folder for working on the names inside it (see Folder). A link
  // is not opened. This form works through the calls above on each entry's
  // path; a file system that can keep a folder open does better.
  virtual Error OpenFolder(std::u16string_view path, std::unique_ptr<Folder>* folder);
  // As List, but a link at `folder` itself is followed (nothing below it
  // is): for a folder of the unit's own, which the unit maker may have made
  // a link (see UnitRoot), never for one on the card. `*left_out` (when
  // given) counts the names the listing left out, for a caller to whom a
  // folder holding anything at all matters. This form is List, for a file
  // system whose links lead nowhere and that holds no name the unit cannot
  // have.
  virtual Error ListThroughLink(std::u16string_view folder, std::vector<DirEntry>* entries,
                                size_t* left_out);
};

// A folder opened once: its entries are worked on by name, without walking
// the folder's path again for each, which is what a walk of thousands of
// files costs most. Names are taken exactly as written (as a listing gives
// them), never looked up ignoring case; a link is never followed, opened or
// descended into. Each call means what the FileSystem call of the same name
// means for the entry's path.
class Folder {
 public:
  virtual ~Folder() = default;
  // The folder's unit path, as it was opened.
  virtual const std::u16string& path() const = 0;
  // As FileSystem::List; without `sizes` every size is 0, which spares
  // asking the file system about each file.
  virtual Error List(std::vector<DirEntry>* entries, bool sizes) = 0;
  virtual Error OpenFolder(std::u16string_view name, std::unique_ptr<Folder>* folder) = 0;
  virtual Error Open(std::u16string_view name, OpenMode mode, std::unique_ptr<File>* file) = 0;
  virtual Error CreateDirectory(std::u16string_view name) = 0;
  virtual Error RemoveDirectory(std::u16string_view name) = 0;
  virtual Error DeleteFile(std::u16string_view name) = 0;
  // Copies the plain file `name` to a new file `target` in `to`, which must
  // be a folder of the same file system; a `target` that exists, in any
  // form, is refused with kExists and left as it is.
  virtual Error CopyFileTo(std::u16string_view name, Folder& to, std::u16string_view target) = 0;
  // As FileSystem::Rename, for the plain file `name` and the new name
  // `target` in this folder.
  virtual Error Rename(std::u16string_view name, std::u16string_view target) = 0;
};

// Replaces the file `path` whole and durably with `bytes`: they wait beside
// it ("NAME.new", on its own volume, as a scratch folder elsewhere may be
// full or gone after a power cut) and are put in place with ReplaceFile, so
// that a power cut leaves the old file or this one. The staged file is
// deleted whatever happened; a leftover of a cut is written over next time.
Error ReplaceWithBytes(FileSystem& files, std::u16string_view path, std::string_view bytes);

// Hears of a name that a folder listing held and left out, as the unit
// cannot have it (it holds "\" or a control character): the folder's unit
// path in UTF-8 and the raw name, as the host gave it. Called on the thread
// that lists, once per listing that meets the name.
using LeftOutName = std::function<void(std::string_view folder, std::string_view name)>;

class PosixFileSystem : public FileSystem {
 public:
  // `left_out`, when given, hears of each listed name that the unit cannot
  // have, from this file system and from every folder it opens.
  explicit PosixFileSystem(const UnitRoot& root, LeftOutName left_out = {})
      : root_(root), left_out_(std::move(left_out)) {}

  bool Exists(std::u16string_view path) override;
  Error CreateDirectory(std::u16string_view path) override;
  Error RemoveDirectory(std::u16string_view path) override;
  Error DeleteFile(std::u16string_view path) override;
  Error CopyFile(std::u16string_view from, std::u16string_view to, bool fail_if_exists,
                 bool to_exact) override;
  Error ReplaceFile(std::u16string_view from, std::u16string_view to) override;
  Error Rename(std::u16string_view from, std::u16string_view to) override;
  Error Sync(std::u16string_view path) override;
  Error FreeBytes(std::u16string_view path, uint64_t* bytes) override;
  Error Open(std::u16string_view path, OpenMode mode, std::unique_ptr<File>* file) override;
  Error List(std::u16string_view folder, std::vector<DirEntry>* entries) override;
  // The folder stays open: its entries are reached from it, not from the
  // unit root. A folder on the card is opened only when reached without
  // following a link (see UnitRoot).
  Error OpenFolder(std::u16string_view path, std::unique_ptr<Folder>* folder) override;
  Error ListThroughLink(std::u16string_view folder, std::vector<DirEntry>* entries,
                        size_t* left_out) override;

 private:
  const UnitRoot& root_;
  const LeftOutName left_out_;
};

}  // namespace platform
