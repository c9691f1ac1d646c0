// The version manifests of the package and of the unit, and the decision
// between them.

#include "app/paths.h"
#include "app/refirm_dlg.h"
#include "integrity/crc_gate.h"
#include "integrity/sha256.h"
#include "integrity/version_manifest.h"

bool CRefirmDlg::ReadPackageVersion(std::string* text) {
  return integrity::ReadManifest(services().files, paths::kPackageVersion, text) ==
         integrity::ManifestRead::kRead;
}

int CRefirmDlg::GetVersion() {
  // Read once, whole: the decision, the gate's digest and the installed
  // record all come from these bytes. A manifest that cannot be read counts
  // as an empty one.
  if (!ReadPackageVersion(&sdVersionText)) {
    sdVersionText.clear();
  } else if (keysRequired) {
    integrity::Sha256 sha;
    sha.Add(sdVersionText.data(), sdVersionText.size());
    readDigests[paths::kPackageVersion] = sha.Finish();
  }
  sdVersion = ParseVersionManifest(sdVersionText);
  std::string text;
  platform::IgnoreError(ReadVersionManifest(services().files, paths::kNandVersion, &text));
  nandVersion = ParseVersionManifest(text);
  RemoveTagSuffixes(sdVersion);
  RemoveTagSuffixes(nandVersion);
  // The unit records only a line it took, whose first five fields are
  // filled: anything else there is damage, not another product.
  installedVersionDamaged =
      Exists(paths::kNandVersion) && !PackageVersionUsable(nandVersion) ? 1 : 0;
  return PackageVersionUsable(sdVersion) ? 1 : 0;
}

int CRefirmDlg::CheckVersion() {
  // A damaged record is decided as a missing one.
  return DecideVersion(sdVersion, installedVersionDamaged == 1 ? VersionTable{} : nandVersion,
                       &modelMatch);
}
