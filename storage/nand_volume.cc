// The NAND application volume. Its free space cannot be read in this build
// yet, and it is never re-created.

#include "app/refirm_dlg.h"
#include "platform/debug_output.h"

int CRefirmDlg::GetAvail() {
  return -1;
}

int CRefirmDlg::formatNANDFlash(int show_status) {
  platform::DebugPrint("volume: no re-creation in this build (status %d)\n", show_status);
  return 0;
}
