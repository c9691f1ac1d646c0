#include "app/refirm_app.h"

#include <cstdio>
#include <string>

#include "app/paths.h"
#include "app/refirm_dlg.h"
#include "platform/command_line.h"

bool CRefirmApp::InitInstance() {
  std::string why;
  switch (instanceLock_.Acquire(&why)) {
    case platform::InstanceLock::State::kHeld:
      break;
    case platform::InstanceLock::State::kHeldElsewhere:
      services_.app_windows->Activate(paths::kAppName);
      fprintf(stderr, "refirm: another copy of the tool runs on this unit; this one ends\n");
      fflush(stderr);
      TellEnd(services_.log, How::kSecondInstance, Outcome::kNotRun, Reason::kNone, "", "");
      if (services_.exit_at_end) exitStatus_ = kExitOtherCopyRuns;
      return false;
    case platform::InstanceLock::State::kUnavailable:
      // Without the lock nothing keeps a second copy from running beside
      // this one on the same \Temp: this one does not run.
      fprintf(stderr, "refirm: %s; the tool does not run\n", why.c_str());
      fflush(stderr);
      services_.log->End(How::kNoLock, Outcome::kNotRun, Reason::kLock);
      printf("refirm: not run: the instance lock cannot be taken\n");
      fflush(stdout);
      exitStatus_ = platform::kExitFailure;
      return false;
  }
  {
    CRefirmDlg dialog(services_);
    services_.board->SendBoardCommand(BoardControl::kBracket, 1);
    dialog.DoModal();
    // After the reboot command the unit would be gone: no more board
    // commands, and the run log has its end.
    if (!dialog.record().ended_without_cancel()) {
      services_.board->SendBoardCommand(BoardControl::kBracket, 0);
      dialog.TellUnusedScript();
      dialog.record().TellEnd(services_.log, How::kCancel);
    }
    if (services_.exit_at_end) exitStatus_ = ExitStatusFor(dialog.record().outcome());
    instanceLock_.Release();
  }
  return false;
}
