// The TRIP board. The serial link is not part of this build yet: the board
// counts as skipped, and its firmware is never sent.

#include "app/refirm_dlg.h"

int CRefirmDlg::CheckTripVersion() {
  return -3;
}

void CRefirmDlg::CloseTripPort() {}

void CRefirmDlg::RunTripStep() {}
