// A folder kept open by its descriptor: every entry is reached with the
// *at() calls from it, so a walk asks the kernel to resolve one name per
// call rather than the whole path, and never goes through a link.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>

#include "platform/posix_io.h"
#include "platform/text.h"
#include "platform/unit_root.h"

namespace platform {
namespace {

class PosixFolder : public Folder {
 public:
  PosixFolder(DIR* dir, std::u16string path, LeftOutName left_out)
      : dir_(dir), fd_(dirfd(dir)), path_(std::move(path)), left_out_(std::move(left_out)) {}
  ~PosixFolder() override { closedir(dir_); }
  PosixFolder(const PosixFolder&) = delete;
  PosixFolder& operator=(const PosixFolder&) = delete;

  const std::u16string& path() const override { return path_; }

  Error List(std::vector<DirEntry>* entries, bool sizes) override {
    entries->clear();
    // The stream keeps its position between calls; without the rewind a second List would start at
    // the end and find nothing.
    rewinddir(dir_);
    errno = 0;
    while (dirent* entry = readdir(dir_)) {
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      if (!IsUnitName(name)) {
        // The name goes out as the raw bytes of the host, before any conversion, and the entry
        // never enters the listing.
        if (left_out_) left_out_(ToUtf8(path_), name);
        continue;
      }
      DirEntry item;
      item.type = TypeOfEntry(entry->d_type);
      item.id = entry->d_ino;
      // The listing gives the type on most file systems; only a size, or a
      // file system that leaves the type out, costs a look at the entry.
      if (item.type == kUnknown || (sizes && item.type == EntryType::kFile)) {
        struct stat st;
        if (fstatat(fd_, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone
        item.type = TypeOf(st.st_mode);
        if (item.type == EntryType::kFile && sizes) item.size = static_cast<uint64_t>(st.st_size);
      }
      item.name = FromUtf8(name);
      entries->push_back(std::move(item));
    }
    return errno == 0 ? Error::kOk : ErrorFromErrno(errno);
  }

  Error OpenFolder(std::u16string_view name, std::unique_ptr<Folder>* folder) override {
    // The child is opened by its bare name from fd_, while its unit path is only put together:
    // "Apps" in \Windows becomes \Windows\Apps. left_out_ is passed on so that one listener hears
    // of the whole walk.
    return OpenPosixFolder(fd_, ToUtf8(name).c_str(), Child(name), left_out_, /*follow_link=*/false,
                           folder);
  }

  Error Open(std::u16string_view name, OpenMode mode, std::unique_ptr<File>* file) override {
    int fd = -1;
    if (mode == OpenMode::kWrite || mode == OpenMode::kCreate) {
      fd = openat(fd_, ToUtf8(name).c_str(), WriteFlags(mode), 0666);
      if (fd < 0) return OpenErrorFromErrno(errno);
    } else {
      struct stat st;
      if (const Error error = OpenPlainFileAt(fd_, ToUtf8(name).c_str(), &fd, &st);
          error != Error::kOk) {
        return error;
      }
      if (mode == OpenMode::kReadFromMedium) posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    }
    *file = std::make_unique<PosixFile>(fd);
    return Error::kOk;
  }

  Error CreateDirectory(std::u16string_view name) override {
    return Result(mkdirat(fd_, ToUtf8(name).c_str(), 0777));
  }

  Error RemoveDirectory(std::u16string_view name) override {
    // AT_REMOVEDIR turns unlinkat into rmdir, which fails on a folder that still has entries and
    // on anything that is not a folder.
    return Result(unlinkat(fd_, ToUtf8(name).c_str(), AT_REMOVEDIR));
  }

  Error DeleteFile(std::u16string_view name) override {
    return DeleteFileAt(fd_, ToUtf8(name).c_str());
  }

  Error CopyFileTo(std::u16string_view name, Folder& to, std::u16string_view target) override {
    // The copy needs the target folder's descriptor, which only a PosixFolder has. The check comes
    // before the source is opened, so there is nothing to close when it fails.
    auto* other = dynamic_cast<PosixFolder*>(&to);
    if (other == nullptr) return Error::kUnsupported;
    int in = -1;
    struct stat source;
    if (const Error opened = OpenSourceAt(fd_, ToUtf8(name).c_str(), &in, &source);
        opened != Error::kOk) {
      return opened;
    }
    // CopyToFileAt takes over `in` and closes it on success and failure alike; closing it here as
    // well could hit a descriptor opened since by another thread. O_EXCL refuses a target that
    // exists.
    return CopyToFileAt(in, source, other->fd_, ToUtf8(target).c_str(), O_EXCL,
                        /*durable=*/false);
  }

  Error Rename(std::u16string_view name, std::u16string_view target) override {
    return RenameFileAt(fd_, ToUtf8(name).c_str(), fd_, ToUtf8(target).c_str());
  }

 private:
  // Not an EntryType: asks for a look at the entry.
  static constexpr auto kUnknown = static_cast<EntryType>(-1);

  static EntryType TypeOfEntry(unsigned char type) {
    switch (type) {
      case DT_REG:
        return EntryType::kFile;
      case DT_DIR:
        return EntryType::kDirectory;
      case DT_LNK:
        return EntryType::kLink;
      // Some file systems do not give the type in the listing; List then asks fstatat for it.
      case DT_UNKNOWN:
        return kUnknown;
      default:
        return EntryType::kOther;
    }
  }

  std::u16string Child(std::u16string_view name) const {
    return path_ + u"\\" + std::u16string(name);
  }

  DIR* const dir_;
  const int fd_;
  const std::u16string path_;
  const LeftOutName left_out_;
};

}  // namespace

Error OpenPosixFolder(int at, const char* name, std::u16string unit_path,
                      const LeftOutName& left_out, bool follow_link,
                      std::unique_ptr<Folder>* folder) {
  // O_DIRECTORY makes the open fail on anything but a folder, so no separate check of the type is
  // needed.
  const int fd =
      openat(at, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow_link ? 0 : O_NOFOLLOW));
  if (fd < 0) return ErrorFromErrno(errno);
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    const int err = errno;
    // fdopendir takes over the descriptor only when it succeeds, so it is closed here on failure;
    // errno is saved first because close may change it.
    close(fd);
    return ErrorFromErrno(err);
  }
  *folder = std::make_unique<PosixFolder>(dir, std::move(unit_path), left_out);
  return Error::kOk;
}

}  // namespace platform
