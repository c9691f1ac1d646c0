#include "app/refirm_app.h"

#include <cstdio>

#include "app/paths.h"
#include "app/refirm_dlg.h"

bool CRefirmApp::InitInstance() {
  if (instanceLock_.Acquire() == platform::InstanceLock::State::kHeldElsewhere) {
    services_.app_windows.Activate(paths::kAppName);
    fprintf(stderr, "refirm: another copy of the tool runs on this unit; this one ends\n");
    fflush(stderr);
    TellEnd(services_.log, "second-instance", "not-run", "", "");
    if (services_.exit_at_end) exitStatus_ = kExitOtherCopyRuns;
    return false;
  }
  {
    CRefirmDlg dialog(services_);
    services_.board.SendBoardCommand(BoardControl::kBracket, 1);
    dialog.DoModal();
    // After the reboot command the unit would be gone: no more board
    // commands, and the run log has its end.
    if (!dialog.record().ended_without_cancel()) {
      services_.board.SendBoardCommand(BoardControl::kBracket, 0);
      dialog.TellUnusedScript();
      dialog.record().TellEnd(services_.log, "cancel");
    }
    if (services_.exit_at_end) exitStatus_ = ExitStatusFor(dialog.record().outcome());
    instanceLock_.Release();
  }
  return false;
}
