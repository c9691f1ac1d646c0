// The application volume: its free space, the test that the package fits,
// and its re-creation, at most once per run.

#include "app/paths.h"
#include "app/refirm_dlg.h"
#include "app/status_codes.h"
#include "storage/app_volume_space.h"

int CRefirmDlg::GetAvail() {
  return storage::FreeMiB(services().volume);
}

int CRefirmDlg::CheckNANDFlash() {
  const int available = GetAvail();
  if (available < 0 || !storage::HasRoomFor(available, appBytes)) return formatNANDFlash(1);
  return 1;
}

int CRefirmDlg::formatNANDFlash(int full) {
  if (nandFormatted == 1) return Exists(paths::kNand) ? 1 : 0;
  total = 100;
  done = 0;
  if (full == 1) DrawBar(status::kFormat);
  if (services().volume != nullptr) services().volume->Recreate(full == 1);
  done = 100;
  nandFormatted = Exists(paths::kNand) ? 1 : 0;
  return nandFormatted;
}
