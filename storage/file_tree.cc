#include "storage/file_tree.h"

#include <map>
#include <string>
#include <vector>

#include "platform/unit_root.h"

namespace storage {

void CountFiles(platform::FileSystem& files, std::u16string_view folder, uint32_t* count,
                uint64_t* bytes) {
  std::vector<platform::DirEntry> entries;
  if (files.List(folder, &entries) != platform::Error::kOk) return;
  for (const platform::DirEntry& entry : entries) {
    if (entry.type == platform::EntryType::kDirectory) {
      CountFiles(files, std::u16string(folder) + u"\\" + entry.name, count, bytes);
    } else if (entry.type == platform::EntryType::kFile) {
      if (bytes != nullptr) *bytes += entry.size;
      ++*count;
    }
  }
}

void DeleteTree(platform::FileSystem& files, std::u16string_view folder, bool own_files_only,
                std::span<const std::u16string_view> spared,
                const std::function<void()>& on_deleted) {
  std::vector<platform::DirEntry> entries;
  if (files.List(folder, &entries) != platform::Error::kOk) return;
  for (const platform::DirEntry& entry : entries) {
    const std::u16string child = std::u16string(folder) + u"\\" + entry.name;
    if (entry.type == platform::EntryType::kDirectory) {
      if (own_files_only) continue;
      DeleteTree(files, child, own_files_only, spared, on_deleted);
      // Fails while it still holds something, a spared file for one.
      platform::IgnoreError(files.RemoveDirectory(child));
      continue;
    }
    bool keep = false;
    for (const std::u16string_view name : spared) keep |= entry.name == name;
    if (keep) continue;
    if (files.DeleteFile(child) == platform::Error::kOk) on_deleted();
  }
}

bool CopyTree(platform::FileSystem& files, std::u16string_view from, std::u16string_view to,
              const std::function<void()>& on_copied) {
  // An existing folder is no failure; a missing one fails the first copy.
  platform::IgnoreError(files.CreateDirectory(to));
  std::vector<platform::DirEntry> entries;
  if (files.List(from, &entries) != platform::Error::kOk) return true;
  // The target folder's names, listed once: a file that is there under any
  // case is replaced under its own name, as on the unit's file system. A
  // target that cannot be listed holds nothing to replace.
  std::vector<platform::DirEntry> present;
  platform::IgnoreError(files.List(to, &present));
  std::map<std::string, std::u16string> present_names;
  for (const platform::DirEntry& entry : present) {
    present_names.emplace(platform::FoldedUnitName(entry.name), entry.name);
  }
  for (const platform::DirEntry& entry : entries) {
    const std::u16string source = std::u16string(from) + u"\\" + entry.name;
    const auto found = present_names.find(platform::FoldedUnitName(entry.name));
    const std::u16string target =
        std::u16string(to) + u"\\" + (found != present_names.end() ? found->second : entry.name);
    if (entry.type == platform::EntryType::kDirectory) {
      platform::IgnoreError(files.CreateDirectory(target));  // the copy below makes it again
      if (!CopyTree(files, source, target, on_copied)) return false;
    } else if (entry.type == platform::EntryType::kFile) {
      // The copy replaces it all the same; deleting first keeps its name.
      if (found != present_names.end()) platform::IgnoreError(files.DeleteFile(target));
      if (files.CopyFile(source, target, false, /*to_exact=*/true) != platform::Error::kOk) {
        return false;
      }
      on_copied();
    }
  }
  return true;
}

}  // namespace storage
