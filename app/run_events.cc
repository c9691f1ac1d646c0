/*
 * Turns the decisions of a run into what is seen outside it: an exit status, flash and trip
 * results, run log events and lines on the terminal. The two failure loggers write their event at
 * once and also return the cause as text, in a form that fits the `detail` TellEnd takes, so the
 * log and the last line can give the same cause. The functions keep no state between calls; what
 * they need comes in as arguments, the log by reference.
 */
#include "app/run_events.h"

#include <cstdio>
#include <iterator>
#include <vector>

#include "integrity/crc_difference.h"
#include "platform/codepage.h"
#include "platform/text.h"

// kNone, a run whose outcome was not set, gets the status of a failure, so it cannot pass for an
// upgrade. The switch has no default, which lets a compiler warn about an outcome added later
// without a status.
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
    case Outcome::kNotRun:
      return kExitOtherCopyRuns;
    case Outcome::kFailed:
    case Outcome::kNone:
      break;
  }
  return kExitFailed;
}

// kChanged leaves the switch and shares the final return, so a fault without a case of its own is
// also reported as changed.
FlashResult FlashResultFor(StageFault fault) {
  switch (fault) {
    case StageFault::kMissing:
      return FlashResult::kMissing;
    case StageFault::kUnreadable:
      return FlashResult::kUnreadable;
    case StageFault::kNotStaged:
      return FlashResult::kNotStaged;
    case StageFault::kChanged:
      break;
  }
  return FlashResult::kChanged;
}

// The same mapping as FlashResultFor, into the trip's own result type; a new StageFault needs a
// case in both.
TripResult TripResultFor(StageFault fault) {
  switch (fault) {
    case StageFault::kMissing:
      return TripResult::kMissing;
    case StageFault::kUnreadable:
      return TripResult::kUnreadable;
    case StageFault::kNotStaged:
      return TripResult::kNotStaged;
    case StageFault::kChanged:
      break;
  }
  return TripResult::kChanged;
}

void TellEnd(RunLog& log, How how, Outcome outcome, Reason reason, std::string_view detail,
             std::string_view skipped) {
  // The log takes `skipped` before `detail`, the reverse of this function's own parameters. Both
  // are string views here, so the compiler would not notice a swap.
  log.End(how, outcome, reason, skipped, detail);
  const platform::Word<Outcome>* outcome_words = platform::FindWord(kOutcomeWords, outcome);
  std::string line = "refirm: ";
  line += outcome_words != nullptr ? outcome_words->in_words : "none";
  // A reason without an entry in the table adds nothing, not even the colon.
  if (const platform::Word<Reason>* words = platform::FindWord(kReasonWords, reason)) {
    line += ": ";
    line += words->in_words;
  }
  if (!detail.empty()) line += " (" + std::string(detail) + ")";
  if (!skipped.empty()) line += " (left out: " + std::string(skipped) + ")";
  line += '\n';
  // Written by length in one call, then flushed, because standard output sent to a pipe or file is
  // otherwise held in a buffer.
  fwrite(line.data(), 1, line.size(), stdout);
  fflush(stdout);
}

std::string JoinedVersion(const VersionTable& table) {
  // Only empty fields at the end are dropped. Fields "A", "", "B", "", "" leave `used` at 3 and
  // give "A||B": the inner empty field stays, so later fields keep their positions.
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

namespace {

// Meant for a comparison that failed: kMatches has no counterpart here and would come out as
// kDiffers.
GateVerdict VerdictOf(integrity::ManifestVerdict verdict) {
  switch (verdict) {
    case integrity::ManifestVerdict::kPackageMissing:
      return GateVerdict::kPackageManifestMissing;
    case integrity::ManifestVerdict::kPackageUnreadable:
      return GateVerdict::kPackageManifestUnreadable;
    case integrity::ManifestVerdict::kUnitEmpty:
      return GateVerdict::kNothingChecksummed;
    case integrity::ManifestVerdict::kPackageTooLarge:
      return GateVerdict::kPackageManifestTooLarge;
    case integrity::ManifestVerdict::kMatches:
    case integrity::ManifestVerdict::kDiffers:
      break;
  }
  return GateVerdict::kDiffers;
}

}  // namespace

std::string DescribeUnreadable(const integrity::UnreadableFile& unreadable) {
  return "cannot read " + platform::ToUtf8(unreadable.path) + " (" +
         platform::ErrorName(unreadable.error) + ")";
}

std::string LogGateFailure(RunLog& log, const integrity::GatePaths& paths,
                           const integrity::GateResult& result) {
  // Tested first because the index below is read from `failed_part`, which holds no value in this
  // case.
  if (!result.failed_part) {
    std::string detail = "the package has none of its parts";
    log.Gate(GateResult::kFailed, "", GateVerdict::kNone, "", detail);
    return detail;
  }
  // The index counts in the order GateParts gives, so `paths` must be the ones the gate ran with.
  const integrity::GatePart part = integrity::GateParts(paths)[*result.failed_part];
  // An unreadable file decides the event by itself; the manifest verdict is not looked at then.
  if (!result.unreadable.path.empty()) {
    std::string detail = DescribeUnreadable(result.unreadable);
    log.Gate(GateResult::kFailed, part.name, GateVerdict::kFileUnreadable,
             platform::ToUtf8(result.unreadable.path), detail);
    return detail;
  }
  // The first file that differs, as the manifests carry it; else the
  // package's manifest itself.
  std::string file = part.manifest_name;
  // Stays empty when the verdict is kMatches, or when the comparison below finds neither a file
  // nor a fault.
  std::string detail;
  switch (result.verdict) {
    case integrity::ManifestVerdict::kPackageTooLarge:
      detail = "more than " + std::to_string(integrity::kMaxManifestBytes) +
               " bytes: the unit reads no manifest so large";
      break;
    case integrity::ManifestVerdict::kPackageMissing:
      detail = integrity::DescribeManifestFault(part.manifest_name,
                                                integrity::ManifestFault::kPackageEmpty);
      break;
    case integrity::ManifestVerdict::kPackageUnreadable:
      detail = "the package's " + file + " cannot be read";
      break;
    case integrity::ManifestVerdict::kUnitEmpty:
      detail = integrity::DescribeManifestFault(part.manifest_name,
                                                integrity::ManifestFault::kUnitEmpty);
      break;
    // The result carries both manifest texts, and they are compared again here to name the
    // difference. A differing file goes before a fault in a manifest; with only a fault, `file`
    // remains the manifest's name.
    case integrity::ManifestVerdict::kDiffers: {
      const integrity::ManifestComparison comparison =
          integrity::CompareManifests(result.unit_text, result.package_text, 1);
      if (!comparison.files.empty()) {
        file = comparison.files.front().file;
        detail = integrity::DescribeCrcDifference(part.manifest_name, comparison.files.front());
      } else if (!comparison.faults.empty()) {
        detail = integrity::DescribeManifestFault(part.manifest_name, comparison.faults.front());
      }
      break;
    }
    case integrity::ManifestVerdict::kMatches:
      break;
  }
  log.Gate(GateResult::kFailed, part.name, VerdictOf(result.verdict), file, detail);
  return detail;
}

// Only an unusable manifest is explained by the problem's `reason`; the other causes use fixed
// words, with the file where one is concerned. kNone gives an empty text.
std::string SignatureCause(const integrity::SignatureProblem& problem) {
  using integrity::SignatureFault;
  switch (problem.fault) {
    case SignatureFault::kNone:
      break;
    case SignatureFault::kNoUsableKey:
      // The file is optional here, and without one the colon is left out too.
      return problem.file.empty() ? "no usable key" : "no usable key: " + problem.file;
    case SignatureFault::kNoManifest:
      return "not signed";
    case SignatureFault::kNoSignature:
      return "not signed: " + problem.file + " is missing";
    case SignatureFault::kBadSignature:
      return "no key verifies the signature";
    case SignatureFault::kBadManifest:
      return "the signed manifest cannot be used: " + problem.reason;
    case SignatureFault::kMissing:
      return "missing: " + problem.file;
    case SignatureFault::kUnreadable:
      return "unreadable: " + problem.file;
    case SignatureFault::kChanged:
      return "changed: " + problem.file;
    case SignatureFault::kUnlisted:
      return "not listed: " + problem.file;
  }
  return {};
}

// Call it only for a verdict with at least one problem, since the first is taken without a check.
// That one goes to the run log and is the cause returned, so the order of `problems` decides what
// is reported.
std::string LogSignatureFailure(RunLog& log, const integrity::SignatureVerdict& verdict) {
  const integrity::SignatureProblem& first = verdict.problems.front();
  // The key, when one verified the signature, tells the bench that the
  // manifest is genuine and a file is not.
  log.Signature(first.fault, verdict.key, first.reason, first.file);
  // Every problem, for the people at the bench, as a CRC refusal names its
  // differences.
  fprintf(stderr, "signature: fails%s\n",
          verdict.key.empty() ? "" : (", signed by " + verdict.key).c_str());
  // Starts again from the first problem, so standard error has the full list, including the one
  // already logged.
  for (const integrity::SignatureProblem& problem : verdict.problems) {
    fprintf(stderr, "  %s: %s: %s\n", integrity::SignatureFaultName(problem.fault),
            problem.file.c_str(), problem.reason.c_str());
  }
  fflush(stderr);
  return SignatureCause(first);
}
