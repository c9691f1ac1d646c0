#pragma once

// How a run turns out, and the words the run log uses for the sequence's
// decisions. The names are fixed: tools outside this repository read them.

#include <string>
#include <string_view>

#include "app/run_log.h"
#include "integrity/crc_gate.h"
#include "integrity/package_signature.h"
#include "integrity/version_manifest.h"

enum class Outcome {
  kNone,                  // the run has not ended yet
  kUpgraded,              // something was flashed or installed, nothing failed
  kUpgradedWithFailures,  // as above, but a flashing or TRIP step failed
  kRefused,               // the package was not taken (with a reason)
  kNothingToInstall,      // no package, or one that brought nothing
  kFailed,                // an install or flashing that could not be completed
};

// "upgraded", "upgraded-with-failures", "refused", "nothing-to-install",
// "failed"; "none" for kNone.
const char* OutcomeName(Outcome outcome);

// The exit status of a run with --exit-at-end.
inline constexpr int kExitUpgraded = 0;
inline constexpr int kExitUpgradedWithFailures = 3;
inline constexpr int kExitRefused = 4;
inline constexpr int kExitNothingToInstall = 5;
inline constexpr int kExitFailed = 6;
inline constexpr int kExitOtherCopyRuns = 7;
int ExitStatusFor(Outcome outcome);

// The end of a run: the run log's end event, and the terminal's last line,
// which states the outcome and its reason in words (on standard output).
void TellEnd(RunLog& log, std::string_view how, std::string_view outcome, std::string_view reason,
             std::string_view skipped);

// The manifest's fields joined with "|", trailing empty fields left out,
// converted from the code page to UTF-8; empty for a unit without one.
std::string JoinedVersion(const VersionTable& table);
// A result of the TRIP probe: "newer", "same", "older", "no-board",
// "skipped", "other-model".
const char* ProbeName(int probe);

// "cannot read PATH (ERROR)": a package file the gate could not checksum.
std::string DescribeUnreadable(const integrity::UnreadableFile& unreadable);
// The gate event of a failed comparison: the part that failed, its verdict,
// the first file that differs (the package's manifest when no file does)
// and that difference in words; or the file the unit could not read.
void LogGateFailure(RunLog& log, const integrity::GatePaths& paths,
                    const integrity::GateResult& result);
// A refused signature: the run log's signature event, and every problem on
// standard error.
void LogSignatureFailure(RunLog& log, const integrity::SignatureVerdict& verdict);
