#include "app/run_events.h"

#include <vector>

#include "integrity/crc_difference.h"
#include "platform/codepage.h"
#include "platform/text.h"
#include "trip/trip_protocol.h"

const char* OutcomeName(Outcome outcome) {
  switch (outcome) {
    case Outcome::kUpgraded:
      return "upgraded";
    case Outcome::kUpgradedWithFailures:
      return "upgraded-with-failures";
    case Outcome::kRefused:
      return "refused";
    case Outcome::kNothingToInstall:
      return "nothing-to-install";
    case Outcome::kFailed:
      return "failed";
    case Outcome::kNone:
      break;
  }
  return "none";
}

int ExitStatusFor(Outcome outcome) {
  switch (outcome) {
    case Outcome::kUpgraded:
      return kExitUpgraded;
    case Outcome::kUpgradedWithFailures:
      return kExitUpgradedWithFailures;
    case Outcome::kRefused:
      return kExitRefused;
    case Outcome::kNothingToInstall:
      return kExitNothingToInstall;
    case Outcome::kFailed:
    case Outcome::kNone:
      break;
  }
  return kExitFailed;
}

std::string JoinedVersion(const VersionTable& table) {
  size_t used = table.field.size();
  while (used > 0 && table.field[used - 1].empty()) --used;
  std::string out;
  for (size_t i = 0; i < used; ++i) {
    if (i != 0) out += '|';
    out += table.field[i];
  }
  // The fields are in the unit's code page; the run log is UTF-8.
  return platform::ToUtf8(platform::FromAnsi(out));
}

const char* DecisionName(int decision) {
  switch (decision) {
    case version_decision::kNoInstalledProduct:
      return "no-installed-version";
    case version_decision::kNewer:
      return "newer";
    case version_decision::kSame:
      return "same";
    case version_decision::kOlder:
      return "older";
    case version_decision::kOtherProduct:
      return "other-product";
    default:
      return "unknown";
  }
}

const char* ActionName(VersionAction action) {
  switch (action) {
    case VersionAction::kGoOn:
      return "go-on";
    case VersionAction::kAskSame:
      return "ask-same";
    case VersionAction::kAskOlder:
      return "ask-older";
    case VersionAction::kRefuse:
      break;
  }
  return "refuse";
}

const char* ProbeName(int probe) {
  switch (probe) {
    case trip::kProbeNewer:
      return "newer";
    case trip::kProbeSame:
      return "same";
    case trip::kProbeOlder:
      return "older";
    case trip::kProbeNoBoard:
      return "no-board";
    case trip::kProbeSkipped:
      return "skipped";
    case trip::kProbeOtherModel:
      return "other-model";
    default:
      return "unknown";
  }
}

namespace {

const char* VerdictName(integrity::ManifestVerdict verdict) {
  switch (verdict) {
    case integrity::ManifestVerdict::kMatches:
      return "matches";
    case integrity::ManifestVerdict::kPackageMissing:
      return "package-manifest-missing";
    case integrity::ManifestVerdict::kPackageUnreadable:
      return "package-manifest-unreadable";
    case integrity::ManifestVerdict::kUnitEmpty:
      return "nothing-checksummed";
    case integrity::ManifestVerdict::kPackageTooLarge:
      return "package-manifest-too-large";
    case integrity::ManifestVerdict::kDiffers:
      break;
  }
  return "differs";
}

}  // namespace

void LogGateFailure(platform::RunLog& log, const integrity::GatePaths& paths,
                    const integrity::GateResult& result) {
  if (!result.failed_part) {
    log.Gate("failed", "", "", "", "the package has none of its parts");
    return;
  }
  const integrity::GatePart part = integrity::GateParts(paths)[*result.failed_part];
  // The first file that differs, as the manifests carry it; else the
  // package's manifest itself.
  std::string file = part.manifest_name;
  std::string detail;
  if (result.verdict == integrity::ManifestVerdict::kDiffers) {
    const integrity::ManifestComparison comparison =
        integrity::CompareManifests(result.unit_text, result.package_text);
    if (!comparison.files.empty()) {
      file = comparison.files.front().file;
      detail = integrity::DescribeCrcDifference(part.manifest_name, comparison.files.front());
    } else if (!comparison.faults.empty()) {
      detail = integrity::DescribeManifestFault(part.manifest_name, comparison.faults.front());
    }
  }
  // In the gate's order.
  static constexpr const char* kPartNames[] = {"boot-loader", "os-image", "apps"};
  log.Gate("failed", kPartNames[*result.failed_part], VerdictName(result.verdict), file, detail);
}
