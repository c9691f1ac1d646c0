// Folder tree counting. Not part of this build yet: no package file is found,
// so nothing is installed.

#include "app/refirm_dlg.h"

void CRefirmDlg::FindFileCount(std::u16string_view folder, uint32_t* bytes) {
  (void)folder;
  (void)bytes;
}
