// The application install. Not part of this build yet: a run that reaches it
// returns to the launcher with the unit as it was.

#include "app/refirm_dlg.h"

void CRefirmDlg::InstallApplications() {
  Cancel();
}
