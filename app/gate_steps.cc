// The CRC gate as the upgrade meets it: the unit's manifests are made under
// \Temp with progress, then compared whole with the package's. When the unit
// trusts a key, the package's files are held against its signed listing
// too, from the same reads.

#include <array>
#include <cstdio>
#include <string>

#include "app/messages.h"
#include "app/paths.h"
#include "app/refirm_dlg.h"
#include "app/run_events.h"
#include "app/status_codes.h"
#include "integrity/crc_difference.h"
#include "integrity/crc_gate.h"
#include "integrity/package_signature.h"
#include "integrity/unit_names.h"

namespace {

// True when a trusted key signed the package and the manifest holds; the
// run log gets the verdict either way, and `*cause` the first problem.
bool SignaturePasses(Services& services, const integrity::SignedListing& listing,
                     const integrity::FileDigests& digests, const integrity::SignedListing& taken,
                     std::string* cause) {
  const integrity::SignatureVerdict verdict =
      integrity::JudgePackageFiles(services.files, paths::kSignedPaths, listing, digests, taken);
  if (verdict.passed()) {
    services.log->Signature(integrity::SignatureFault::kNone, verdict.key, "", "");
    return true;
  }
  *cause = LogSignatureFailure(services.log, verdict);
  return false;
}

// The differences told of one manifest, its faults as a whole among them:
// a card's manifest may differ in every line, and the run log and the bench
// get the first ones and a count of the rest (refirm-pack verify lists far
// more).
constexpr size_t kMaxDifferencesTold = 100;

// Every difference of every part that fails, for the people at the bench:
// on standard error in the package tool's words, and in the run log. Only
// told, after the gate has judged: the verdict is the gate's own. A part
// with a file the unit could not read is told by that file alone: its
// manifest lacks the file's line only because no checksum was made.
void TellDifferences(Services& services, const integrity::UnreadableFiles& unreadable) {
  const std::array<integrity::GatePart, 3> parts = integrity::GateParts(paths::kGatePaths);
  for (size_t i = 0; i < parts.size(); ++i) {
    const integrity::GatePart& part = parts[i];
    if (!services.files->Exists(part.source)) continue;
    if (!unreadable[i].path.empty()) {
      fprintf(stderr, "%s: %s\n", part.manifest_name, DescribeUnreadable(unreadable[i]).c_str());
      continue;
    }
    std::string package, unit;
    const integrity::ManifestRead read =
        integrity::ReadManifest(services.files, part.package_manifest, &package);
    if (read != integrity::ManifestRead::kRead) package.clear();
    if (integrity::ReadManifest(services.files, part.unit_manifest, &unit) !=
        integrity::ManifestRead::kRead) {
      unit.clear();
    }
    if (integrity::JudgeManifest(read, package, unit) == integrity::ManifestVerdict::kMatches) {
      continue;
    }
    // Refused unread: none of its lines is compared.
    if (read == integrity::ManifestRead::kTooLarge) {
      fprintf(stderr, "%s: too large (more than %zu bytes); the unit refuses it\n",
              part.manifest_name, integrity::kMaxManifestBytes);
      services.log->CrcDifference(part.name, part.manifest_name,
                                  integrity::ManifestFault::kTooLarge);
      continue;
    }
    integrity::ManifestComparison comparison =
        integrity::CompareManifests(unit, package, kMaxDifferencesTold);
    // Equal texts fail only when empty: the unit refuses an empty manifest.
    if (comparison.same()) comparison.faults.push_back(integrity::ManifestFault::kUnitEmpty);
    comparison.ListAtMost(kMaxDifferencesTold - comparison.faults.size());
    fprintf(stderr, "%s: differs\n", part.manifest_name);
    for (const integrity::CrcDifference& file : comparison.files) {
      fprintf(stderr, "  %s\n", integrity::DescribeCrcDifference(part.manifest_name, file).c_str());
      services.log->CrcDifference(part.name, part.manifest_name, file);
    }
    if (const size_t left_out = comparison.LeftOut(); left_out != 0) {
      fprintf(stderr, "  and %zu more differences, not listed here\n", left_out);
      services.log->CrcDifferencesLeftOut(part.name, part.manifest_name, left_out);
    }
    for (const integrity::ManifestFault fault : comparison.faults) {
      fprintf(stderr, "  %s\n",
              integrity::DescribeManifestFault(part.manifest_name, fault).c_str());
      services.log->CrcDifference(part.name, part.manifest_name, fault);
    }
  }
  fflush(stderr);
}

}  // namespace

void CRefirmDlg::MakeCRC(const AppsHeld& apps, integrity::FileDigests* digests,
                         integrity::UnreadableFiles* unreadable) {
  done = 0;
  total = apps.files;
  if (Exists(paths::kOsImage)) ++total;
  if (Exists(paths::kBootImage)) ++total;
  DrawBar(status::kCrcCheck);
  const bool made = integrity::WriteUnitManifests(
      services().files, paths::kGatePaths,
      [this] {
        ++done;
        DrawBar(status::kCrcCheck);
      },
      digests, unreadable);
  if (!made) msgBox.DoModal(messages::kCrcManifestFailed, 0, 1500, 0);
}

int CRefirmDlg::CRCCheck(const AppsHeld& apps) {
  // Two names that would be one file on the unit: the install could never
  // be checked, whatever the manifests say.
  std::string first, second;
  if (integrity::FindCollidingNames(services().files, paths::kPackageApps, &first, &second)) {
    const std::string reason = "App/" + second + " is one name to the unit with App/" + first;
    services().log->Gate(GateResult::kFailed, "names", GateVerdict::kCollision, "App/" + second,
                         reason);
    fprintf(stderr, "%s\n", reason.c_str());
    fflush(stderr);
    record_.set_gate_fault(Reason::kNames, reason);
    return 0;
  }
  // The no-check marker skips the CRC comparison, never the signature.
  const bool compare = !MarkerCounts(paths::kNoCrcMarker);
  integrity::FileDigests digests = readDigests;
  integrity::UnreadableFiles unreadable;
  if (compare) MakeCRC(apps, keysRequired ? &digests : nullptr, &unreadable);
  std::string cause;
  if (keysRequired && !SignaturePasses(services(), *signedListing, digests, LoadTaken(), &cause)) {
    record_.set_gate_fault(Reason::kSignature, std::move(cause));
    services().log->Gate(GateResult::kFailed, "signature", GateVerdict::kNone, "", "");
    return 0;
  }
  if (!compare) {
    services().log->Gate(GateResult::kSkipped, "", GateVerdict::kNone, "", "");
    return 1;
  }
  {
    const integrity::GateResult result =
        integrity::CompareUnitManifests(services().files, paths::kGatePaths, unreadable);
    if (result.passed) {
      services().log->Gate(GateResult::kPassed, "", GateVerdict::kNone, "", "");
      return 1;
    }
    record_.set_gate_fault(Reason::kCrc, LogGateFailure(services().log, paths::kGatePaths, result));
    // The application manifests are printed for the people at the bench.
    if (result.failed_part && integrity::GateParts(paths::kGatePaths)[*result.failed_part].apps &&
        result.verdict == integrity::ManifestVerdict::kDiffers && !result.package_text.empty()) {
      printf("SRC %s\r\n\r\n\r\n", result.package_text.c_str());
      // The manifest's lines end in CR alone: a line end keeps the
      // terminal's next line apart.
      printf("TAR %s\n", result.unit_text.c_str());
      fflush(stdout);
    }
  }  // the texts are let go before the differences are read again
  TellDifferences(services(), unreadable);
  return 0;
}
