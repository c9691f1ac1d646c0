// The read-back of an install: every application the package's manifest
// lists is read from the unit's medium and checked against its CRC-32
// before the version manifest may name it as installed.

#include <cstdio>
#include <string>
#include <vector>

#include "app/paths.h"
#include "app/refirm_dlg.h"
#include "app/status_codes.h"
#include "integrity/crc_gate.h"
#include "integrity/installed_check.h"

namespace {

constexpr integrity::InstallLayout kLayout{paths::kPackageApps, paths::kPackageKivelstone,
                                           paths::kNandApps, paths::kNandKivelstone};

}  // namespace

int CRefirmDlg::VerifyInstalledFiles() {
  platform::RunLog& log = services().log;
  // The gate's own manifest holds what the unit read from the card. Without
  // the gate, the package's manifest is all there is, and nobody has held it
  // against the package: where it is out of date, the package's own file
  // decides, so that a stale line never fails every start to come.
  const bool gate_skipped = Exists(paths::kNoCrcMarker);
  const std::u16string_view manifest = gate_skipped ? paths::kPackageCrcApp : paths::kDeviceCrcApp;
  std::string text;
  switch (integrity::ReadManifest(services().files, manifest, &text)) {
    case integrity::ManifestRead::kRead:
      break;
    case integrity::ManifestRead::kMissing:
      log.Verify("skipped", manifest, 0, 0, "", "no application manifest");
      return 1;
    case integrity::ManifestRead::kUnreadable:
      log.Verify("bad-manifest", manifest, 0, 0, "", "the manifest cannot be read");
      return 0;
    case integrity::ManifestRead::kTooLarge:
      log.Verify("bad-manifest", manifest, 0, 0, "", "the manifest is too large");
      return 0;
  }
  std::vector<integrity::ListedFile> listed;
  size_t bad_line = 0;
  if (!integrity::ParseAppManifest(text, kLayout, &listed, &bad_line)) {
    log.Verify("bad-manifest", manifest, 0, 0, "",
               "line " + std::to_string(bad_line) + " is no line of an application manifest");
    return 0;
  }

  done = 0;
  total = static_cast<uint32_t>(listed.size());
  DrawBar(status::kVerify);
  const integrity::InstallCheck check =
      integrity::CheckInstalledFiles(services().files, kLayout, listed, gate_skipped, [this] {
        ++done;
        DrawBar(status::kVerify);
      });
  if (check.fault == integrity::InstallFault::kNone) {
    installVerified = done;
    log.Verify("ok", manifest, done, total, "",
               check.stale == 0 ? ""
                                : std::to_string(check.stale) +
                                      " listed files differ from the package, which settled them");
    return 1;
  }
  std::string reason;
  if (check.fault == integrity::InstallFault::kMismatch) {
    char crcs[64];
    snprintf(crcs, sizeof crcs, "read 0x%08X, listed 0x%08X", check.found, check.listed);
    reason = crcs;
  }
  log.Verify(integrity::InstallFaultName(check.fault), manifest, done, total, check.file, reason);
  return 0;
}
