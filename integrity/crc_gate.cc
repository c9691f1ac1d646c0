// The CRC gate. Checksumming is not part of this build yet, and a package
// that cannot be verified does not pass.

#include "app/refirm_dlg.h"
#include "platform/debug_output.h"

int CRefirmDlg::CRCCheck() {
  platform::DebugPrint("CRC gate: no checksums in this build\n");
  return 0;
}
