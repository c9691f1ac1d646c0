#include "app/run_events.h"

#include <cstdio>
#include <iterator>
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

namespace {

struct Words {
  const char* name;
  const char* words;
};

constexpr Words kOutcomeWords[] = {
    {"upgraded", "upgraded"}, {"upgraded-with-failures", "upgraded, with failures"},
    {"refused", "refused"},   {"nothing-to-install", "nothing to install"},
    {"failed", "failed"},     {"not-run", "not run: another copy of the tool runs"},
};

constexpr Words kReasonWords[] = {
    {"no-version", "the package has no usable version manifest"},
    {"version", "an older or the same version, and the question was answered No"},
    {"model", "the package is for another product"},
    {"trip-model", "the TRIP firmware is for another vehicle model"},
    {"crc", "the package's files failed the CRC check"},
    {"signature", "the package is not signed as the unit requires"},
    {"names", "two names in App are one name to the unit"},
    {"capacity", "the package does not fit the application volume"},
    {"temp", "the package's files that must be staged do not fit in \\Temp"},
    {"no-package", "no package on the card"},
    {"empty-package", "the package brought nothing to install"},
    {"copy", "the copy, its durability or its read-back failed; the next start installs again"},
    {"backup", "a unit file could not be backed up; nothing was erased"},
    {"record", "a record of the install could not be written; the next start installs again"},
    {"count", "the count of failed installs could not be written; the unit stopped"},
    {"volume", "the application volume could not be re-created"},
    {"retries", "three installs of this package failed in a row; the unit stopped"},
    {"launcher", "the unit's launcher could not be started"},
    {"flash", "a flashing step failed"},
    {"trip", "the TRIP firmware step failed"},
};

std::string InWords(const Words* table, size_t count, std::string_view name) {
  for (size_t i = 0; i < count; ++i) {
    if (name == table[i].name) return table[i].words;
  }
  return std::string(name);
}

}  // namespace

void TellEnd(RunLog& log, std::string_view how, std::string_view outcome, std::string_view reason,
             std::string_view skipped) {
  log.End(how, outcome, reason, skipped);
  std::string line = "refirm: " + InWords(kOutcomeWords, std::size(kOutcomeWords), outcome);
  if (!reason.empty()) line += ": " + InWords(kReasonWords, std::size(kReasonWords), reason);
  if (!skipped.empty()) line += " (left out: " + std::string(skipped) + ")";
  line += '\n';
  fwrite(line.data(), 1, line.size(), stdout);
  fflush(stdout);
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

std::string DescribeUnreadable(const integrity::UnreadableFile& unreadable) {
  return "cannot read " + platform::ToUtf8(unreadable.path) + " (" +
         platform::ErrorName(unreadable.error) + ")";
}

void LogGateFailure(RunLog& log, const integrity::GatePaths& paths,
                    const integrity::GateResult& result) {
  if (!result.failed_part) {
    log.Gate("failed", "", "", "", "the package has none of its parts");
    return;
  }
  const integrity::GatePart part = integrity::GateParts(paths)[*result.failed_part];
  if (!result.unreadable.path.empty()) {
    log.Gate("failed", part.name, "file-unreadable", platform::ToUtf8(result.unreadable.path),
             DescribeUnreadable(result.unreadable));
    return;
  }
  // The first file that differs, as the manifests carry it; else the
  // package's manifest itself.
  std::string file = part.manifest_name;
  std::string detail;
  if (result.verdict == integrity::ManifestVerdict::kPackageTooLarge) {
    detail = "more than " + std::to_string(integrity::kMaxManifestBytes) +
             " bytes: the unit reads no manifest so large";
  } else if (result.verdict == integrity::ManifestVerdict::kDiffers) {
    const integrity::ManifestComparison comparison =
        integrity::CompareManifests(result.unit_text, result.package_text, 1);
    if (!comparison.files.empty()) {
      file = comparison.files.front().file;
      detail = integrity::DescribeCrcDifference(part.manifest_name, comparison.files.front());
    } else if (!comparison.faults.empty()) {
      detail = integrity::DescribeManifestFault(part.manifest_name, comparison.faults.front());
    }
  }
  log.Gate("failed", part.name, VerdictName(result.verdict), file, detail);
}

void LogSignatureFailure(RunLog& log, const integrity::SignatureVerdict& verdict) {
  const integrity::SignatureProblem& first = verdict.problems.front();
  // The key, when one verified the signature, tells the bench that the
  // manifest is genuine and a file is not.
  log.Signature(integrity::SignatureFaultName(first.fault), verdict.key, first.reason, first.file);
  // Every problem, for the people at the bench, as a CRC refusal names its
  // differences.
  fprintf(stderr, "signature: fails%s\n",
          verdict.key.empty() ? "" : (", signed by " + verdict.key).c_str());
  for (const integrity::SignatureProblem& problem : verdict.problems) {
    fprintf(stderr, "  %s: %s: %s\n", integrity::SignatureFaultName(problem.fault),
            problem.file.c_str(), problem.reason.c_str());
  }
  fflush(stderr);
}
