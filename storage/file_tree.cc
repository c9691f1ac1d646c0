// Folder tree walks. A link is never followed: it is neither counted, copied
// nor descended into. Paths have no length limit here: a folder deeper than
// the unit's 255 characters is walked like any other.

#include <vector>

#include "app/refirm_dlg.h"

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
