#include "app/run_events.h"

#include <vector>

#include "integrity/crc_manifest.h"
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
  return out;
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

std::vector<std::string_view> ManifestLines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = text.size();
    if (end > start) lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// The path of the first line that the two manifests do not share at the
// same place, as UTF-8; a line is "0x", eight hex digits and the path.
std::string FirstDifferingFile(std::string_view unit, std::string_view package) {
  const std::vector<std::string_view> mine = ManifestLines(unit);
  const std::vector<std::string_view> theirs = ManifestLines(package);
  for (size_t i = 0; i < mine.size() || i < theirs.size(); ++i) {
    if (i < mine.size() && i < theirs.size() && mine[i] == theirs[i]) continue;
    const std::string_view line = i < mine.size() ? mine[i] : theirs[i];
    constexpr size_t kCrcChars = 10;
    return line.size() > kCrcChars ? platform::ToUtf8(platform::FromAnsi(line.substr(kCrcChars)))
                                   : std::string();
  }
  return {};
}

}  // namespace

void LogGateFailure(platform::RunLog& log, const integrity::GatePaths& paths,
                    const integrity::GateResult& result) {
  if (!result.failed_part) {
    log.Gate("failed", "", "", "", "the package has none of its parts");
    return;
  }
  const integrity::GatePart part = integrity::GateParts(paths)[*result.failed_part];
  // A manifest that cannot be used is the file concerned; else the image, or
  // the first application whose line differs.
  std::string file = result.verdict == integrity::ManifestVerdict::kDiffers ? part.source_name
                                                                            : part.manifest_name;
  if (part.apps && result.verdict == integrity::ManifestVerdict::kDiffers) {
    const std::string first = FirstDifferingFile(result.unit_text, result.package_text);
    if (!first.empty()) file = first;
  }
  const std::vector<std::string> differences =
      DescribeManifestDifferences(result.unit_text, result.package_text);
  // In the gate's order.
  static constexpr const char* kPartNames[] = {"boot-loader", "os-image", "apps"};
  log.Gate("failed", kPartNames[*result.failed_part], VerdictName(result.verdict), file,
           differences.empty() ? "" : differences.front());
}
