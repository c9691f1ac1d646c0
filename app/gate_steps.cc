// The CRC gate as the upgrade meets it: the unit's manifests are made under
// \Temp with progress, then compared whole with the package's.

#include <cstdio>

#include "app/messages.h"
#include "app/paths.h"
#include "app/refirm_dlg.h"
#include "app/status_codes.h"
#include "integrity/crc_gate.h"

void CRefirmDlg::MakeCRC() {
  done = 0;
  total = 0;
  FindFileCount(paths::kPackageApps, nullptr);
  if (Exists(paths::kOsImage)) ++total;
  if (Exists(paths::kBootImage)) ++total;
  DrawBar(status::kCrcCheck);
  const bool made = integrity::WriteUnitManifests(services().files, paths::kGatePaths, [this] {
    ++done;
    DrawBar(status::kCrcCheck);
  });
  if (!made) msgBox.DoModal(messages::kCrcManifestFailed, 0, 1500, 0);
}

int CRefirmDlg::CRCCheck() {
  if (Exists(paths::kNoCrcMarker)) return 1;
  MakeCRC();
  const integrity::GateResult result =
      integrity::CompareUnitManifests(services().files, paths::kGatePaths);
  if (result.passed) return 1;
  // The application manifests are printed for the people at the bench.
  if (result.failed_part && integrity::GateParts(paths::kGatePaths)[*result.failed_part].apps &&
      result.verdict == integrity::ManifestVerdict::kDiffers && !result.package_text.empty()) {
    printf("SRC %s\r\n\r\n\r\n", result.package_text.c_str());
    printf("TAR %s", result.unit_text.c_str());
    fflush(stdout);
  }
  return 0;
}
