// The version manifests of the package and of the unit, and the decision
// between them.

#include "app/paths.h"
#include "app/refirm_dlg.h"
#include "integrity/crc_gate.h"
#include "integrity/sha256.h"
#include "integrity/version_manifest.h"

namespace {

// Reads a version manifest whole into `*text`; one that is there but
// cannot be used is empty, as a missing one, and the run log says why.
bool ReadVersion(Services& services, std::u16string_view path, std::string* text) {
  platform::Error error = platform::Error::kOk;
  switch (ReadVersionManifest(services.files, path, text, &error)) {
    case integrity::ManifestRead::kRead:
      return true;
    case integrity::ManifestRead::kMissing:
      break;
    case integrity::ManifestRead::kUnreadable:
      services.log->VersionUnreadable(path, VersionFault::kUnreadable, platform::ErrorName(error));
      break;
    case integrity::ManifestRead::kTooLarge:
      services.log->VersionUnreadable(path, VersionFault::kTooLarge, "");
      break;
  }
  return false;
}

}  // namespace

bool CRefirmDlg::ReadPackageVersion(std::string* text) {
  return ReadVersion(services(), paths::kPackageVersion, text);
}

int CRefirmDlg::GetVersion() {
  // Read once, whole: the decision and the gate's digest come from these
  // bytes, and the ones the decision uses are recorded as the installed
  // version.
  std::string text;
  if (ReadPackageVersion(&text) && keysRequired) {
    integrity::Sha256 sha;
    sha.Add(text.data(), text.size());
    readDigests[paths::kPackageVersion] = sha.Finish();
  }
  sdVersionText = UsedVersionBytes(text);
  sdVersion = ParseVersionManifest(sdVersionText);
  ReadVersion(services(), paths::kNandVersion, &text);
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
