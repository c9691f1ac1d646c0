// A signed package as the upgrade uses it. On a unit that trusts a key the
// signature of the package's manifest is checked before any other file of
// the package is read; from then on every file the run uses is held against
// the signed listing from the very bytes it uses, never from an earlier read
// of the card, and a marker counts only when the listing names it.

#include <memory>
#include <string>
#include <vector>

#include "app/messages.h"
#include "app/paths.h"
#include "app/refirm_dlg.h"
#include "integrity/crc_gate.h"
#include "integrity/crc_manifest.h"
#include "integrity/package_keys.h"
#include "integrity/package_signature.h"
#include "integrity/signed_listing.h"
#include "integrity/signed_manifest.h"
#include "integrity/staged_file.h"
#include "platform/codepage.h"

namespace {

// The markers, each a file name directly in the package.
constexpr const char16_t* kMarkers[] = {paths::kKeepMarker, paths::kNoCrcMarker,
                                        paths::kNoTripMarker, paths::kForceMarker};

// The record's text: a line per file in the signed manifest's format.
std::string RecordText(const integrity::SignedListing& listing,
                       std::span<const char16_t* const> files) {
  std::string text;
  for (const char16_t* file : files) {
    if (file == nullptr) continue;
    const integrity::SignedEntry* entry =
        listing.FindEntry(integrity::ListedPath(paths::kPackage, file));
    if (entry != nullptr) text += integrity::HexDigest(entry->digest) + "  " + entry->path + "\n";
  }
  return text;
}

}  // namespace

RunEnd CRefirmDlg::CheckSignature() {
  const integrity::TrustedKeys keys =
      integrity::LoadTrustedKeys(services().files, paths::kPackageKeys);
  keysRequired = keys.required;
  if (!keysRequired) return {};
  auto listing = std::make_unique<integrity::SignedListing>();
  const integrity::SignatureVerdict verdict =
      integrity::CheckManifestSignature(services().files, paths::kSignedPaths, keys, listing.get());
  if (!verdict.passed()) {
    std::string cause = LogSignatureFailure(services().log, verdict);
    services().log->Gate(GateResult::kFailed, "signature", GateVerdict::kNone, "", "");
    return {RunEnd::kCancel,  Outcome::kRefused,    Reason::kSignature,
            std::move(cause), messages::kCrcFailed, 1500};
  }
  signedListing = std::move(listing);
  for (const char16_t* marker : kMarkers) {
    if (Exists(marker) && !MarkerCounts(marker)) {
      services().log->MarkerIgnored(integrity::ListedPath(paths::kPackage, marker));
    }
  }
  return {};
}

bool CRefirmDlg::MarkerCounts(std::u16string_view marker) {
  if (!keysRequired) return Exists(marker);
  // Listed means present and as signed: the gate refuses a package whose
  // listed files are not on the card as listed.
  return signedListing != nullptr &&
         signedListing->Find(integrity::ListedPath(paths::kPackage, marker)) != nullptr;
}

bool CRefirmDlg::GateChecked(const char16_t* card, uint32_t crc) {
  // The gate's own manifests, as it made them from the card: the image's
  // line, or the application manifest's line of a file directly in App.
  const std::u16string_view path = card;
  const std::u16string_view apps = paths::kPackageApps;
  for (const integrity::GatePart& part : integrity::GateParts(paths::kGatePaths)) {
    const bool in_apps = part.apps && path.starts_with(apps) && path.size() > apps.size() &&
                         path.find(u'\\', apps.size() + 1) == std::u16string_view::npos;
    if (!in_apps && path != part.source) continue;
    std::string text;
    if (integrity::ReadManifest(services().files, part.unit_manifest, &text) !=
        integrity::ManifestRead::kRead) {
      return false;
    }
    const std::string line = in_apps ? ManifestLine(crc, ManifestPath(platform::ToAnsi(apps) + "\\",
                                                                      path.substr(apps.size() + 1)))
                                     : ManifestLine(crc, platform::ToAnsi(path));
    // Whole lines only: each ends in CR, the first starts the text.
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) {
      if (at == 0 || text[at - 1] == '\r') return true;
    }
    return false;
  }
  return false;
}

CRefirmDlg::UsedFile CRefirmDlg::UsedCopy(const char16_t* card, const char16_t* staged) {
  integrity::Sha256Digest digest{};
  uint64_t size = 0;
  uint32_t crc = 0;
  switch (integrity::StageFile(services().files, card, staged, keysRequired ? &digest : nullptr,
                               &size, &crc)) {
    case integrity::Staged::kOk:
      break;
    case integrity::Staged::kMissing:
      return {nullptr, StageFault::kMissing};
    case integrity::Staged::kUnreadable:
      return {nullptr, StageFault::kUnreadable};
    case integrity::Staged::kNotWritten:
      return {nullptr, StageFault::kNotStaged};
  }
  if (!keysRequired) {
    // What the gate checked is what is used: the copy holds the bytes whose
    // checksum the gate made (unless the gate was switched off).
    if (!MarkerCounts(paths::kNoCrcMarker) && !GateChecked(card, crc)) {
      platform::IgnoreError(services().files->DeleteFile(staged));
      return {nullptr, StageFault::kChanged};
    }
    return {staged};
  }
  const integrity::Sha256Digest* listed =
      signedListing->Find(integrity::ListedPath(paths::kPackage, card));
  if (listed == nullptr || *listed != digest) {
    platform::IgnoreError(services().files->DeleteFile(staged));
    return {nullptr, StageFault::kChanged};
  }
  return {staged};
}

bool CRefirmDlg::RecordTaken(const char16_t* record, std::span<const char16_t* const> files) {
  if (!keysRequired) return true;
  return ReplaceWithBytes(record, RecordText(*signedListing, files));
}

integrity::SignedListing CRefirmDlg::LoadTaken() {
  std::vector<integrity::SignedEntry> taken;
  for (const char16_t* record : {paths::kTakenByBootStep, paths::kTakenByOsStep}) {
    std::string text;
    std::vector<integrity::SignedEntry> entries;
    integrity::SignedManifestError error;
    // A record that cannot be used accepts nothing: the package must then
    // be complete on the card.
    if (integrity::ReadManifest(services().files, record, &text) ==
            integrity::ManifestRead::kRead &&
        integrity::ParseSignedManifest(text, &entries, &error)) {
      taken.insert(taken.end(), entries.begin(), entries.end());
    }
  }
  integrity::SignedListing listing;
  std::string clash;
  if (!integrity::SignedListing::Make(std::move(taken), "", &listing, &clash)) return {};
  return listing;
}
