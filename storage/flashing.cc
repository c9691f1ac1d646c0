// Boot-loader and OS flashing. The flashing libraries are not loaded in this
// build yet: neither image is written and `flashed` stays as it is.

#include "app/refirm_dlg.h"

void CRefirmDlg::Update_NOR() {}

void CRefirmDlg::Update_OS() {}
