// The application install. Not part of this build yet: a run that reaches it
// returns to the launcher with the unit as it was.

#include "app/refirm_dlg.h"
#include "platform/debug_output.h"

void CRefirmDlg::InstallApplications() {
  platform::DebugPrint("application install: not in this build\n");
  Cancel();
}
