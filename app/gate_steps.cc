// The CRC gate as the upgrade meets it: the unit's manifests are made under
// \Temp with progress, then compared whole with the package's. When the unit
// trusts a key, the package's signature is checked too, from the same reads.

#include <cstdio>

#include "app/messages.h"
#include "app/paths.h"
#include "app/refirm_dlg.h"
#include "app/run_events.h"
#include "app/status_codes.h"
#include "integrity/crc_gate.h"
#include "integrity/package_keys.h"
#include "integrity/package_signature.h"

namespace {

// True when a trusted key signed the package and the manifest holds; the
// run log gets the verdict either way.
bool SignaturePasses(Services& services, const integrity::TrustedKeys& keys,
                     const integrity::FileDigests& digests) {
  const integrity::SignatureVerdict verdict =
      integrity::JudgePackageSignature(services.files, paths::kSignedPaths, keys, digests);
  if (verdict.passed()) {
    services.log.Signature("ok", verdict.key, "", "");
    return true;
  }
  const integrity::SignatureProblem& first = verdict.problems.front();
  // The key, when one verified the signature, tells the bench that the
  // manifest is genuine and a file is not.
  services.log.Signature(integrity::SignatureFaultName(first.fault), verdict.key, first.reason,
                         first.file);
  return false;
}

}  // namespace

void CRefirmDlg::MakeCRC(integrity::FileDigests* digests) {
  done = 0;
  total = 0;
  FindFileCount(paths::kPackageApps, nullptr);
  if (Exists(paths::kOsImage)) ++total;
  if (Exists(paths::kBootImage)) ++total;
  DrawBar(status::kCrcCheck);
  const bool made = integrity::WriteUnitManifests(
      services().files, paths::kGatePaths,
      [this] {
        ++done;
        DrawBar(status::kCrcCheck);
      },
      digests);
  if (!made) msgBox.DoModal(messages::kCrcManifestFailed, 0, 1500, 0);
}

int CRefirmDlg::CRCCheck() {
  // The no-check marker skips the CRC comparison, never the signature.
  const bool compare = !Exists(paths::kNoCrcMarker);
  const integrity::TrustedKeys keys =
      integrity::LoadTrustedKeys(services().files, paths::kPackageKeys);
  integrity::FileDigests digests;
  if (compare) MakeCRC(keys.required ? &digests : nullptr);
  if (keys.required && !SignaturePasses(services(), keys, digests)) {
    gateFault = "signature";
    services().log.Gate("failed", "signature", "", "", "");
    return 0;
  }
  if (!compare) {
    services().log.Gate("skipped", "", "", "", "");
    return 1;
  }
  const integrity::GateResult result =
      integrity::CompareUnitManifests(services().files, paths::kGatePaths);
  if (result.passed) {
    services().log.Gate("passed", "", "", "", "");
    return 1;
  }
  LogGateFailure(services().log, paths::kGatePaths, result);
  // The application manifests are printed for the people at the bench.
  if (result.failed_part && integrity::GateParts(paths::kGatePaths)[*result.failed_part].apps &&
      result.verdict == integrity::ManifestVerdict::kDiffers && !result.package_text.empty()) {
    printf("SRC %s\r\n\r\n\r\n", result.package_text.c_str());
    printf("TAR %s", result.unit_text.c_str());
    fflush(stdout);
  }
  return 0;
}
