// Version manifests and the version decision. The manifest reader is not part
// of this build yet: without it no package can be checked, so the package
// counts as carrying no usable version information and the run refuses it.

#include "app/refirm_dlg.h"
#include "platform/debug_output.h"

int CRefirmDlg::GetVersion() {
  platform::DebugPrint("version manifests: no reader in this build\n");
  return 0;
}

int CRefirmDlg::CheckVersion() {
  modelMatch = 0;
  return 2;
}
