#pragma once

// How a run ends, and what the run log and the terminal are told of the
// sequence's decisions.

#include <string>
#include <string_view>

#include "app/run_log.h"
#include "app/run_words.h"
#include "integrity/crc_gate.h"
#include "integrity/package_signature.h"
#include "integrity/version_manifest.h"

// The exit status of a run with --exit-at-end.
inline constexpr int kExitUpgraded = 0;
inline constexpr int kExitUpgradedWithFailures = 3;
inline constexpr int kExitRefused = 4;
inline constexpr int kExitNothingToInstall = 5;
inline constexpr int kExitFailed = 6;
inline constexpr int kExitOtherCopyRuns = 7;
// kNotRun is a second copy's: a lock that cannot be taken exits with the
// status of an unusable unit root, whatever the options.
int ExitStatusFor(Outcome outcome);

// The end of a run: the run log's end event, and the terminal's last line,
// which states the outcome, its reason and the cause (`detail`, may be
// empty) in words (on standard output).
void TellEnd(RunLog& log, How how, Outcome outcome, Reason reason, std::string_view detail,
             std::string_view skipped);

// The manifest's fields joined with "|", trailing empty fields left out,
// converted from the code page to UTF-8; empty for a unit without one.
std::string JoinedVersion(const VersionTable& table);

// "cannot read PATH (ERROR)": a package file the gate could not checksum.
std::string DescribeUnreadable(const integrity::UnreadableFile& unreadable);
// The gate event of a failed comparison: the part that failed, its verdict,
// the first file that differs (the package's manifest when no file does)
// and that difference in words; or the file the unit could not read.
// Returns that difference in words, the cause of the refusal.
std::string LogGateFailure(RunLog& log, const integrity::GatePaths& paths,
                           const integrity::GateResult& result);
// The first problem of a signature that failed, in the words of the end
// event's detail: "changed: App/data.bin", "not signed".
std::string SignatureCause(const integrity::SignatureProblem& problem);
// A refused signature: the run log's signature event, and every problem on
// standard error. Returns the first problem's SignatureCause.
std::string LogSignatureFailure(RunLog& log, const integrity::SignatureVerdict& verdict);
