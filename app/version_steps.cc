// The version manifests of the package and of the unit, and the decision
// between them.

#include "app/paths.h"
#include "app/refirm_dlg.h"
#include "integrity/version_manifest.h"

int CRefirmDlg::GetVersion() {
  std::string text;
  // A manifest that cannot be read counts as an empty one.
  platform::IgnoreError(ReadVersionManifest(services().files, paths::kPackageVersion, &text));
  sdVersion = ParseVersionManifest(text);
  platform::IgnoreError(ReadVersionManifest(services().files, paths::kNandVersion, &text));
  nandVersion = ParseVersionManifest(text);
  RemoveTagSuffixes(sdVersion);
  RemoveTagSuffixes(nandVersion);
  return PackageVersionUsable(sdVersion) ? 1 : 0;
}

int CRefirmDlg::CheckVersion() {
  return DecideVersion(sdVersion, nandVersion, &modelMatch);
}
