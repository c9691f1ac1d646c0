// The application volume: its free space, the test that the package fits,
// and its re-creation, at most once per run.

#include "app/paths.h"
#include "app/refirm_dlg.h"

namespace {

constexpr uint64_t kMiB = 1u << 20;

}  // namespace

int CRefirmDlg::GetAvail() {
  uint64_t free_bytes = 0;
  if (services().volume == nullptr || !services().volume->FreeBytes(&free_bytes)) return -1;
  return static_cast<int>(free_bytes / kMiB);
}

int CRefirmDlg::CheckNANDFlash() {
  const int available = GetAvail();
  if (available < 0) return formatNANDFlash(1);
  const int needed = static_cast<int>(appBytes >> 20);
  if (available < needed + 1) return formatNANDFlash(1);
  return 1;
}

int CRefirmDlg::formatNANDFlash(int full) {
  if (nandFormatted == 1) return Exists(paths::kNand) ? 1 : 0;
  total = 100;
  done = 0;
  if (full == 1) DrawBar(110);
  if (services().volume != nullptr) services().volume->Recreate(full == 1);
  done = 100;
  nandFormatted = Exists(paths::kNand) ? 1 : 0;
  return nandFormatted;
}
