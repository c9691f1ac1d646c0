// The version manifests of the package and of the unit, and the decision
// between them.

#include <memory>

#include "app/paths.h"
#include "app/refirm_dlg.h"
#include "integrity/version_manifest.h"

namespace {

// The first 100 bytes of a manifest; empty when it cannot be opened.
std::string ReadManifest(platform::FileSystem& files, std::u16string_view path) {
  std::unique_ptr<platform::File> file;
  if (files.Open(path, platform::OpenMode::kRead, &file) != platform::Error::kOk) return {};
  std::string text(kVersionManifestBytes, '\0');
  size_t got = 0, total = 0;
  while (total < text.size() &&
         file->Read(text.data() + total, text.size() - total, &got) == platform::Error::kOk &&
         got > 0) {
    total += got;
  }
  text.resize(total);
  return text;
}

}  // namespace

int CRefirmDlg::GetVersion() {
  sdVersion = ParseVersionManifest(ReadManifest(services().files, paths::kPackageVersion));
  nandVersion = ParseVersionManifest(ReadManifest(services().files, paths::kNandVersion));
  RemoveTagSuffixes(sdVersion);
  RemoveTagSuffixes(nandVersion);
  return PackageVersionUsable(sdVersion) ? 1 : 0;
}

int CRefirmDlg::CheckVersion() {
  return DecideVersion(sdVersion, nandVersion, &modelMatch);
}
