#include "app/refirm_app.h"

#include "app/paths.h"
#include "app/refirm_dlg.h"

bool CRefirmApp::InitInstance() {
  if (instanceLock_.Acquire() == platform::InstanceLock::State::kHeldElsewhere) {
    services_.app_windows.Activate(paths::kAppName);
    services_.log.End("second-instance");
    return false;
  }
  {
    CRefirmDlg dialog(services_);
    services_.board.SendBoardCommand(BoardControl::kBracket, 1);
    dialog.DoModal();
    services_.board.SendBoardCommand(BoardControl::kBracket, 0);
    services_.log.End("cancel");
    instanceLock_.Release();
  }
  return false;
}
