// The read-back of an install: every installed application, at every level,
// is read from the unit's medium and held against what vouches for it before
// the version manifest may name it as installed. On a unit that trusts a key
// that is the package's signed listing; otherwise the application manifest
// for the files it lists and the package's own copy for every other file.

#include <string>
#include <vector>

#include "app/paths.h"
#include "app/refirm_dlg.h"
#include "app/status_codes.h"
#include "integrity/crc_gate.h"
#include "integrity/installed_check.h"
#include "platform/text.h"

namespace {

constexpr integrity::InstallLayout kLayout{paths::kPackageApps, paths::kPackageKivelstone,
                                           paths::kNandApps, paths::kNandKivelstone};

// The unit's own files in \NAND_FLASH\App, kept across the re-creation of the
// volume: no package file, unless the package brings one of the name.
constexpr std::u16string_view kOwnFiles[] = {paths::kGcCacheName, paths::kScCacheName};

VerifyResult VerifyResultFor(integrity::InstallFault fault) {
  switch (fault) {
    case integrity::InstallFault::kNone:
      return VerifyResult::kOk;
    case integrity::InstallFault::kMissing:
      return VerifyResult::kMissing;
    case integrity::InstallFault::kUnreadable:
      return VerifyResult::kUnreadable;
    case integrity::InstallFault::kMismatch:
      return VerifyResult::kMismatch;
    case integrity::InstallFault::kUnlisted:
      break;
  }
  return VerifyResult::kUnlisted;
}

// Reads and parses the application manifest at `path` into `*listed`;
// `*missing` without one. False, with why in `*reason`, when it is there but
// cannot be used.
bool ReadAppManifest(platform::FileSystem& files, std::u16string_view path,
                     std::vector<integrity::ListedFile>* listed, bool* missing,
                     std::string* reason) {
  std::string text;
  *missing = false;
  switch (integrity::ReadManifest(files, path, &text)) {
    case integrity::ManifestRead::kRead:
      break;
    case integrity::ManifestRead::kMissing:
      *missing = true;
      return true;
    case integrity::ManifestRead::kUnreadable:
      *reason = "the manifest cannot be read";
      return false;
    case integrity::ManifestRead::kTooLarge:
      *reason = "the manifest is too large";
      return false;
  }
  size_t bad_line = 0;
  if (!integrity::ParseAppManifest(text, kLayout, listed, &bad_line)) {
    *reason = "line " + std::to_string(bad_line) + " is no line of an application manifest";
    return false;
  }
  return true;
}

}  // namespace

bool CRefirmDlg::InstallVouching(integrity::CopyVouching* vouching) {
  if (signedListing != nullptr) {
    *vouching = integrity::CopyVouching::Signed(
        *signedListing, integrity::ListedPath(paths::kPackage, paths::kPackageApps));
    return true;
  }
  *vouching = integrity::CopyVouching();
  // Without the gate nobody has held the package's manifest against the
  // package, and the read-back lets the package settle a stale line: the
  // copy holds nothing against it either.
  if (MarkerCounts(paths::kNoCrcMarker)) return true;
  // The gate's own manifest: what the unit read from the card. Without one
  // no application folder was checked, and the read-back holds every file.
  std::vector<integrity::ListedFile> listed;
  bool missing = false;
  std::string reason;
  if (!ReadAppManifest(services().files, paths::kDeviceCrcApp, &listed, &missing, &reason)) {
    return false;
  }
  if (!missing) *vouching = integrity::CopyVouching::ByManifest(kLayout, listed);
  return true;
}

int CRefirmDlg::VerifyInstalledFiles(std::string* cause) {
  RunLog& log = services().log;
  integrity::ReadBackProgress progress;
  progress.start = [this](size_t files) {
    done = 0;
    total = static_cast<uint32_t>(files);
    DrawBar(status::kVerify);
  };
  progress.checked = [this] {
    ++done;
    DrawBar(status::kVerify);
  };
  const auto told = [&](std::u16string_view manifest, const integrity::InstallCheck& check,
                        const std::string& reason) {
    if (check.fault == integrity::InstallFault::kNone) {
      installVerified_ = static_cast<uint32_t>(check.verified);
      log.Verify(VerifyResult::kOk, manifest, installVerified_, total, "", reason);
      return 1;
    }
    const VerifyResult result = VerifyResultFor(check.fault);
    log.Verify(result, manifest, static_cast<uint32_t>(check.verified), total, check.file, reason);
    *cause = std::string("read back ") + platform::WordOf(kVerifyResultWords, result) + ": " +
             check.file;
    return 0;
  };

  if (signedListing != nullptr) {
    const integrity::InstallCheck check = integrity::CheckSignedInstall(
        services().files, paths::kNandApps, *signedListing,
        integrity::ListedPath(paths::kPackage, paths::kPackageApps), kOwnFiles, progress);
    std::string reason = check.detail;
    // What failed is gone, so that the next start's launcher runs nothing
    // the listing does not vouch for.
    if (check.removed + check.kept != 0) {
      if (!reason.empty()) reason += "; ";
      reason += "deleted " + std::to_string(check.removed) + " of " +
                std::to_string(check.removed + check.kept) +
                " installed files that are unlisted, unreadable or not as listed";
    }
    return told(paths::kPackageManifest, check, reason);
  }

  // The gate's own manifest holds what the unit read from the card. Without
  // the gate, the package's manifest is all there is, and nobody has held it
  // against the package: where it is out of date, the package's own file
  // decides, so that a stale line never fails every start to come. Without
  // either, every file is held against the package's copy.
  const bool gate_skipped = MarkerCounts(paths::kNoCrcMarker);
  std::u16string_view manifest = gate_skipped ? paths::kPackageCrcApp : paths::kDeviceCrcApp;
  std::vector<integrity::ListedFile> listed;
  bool missing = false;
  std::string bad;
  if (!ReadAppManifest(services().files, manifest, &listed, &missing, &bad)) {
    log.Verify(VerifyResult::kBadManifest, manifest, 0, 0, "", bad);
    *cause = "cannot use " + platform::ToUtf8(manifest) + ": " + bad;
    return 0;
  }
  if (missing) manifest = paths::kPackageApps;  // what every file is then held against

  const integrity::InstallCheck check = integrity::CheckInstalledFiles(
      services().files, kLayout, listed, gate_skipped, kOwnFiles, progress);
  std::string reason = check.detail;
  if (check.fault == integrity::InstallFault::kNone && check.stale != 0) {
    reason =
        std::to_string(check.stale) + " listed files differ from the package, which settled them";
  } else if (check.fault == integrity::InstallFault::kNone && manifest == paths::kPackageApps) {
    reason = "no application manifest: every file held against the package's copy";
  }
  return told(manifest, check, reason);
}
