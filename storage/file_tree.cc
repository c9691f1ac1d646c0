#include "storage/file_tree.h"

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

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

bool CopyIn(Folder& from, Folder& to, const std::function<void()>& on_copied);

// Copies `from` into `to`, the target folder as opened (null when it could
// not be). Without a target, every file of the tree fails: the first ends
// the copy; so does a folder of the tree that cannot be opened or listed.
bool CopyInto(Folder& from, Error opened, Folder* to, const std::function<void()>& on_copied) {
  if (opened == Error::kOk) return CopyIn(from, *to, on_copied);
  uint32_t files = 0;
  return CountIn(from, &files, nullptr) && files == 0;
}

bool CopyIn(Folder& from, Folder& to, const std::function<void()>& on_copied) {
  std::vector<DirEntry> entries;
  if (from.List(&entries, /*sizes=*/false) != Error::kOk) return false;
  // The target folder's names, listed once: a file that is there under any
  // case is replaced under its own name, as on the unit's file system. A
  // target that cannot be listed holds nothing to replace.
  std::vector<DirEntry> present;
  platform::IgnoreError(to.List(&present, /*sizes=*/false));
  std::map<std::string, std::u16string> present_names;
  for (const DirEntry& entry : present) {
    present_names.emplace(platform::FoldedUnitName(entry.name), entry.name);
  }
  for (const DirEntry& entry : entries) {
    const auto found = present_names.find(platform::FoldedUnitName(entry.name));
    const std::u16string& target = found != present_names.end() ? found->second : entry.name;
    if (entry.type == EntryType::kDirectory) {
      platform::IgnoreError(to.CreateDirectory(target));  // it may be there already
      // A folder of the package left out would install it in part.
      std::unique_ptr<Folder> source;
      if (from.OpenFolder(entry.name, &source) != Error::kOk) return false;
      std::unique_ptr<Folder> copy;
      Error opened = to.OpenFolder(target, &copy);
      if (opened != Error::kOk) {
        // A folder that failed to be made is made again, once.
        platform::IgnoreError(to.CreateDirectory(target));
        opened = to.OpenFolder(target, &copy);
      }
      if (!CopyInto(*source, opened, copy.get(), on_copied)) return false;
    } else if (entry.type == EntryType::kFile) {
      // Replaced under its own name: deleted first. One that cannot be
      // deleted (read-only, a folder) fails the copy below.
      if (found != present_names.end()) platform::IgnoreError(to.DeleteFile(target));
      if (from.CopyFileTo(entry.name, to, target) != Error::kOk) return false;
      on_copied();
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

bool CopyTree(platform::FileSystem& files, std::u16string_view from, std::u16string_view to,
              const std::function<void()>& on_copied) {
  // An existing folder is no failure; a missing one fails the first copy.
  platform::IgnoreError(files.CreateDirectory(to));
  std::unique_ptr<Folder> source;
  const Error found = files.OpenFolder(from, &source);
  // No folder there, or a file or a link in its place: nothing to copy.
  if (found == Error::kNotFound || found == Error::kNotDirectory) return true;
  if (found != Error::kOk) return false;
  std::unique_ptr<Folder> target;
  const Error opened = files.OpenFolder(to, &target);
  return CopyInto(*source, opened, target.get(), on_copied);
}

}  // namespace storage
