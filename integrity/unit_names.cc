/*
 * Searches a folder tree for sibling entries whose names become equal once reduced to their stored
 * form. FindCollidingNames opens the top folder and FindIn recurses from there, carrying the path
 * so far as a prefix for the names it reports. Only siblings are compared, since each folder gets
 * its own map.
 */
#include "integrity/unit_names.h"

#include <map>
#include <memory>
#include <vector>

#include "platform/codepage.h"
#include "platform/text.h"
#include "platform/unit_root.h"

namespace integrity {

namespace {

bool FindIn(platform::Folder& folder, const std::string& prefix, std::string* first,
            std::string* second) {
  std::vector<platform::DirEntry> entries;
  if (folder.List(&entries, /*sizes=*/false) != platform::Error::kOk) return false;
  std::map<std::string, std::string> stored;
  for (const platform::DirEntry& entry : entries) {
    const std::string name = prefix + platform::ToUtf8(entry.name);
    // When the stored name is taken, emplace leaves the earlier entry in place, so `at` leads to
    // the first name of the pair.
    const auto [at, added] = stored.emplace(StoredName(entry.name), name);
    if (!added) {
      *first = at->second;
      *second = name;
      return true;
    }
  }
  // Descends only after the whole level has been compared, so a collision in this folder is
  // reported before one further down.
  for (const platform::DirEntry& entry : entries) {
    if (entry.type != platform::EntryType::kDirectory) continue;
    std::unique_ptr<platform::Folder> child;
    if (folder.OpenFolder(entry.name, &child) == platform::Error::kOk &&
        FindIn(*child, prefix + platform::ToUtf8(entry.name) + "/", first, second)) {
      return true;
    }
  }
  return false;
}

}  // namespace

std::string StoredName(std::u16string_view name) {
  // The trip through the ANSI code page and back applies its losses before folding, so names that
  // differ only in characters the page lacks come out equal.
  return platform::FoldedUnitName(platform::FromAnsi(platform::ToAnsi(name)));
}

bool FindCollidingNames(platform::FileSystem& files, std::u16string_view folder, std::string* first,
                        std::string* second) {
  std::unique_ptr<platform::Folder> opened;
  return files.OpenFolder(folder, &opened) == platform::Error::kOk &&
         FindIn(*opened, "", first, second);
}

}  // namespace integrity
