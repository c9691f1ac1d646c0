#include "storage/file_tree.h"

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/text.h"
#include "platform/unit_root.h"

namespace storage {
namespace {

using platform::DirEntry;
using platform::EntryType;
using platform::Error;
using platform::Folder;

// Each walk opens a folder once and works on the names inside it.
// CountIn is false when a folder of the tree could not be opened or listed.
bool CountIn(Folder& folder, uint32_t* count, uint64_t* bytes) {
  std::vector<DirEntry> entries;
  if (folder.List(&entries, /*sizes=*/bytes != nullptr) != Error::kOk) return false;
  bool whole = true;
  for (const DirEntry& entry : entries) {
    if (entry.type == EntryType::kDirectory) {
      std::unique_ptr<Folder> child;
      whole = folder.OpenFolder(entry.name, &child) == Error::kOk &&
              CountIn(*child, count, bytes) && whole;
    } else if (entry.type == EntryType::kFile) {
      if (bytes != nullptr) *bytes += entry.size;
      ++*count;
    }
  }
  return whole;
}

void DeleteIn(Folder& folder, bool own_files_only, std::span<const std::u16string_view> spared,
              const std::function<void()>& on_deleted) {
  std::vector<DirEntry> entries;
  if (folder.List(&entries, /*sizes=*/false) != Error::kOk) return;
  // In the file system's own order, as it lays its tables out; where it has
  // no numbers, in listing order.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const DirEntry& a, const DirEntry& b) { return a.id < b.id; });
  for (const DirEntry& entry : entries) {
    if (entry.type == EntryType::kDirectory) {
      if (own_files_only) continue;
      std::unique_ptr<Folder> child;
      if (folder.OpenFolder(entry.name, &child) == Error::kOk) {
        DeleteIn(*child, own_files_only, spared, on_deleted);
      }
      // Fails while it still holds something, a spared file for one.
      platform::IgnoreError(folder.RemoveDirectory(entry.name));
      continue;
    }
    bool keep = false;
    for (const std::u16string_view name : spared) keep |= entry.name == name;
    if (keep) continue;
    if (folder.DeleteFile(entry.name) == Error::kOk) on_deleted();
  }
}

// One tree copy's callbacks and how it ended.
struct Copy {
  const std::function<void()>& on_copied;
  const CopyJudge& judge;
  CopyResult result;

  bool Fail(CopyEnd end, std::u16string file) {
    result.end = end;
    result.file = std::move(file);
    return false;
  }
};

std::u16string Below(const std::u16string& relative, std::u16string_view name) {
  return relative.empty() ? std::u16string(name) : relative + u"\\" + std::u16string(name);
}

// The name the copies in progress in a folder take: one that no entry of
// the source's folder has (in any case), so that no file of the tree is
// ever written under it.
std::u16string TemporaryName(const std::vector<DirEntry>& entries) {
  std::set<std::string> taken;
  for (const DirEntry& entry : entries) taken.insert(platform::FoldedUnitName(entry.name));
  for (int n = 0;; ++n) {
    std::u16string name = u"refirm-copy";
    if (n != 0) {
      name += u'-';
      name += platform::FromUtf8(std::to_string(n));
    }
    name += u".tmp";
    if (taken.count(platform::FoldedUnitName(name)) == 0) return name;
  }
}

bool CopyIn(Folder& from, Folder& to, const std::u16string& relative, Copy& copy);

// Copies `from` into `to`, the target folder as opened (null when it could
// not be). Without a target, every file of the tree fails: the first ends
// the copy; so does a folder of the tree that cannot be opened or listed.
bool CopyInto(Folder& from, Error opened, Folder* to, const std::u16string& relative, Copy& copy) {
  if (opened == Error::kOk) return CopyIn(from, *to, relative, copy);
  uint32_t files = 0;
  return (CountIn(from, &files, nullptr) && files == 0) || copy.Fail(CopyEnd::kFailed, u"");
}

// Copies one file under the temporary name, judges it there and gives it
// its name; what fails goes again.
bool CopyFile(Folder& from, Folder& to, std::u16string_view name, std::u16string_view target,
              std::u16string_view temporary, const std::u16string& relative, Copy& copy) {
  if (from.CopyFileTo(name, to, temporary) != Error::kOk) {
    platform::IgnoreError(to.DeleteFile(temporary));  // what was written of it
    return copy.Fail(CopyEnd::kFailed, relative);
  }
  if (copy.judge) {
    std::unique_ptr<platform::File> written;
    const bool opened = to.Open(temporary, platform::OpenMode::kRead, &written) == Error::kOk;
    if (!opened || !copy.judge(relative, *written)) {
      written.reset();
      platform::IgnoreError(to.DeleteFile(temporary));  // nothing vouches for it
      return copy.Fail(opened ? CopyEnd::kNotVouched : CopyEnd::kFailed, relative);
    }
  }
  if (to.Rename(temporary, target) != Error::kOk) {
    platform::IgnoreError(to.DeleteFile(temporary));
    return copy.Fail(CopyEnd::kFailed, relative);
  }
  copy.on_copied();
  return true;
}

bool CopyIn(Folder& from, Folder& to, const std::u16string& relative, Copy& copy) {
  std::vector<DirEntry> entries;
  if (from.List(&entries, /*sizes=*/false) != Error::kOk) return copy.Fail(CopyEnd::kFailed, u"");
  // The target folder's names, listed once: a file that is there under any
  // case is replaced under its own name, as on the unit's file system. A
  // target that cannot be listed holds nothing to replace.
  std::vector<DirEntry> present;
  platform::IgnoreError(to.List(&present, /*sizes=*/false));
  std::map<std::string, std::u16string> present_names;
  for (const DirEntry& entry : present) {
    present_names.emplace(platform::FoldedUnitName(entry.name), entry.name);
  }
  std::u16string temporary;
  for (const DirEntry& entry : entries) {
    const auto found = present_names.find(platform::FoldedUnitName(entry.name));
    const std::u16string& target = found != present_names.end() ? found->second : entry.name;
    const std::u16string path = Below(relative, entry.name);
    if (entry.type == EntryType::kDirectory) {
      platform::IgnoreError(to.CreateDirectory(target));  // it may be there already
      // A folder of the package left out would install it in part.
      std::unique_ptr<Folder> source;
      if (from.OpenFolder(entry.name, &source) != Error::kOk) {
        return copy.Fail(CopyEnd::kFailed, u"");
      }
      std::unique_ptr<Folder> child;
      Error opened = to.OpenFolder(target, &child);
      if (opened != Error::kOk) {
        // A folder that failed to be made is made again, once.
        platform::IgnoreError(to.CreateDirectory(target));
        opened = to.OpenFolder(target, &child);
      }
      if (!CopyInto(*source, opened, child.get(), path, copy)) return false;
    } else if (entry.type == EntryType::kFile) {
      // Replaced under its own name: deleted first. One that cannot be
      // deleted (read-only, a folder) fails the rename.
      if (found != present_names.end()) platform::IgnoreError(to.DeleteFile(target));
      if (temporary.empty()) {
        temporary = TemporaryName(entries);
        // What an interrupted copy left there: never a file of the tree.
        const auto left = present_names.find(platform::FoldedUnitName(temporary));
        if (left != present_names.end()) platform::IgnoreError(to.DeleteFile(left->second));
      }
      if (!CopyFile(from, to, entry.name, target, temporary, path, copy)) return false;
    }
  }
  return true;
}

}  // namespace

void CountFiles(platform::FileSystem& files, std::u16string_view folder, uint32_t* count,
                uint64_t* bytes) {
  std::unique_ptr<Folder> opened;
  if (files.OpenFolder(folder, &opened) == Error::kOk) {
    CountIn(*opened, count, bytes);  // what cannot be listed adds nothing
  }
}

void DeleteTree(platform::FileSystem& files, std::u16string_view folder, bool own_files_only,
                std::span<const std::u16string_view> spared,
                const std::function<void()>& on_deleted) {
  std::unique_ptr<Folder> opened;
  if (files.OpenFolder(folder, &opened) == Error::kOk) {
    DeleteIn(*opened, own_files_only, spared, on_deleted);
  }
}

CopyResult CopyTree(platform::FileSystem& files, std::u16string_view from, std::u16string_view to,
                    const std::function<void()>& on_copied, const CopyJudge& judge) {
  Copy copy{on_copied, judge, {}};
  // An existing folder is no failure; a missing one fails the first copy.
  platform::IgnoreError(files.CreateDirectory(to));
  std::unique_ptr<Folder> source;
  const Error found = files.OpenFolder(from, &source);
  // No folder there, or a file or a link in its place: nothing to copy.
  if (found == Error::kNotFound || found == Error::kNotDirectory) return copy.result;
  if (found != Error::kOk) return CopyResult{CopyEnd::kFailed, u""};
  std::unique_ptr<Folder> target;
  const Error opened = files.OpenFolder(to, &target);
  CopyInto(*source, opened, target.get(), u"", copy);
  return copy.result;
}

}  // namespace storage
