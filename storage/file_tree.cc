// Folder tree walks. A link is never followed: it is neither counted, copied
// nor descended into. Paths have no length limit here: a folder deeper than
// the unit's 255 characters is walked like any other.

#include <map>
#include <string>
#include <vector>

#include "app/paths.h"
#include "app/refirm_dlg.h"
#include "platform/text.h"
#include "platform/unit_root.h"

void CRefirmDlg::FindFileCount(std::u16string_view folder, uint32_t* bytes) {
  std::vector<platform::DirEntry> entries;
  if (services().files.List(folder, &entries) != platform::Error::kOk) return;
  for (const platform::DirEntry& entry : entries) {
    if (entry.type == platform::EntryType::kDirectory) {
      FindFileCount(std::u16string(folder) + u"\\" + entry.name, bytes);
    } else if (entry.type == platform::EntryType::kFile) {
      if (bytes != nullptr) *bytes += static_cast<uint32_t>(entry.size);  // low 32 bits, wrapping
      ++total;
    }
  }
}

void CRefirmDlg::DeleteDirectory(std::u16string_view folder, int code) {
  std::vector<platform::DirEntry> entries;
  platform::FileSystem& files = services().files;
  if (files.List(folder, &entries) != platform::Error::kOk) return;
  for (const platform::DirEntry& entry : entries) {
    const std::u16string child = std::u16string(folder) + u"\\" + entry.name;
    if (entry.type == platform::EntryType::kDirectory) {
      if (code == 100) continue;  // the folder's own files only
      DeleteDirectory(child, code);
      files.RemoveDirectory(child);  // fails while it still holds something
      continue;
    }
    // The two cache files survive every delete, compared exactly as named.
    if (entry.name == paths::kGcCacheName || entry.name == paths::kScCacheName) continue;
    if (files.DeleteFile(child) == platform::Error::kOk) {
      ++done;
      DrawBar(code);
    }
  }
}

int CRefirmDlg::MoveFileW(std::u16string_view from, std::u16string_view to, int code) {
  platform::FileSystem& files = services().files;
  files.CreateDirectory(to);
  std::vector<platform::DirEntry> entries;
  if (files.List(from, &entries) != platform::Error::kOk) return 1;
  // The target folder's names, listed once: a file that is there under any
  // case is replaced under its own name, as on the unit's file system.
  std::vector<platform::DirEntry> present;
  files.List(to, &present);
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
      files.CreateDirectory(target);
      if (MoveFileW(source, target, code) == 0) return 0;
    } else if (entry.type == platform::EntryType::kFile) {
      if (found != present_names.end()) files.DeleteFile(target);
      if (files.CopyFile(source, target, false, /*to_exact=*/true) != platform::Error::kOk) {
        return 0;
      }
      ++done;
      DrawBar(code);
    }
  }
  return 1;
}
