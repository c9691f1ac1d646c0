#pragma once

// The words of the run log: each field that takes one of a fixed set of
// words has an enum here and one table of its words, which the code logs
// and docs/run-log.md lists (a test holds the two against each other).
// Tools outside this repository read the words: they never change.

#include "integrity/release_counter.h"
#include "integrity/release_floor.h"
#include "platform/words.h"
#include "trip/trip_protocol.h"

using platform::Word;

// The end event's `how`.
enum class How { kCancel, kReboot, kStop, kSecondInstance, kNoLock };
inline constexpr Word<How> kHowWords[] = {
    {How::kCancel, "cancel"},  {How::kReboot, "reboot"},
    {How::kStop, "stop"},      {How::kSecondInstance, "second-instance"},
    {How::kNoLock, "no-lock"},
};

enum class Outcome {
  kNone,                  // the run has not ended yet
  kUpgraded,              // something was flashed or installed, nothing failed
  kUpgradedWithFailures,  // as above, but a flashing or TRIP step failed
  kRefused,               // the package was not taken (with a reason)
  kNothingToInstall,      // no package, or one that brought nothing
  kFailed,                // an install or flashing that could not be completed
  kNotRun,                // another copy runs, or the instance lock cannot be taken
};
// With the terminal's words for each; kNone is never logged.
inline constexpr Word<Outcome> kOutcomeWords[] = {
    {Outcome::kUpgraded, "upgraded", "upgraded"},
    {Outcome::kUpgradedWithFailures, "upgraded-with-failures", "upgraded, with failures"},
    {Outcome::kRefused, "refused", "refused"},
    {Outcome::kNothingToInstall, "nothing-to-install", "nothing to install"},
    {Outcome::kFailed, "failed", "failed"},
    {Outcome::kNotRun, "not-run", "not run: another copy of the tool runs"},
};

// The end event's `reason`: why the run turned out as it did.
enum class Reason {
  kNone,  // no reason is logged
  kNoVersion,
  kVersion,
  kModel,
  kTripModel,
  kCrc,
  kSignature,
  kNames,
  kCapacity,
  kTemp,
  kRollback,
  kReleaseCounter,
  kReleaseFloor,
  kNoPackage,
  kEmptyPackage,
  kCopy,
  kBackup,
  kRecord,
  kCount,
  kVolume,
  kRetries,
  kLauncher,
  kFlash,
  kTrip,
  kLock,
};
// With the terminal's words for each.
inline constexpr Word<Reason> kReasonWords[] = {
    {Reason::kNoVersion, "no-version", "the package has no usable version manifest"},
    {Reason::kVersion, "version", "an older or the same version, and the question was answered No"},
    {Reason::kModel, "model", "the package is for another product"},
    {Reason::kTripModel, "trip-model", "the TRIP firmware is for another vehicle model"},
    {Reason::kCrc, "crc", "the package's files failed the CRC check"},
    {Reason::kSignature, "signature", "the package is not signed as the unit requires"},
    {Reason::kNames, "names", "two names in App are one name to the unit"},
    {Reason::kCapacity, "capacity", "the package does not fit the application volume"},
    {Reason::kTemp, "temp", "the package's files that must be staged do not fit in \\Temp"},
    {Reason::kRollback, "rollback", "the package's release counter is below the unit's floor"},
    {Reason::kReleaseCounter, "release-counter", "the package's release counter cannot be used"},
    {Reason::kReleaseFloor, "release-floor",
     "the unit's release floor cannot be read; it takes no package"},
    {Reason::kNoPackage, "no-package", "no package on the card"},
    {Reason::kEmptyPackage, "empty-package", "the package brought nothing to install"},
    {Reason::kCopy, "copy",
     "the copy, its durability or its read-back failed; the next start installs again"},
    {Reason::kBackup, "backup", "a unit file could not be backed up; nothing was erased"},
    {Reason::kRecord, "record",
     "a record of the install could not be written; the next start installs again"},
    {Reason::kCount, "count",
     "the count of failed installs could not be written; the unit stopped"},
    {Reason::kVolume, "volume", "the application volume could not be re-created"},
    {Reason::kRetries, "retries",
     "three installs of this package failed in a row; the unit stopped"},
    {Reason::kLauncher, "launcher", "the unit's launcher could not be started"},
    {Reason::kFlash, "flash", "a flashing step failed"},
    {Reason::kTrip, "trip", "the TRIP firmware step failed"},
    {Reason::kLock, "lock", "the instance lock cannot be taken"},
};

// Why a part the package brought was not installed (the end event's
// `skipped`, PART:WHY).
enum class SkipWhy { kFailed, kNoBoard, kDeclined, kMarker };
inline constexpr Word<SkipWhy> kSkipWhyWords[] = {
    {SkipWhy::kFailed, "failed"},
    {SkipWhy::kNoBoard, "no-board"},
    {SkipWhy::kDeclined, "declined"},
    {SkipWhy::kMarker, "marker"},
};

// Why a package file cannot be used from its staged copy: nothing was
// flashed or sent then. Its words are also those of the flash and
// trip-transfer results.
enum class StageFault { kMissing, kUnreadable, kNotStaged, kChanged };

// The flash event's `result`.
enum class FlashResult {
  kOk,
  kFailed,
  kNoLibrary,
  kNoProgressQuery,
  kNoEntry,
  kStopped,
  kMissing,
  kUnreadable,
  kNotStaged,
  kChanged,
  kNotRecorded,
};
inline constexpr Word<FlashResult> kFlashResultWords[] = {
    {FlashResult::kOk, "ok"},
    {FlashResult::kFailed, "failed"},
    {FlashResult::kNoLibrary, "no-library"},
    {FlashResult::kNoProgressQuery, "no-progress-query"},
    {FlashResult::kNoEntry, "no-entry"},
    {FlashResult::kStopped, "stopped"},
    {FlashResult::kMissing, "missing"},
    {FlashResult::kUnreadable, "unreadable"},
    {FlashResult::kNotStaged, "not-staged"},
    {FlashResult::kChanged, "changed"},
    {FlashResult::kNotRecorded, "not-recorded"},
};
FlashResult FlashResultFor(StageFault fault);

// The trip-transfer event's `result`.
enum class TripResult {
  kSent,
  kFileMissing,
  kLinkFailed,
  kStalled,
  kNoFirmware,
  kDeclined,
  kMissing,
  kUnreadable,
  kNotStaged,
  kChanged,
};
inline constexpr Word<TripResult> kTripResultWords[] = {
    {TripResult::kSent, "sent"},
    {TripResult::kFileMissing, "file-missing"},
    {TripResult::kLinkFailed, "link-failed"},
    {TripResult::kStalled, "stalled"},
    {TripResult::kNoFirmware, "no-firmware"},
    {TripResult::kDeclined, "declined"},
    {TripResult::kMissing, "missing"},
    {TripResult::kUnreadable, "unreadable"},
    {TripResult::kNotStaged, "not-staged"},
    {TripResult::kChanged, "changed"},
};
TripResult TripResultFor(StageFault fault);

// The trip-probe event's `result`: the probe's own results.
inline constexpr Word<int> kProbeWords[] = {
    {trip::kProbeNewer, "newer"},     {trip::kProbeSame, "same"},
    {trip::kProbeOlder, "older"},     {trip::kProbeNoBoard, "no-board"},
    {trip::kProbeSkipped, "skipped"}, {trip::kProbeOtherModel, "other-model"},
};

// The install event's `result`.
enum class InstallResult {
  kOk,
  kTooLarge,
  kVolumeFault,
  kBackupFailed,
  kCopyFailed,
  kNotVouched,
  kNotDurable,
  kVerifyFailed,
  kNotRecorded,
  kGaveUp,
};
inline constexpr Word<InstallResult> kInstallResultWords[] = {
    {InstallResult::kOk, "ok"},
    {InstallResult::kTooLarge, "too-large"},
    {InstallResult::kVolumeFault, "volume-fault"},
    {InstallResult::kBackupFailed, "backup-failed"},
    {InstallResult::kCopyFailed, "copy-failed"},
    {InstallResult::kNotVouched, "not-vouched"},
    {InstallResult::kNotDurable, "not-durable"},
    {InstallResult::kVerifyFailed, "verify-failed"},
    {InstallResult::kNotRecorded, "not-recorded"},
    {InstallResult::kGaveUp, "gave-up"},
};

// The verify event's `result`.
enum class VerifyResult { kOk, kMissing, kUnreadable, kMismatch, kUnlisted, kBadManifest };
inline constexpr Word<VerifyResult> kVerifyResultWords[] = {
    {VerifyResult::kOk, "ok"},
    {VerifyResult::kMissing, "missing"},
    {VerifyResult::kUnreadable, "unreadable"},
    {VerifyResult::kMismatch, "mismatch"},
    {VerifyResult::kUnlisted, "unlisted"},
    {VerifyResult::kBadManifest, "bad-manifest"},
};

// The gate event's `result`, and the `verdict` of a failed part.
enum class GateResult { kPassed, kSkipped, kFailed };
inline constexpr Word<GateResult> kGateResultWords[] = {
    {GateResult::kPassed, "passed"},
    {GateResult::kSkipped, "skipped"},
    {GateResult::kFailed, "failed"},
};
enum class GateVerdict {
  kNone,  // no verdict is logged
  kDiffers,
  kPackageManifestMissing,
  kPackageManifestUnreadable,
  kPackageManifestTooLarge,
  kNothingChecksummed,
  kFileUnreadable,
  kCollision,
  kNoRoom,
};
inline constexpr Word<GateVerdict> kGateVerdictWords[] = {
    {GateVerdict::kDiffers, "differs"},
    {GateVerdict::kPackageManifestMissing, "package-manifest-missing"},
    {GateVerdict::kPackageManifestUnreadable, "package-manifest-unreadable"},
    {GateVerdict::kPackageManifestTooLarge, "package-manifest-too-large"},
    {GateVerdict::kNothingChecksummed, "nothing-checksummed"},
    {GateVerdict::kFileUnreadable, "file-unreadable"},
    {GateVerdict::kCollision, "collision"},
    {GateVerdict::kNoRoom, "no-room"},
};

// The completed-install event's `card`.
enum class CompletedCard { kInstalledPackage, kOtherPackage, kNoPackage, kDamaged };
inline constexpr Word<CompletedCard> kCompletedCardWords[] = {
    {CompletedCard::kInstalledPackage, "installed-package"},
    {CompletedCard::kOtherPackage, "other-package"},
    {CompletedCard::kNoPackage, "no-package"},
    {CompletedCard::kDamaged, "damaged"},
};

// The record-failed event's `change`.
enum class RecordChange { kWrite, kDelete };
inline constexpr Word<RecordChange> kRecordChangeWords[] = {
    {RecordChange::kWrite, "write"},
    {RecordChange::kDelete, "delete"},
};

// The unit-file-not-kept event's `step`.
enum class UnitFileStep { kBackup, kRestore };
inline constexpr Word<UnitFileStep> kUnitFileStepWords[] = {
    {UnitFileStep::kBackup, "backup"},
    {UnitFileStep::kRestore, "restore"},
};

// The version-unreadable event's `reason`.
enum class VersionFault { kTooLarge, kUnreadable };
inline constexpr Word<VersionFault> kVersionFaultWords[] = {
    {VersionFault::kTooLarge, "too-large"},
    {VersionFault::kUnreadable, "unreadable"},
};

// The release event's `result`: what a unit with keys decided on the
// package's release counter against its floor.
enum class ReleaseResult { kTakes, kRollback, kCounterFault, kFloorFault };
inline constexpr Word<ReleaseResult> kReleaseResultWords[] = {
    {ReleaseResult::kTakes, "takes"},
    {ReleaseResult::kRollback, "rollback"},
    {ReleaseResult::kCounterFault, "counter-fault"},
    {ReleaseResult::kFloorFault, "floor-fault"},
};

// The release event's `verdict`: the package's counter file as read
// (integrity::CounterVerdictName gives the same words).
inline constexpr Word<integrity::CounterVerdict> kCounterVerdictWords[] = {
    {integrity::CounterVerdict::kAbsent, "absent"},
    {integrity::CounterVerdict::kOk, "ok"},
    {integrity::CounterVerdict::kMalformed, "malformed"},
    {integrity::CounterVerdict::kMissing, "missing"},
    {integrity::CounterVerdict::kUnlisted, "unlisted"},
    {integrity::CounterVerdict::kChanged, "changed"},
    {integrity::CounterVerdict::kUnreadable, "unreadable"},
};

// The floor-raise event's `result`.
inline constexpr Word<integrity::FloorRaise> kFloorRaiseWords[] = {
    {integrity::FloorRaise::kRaised, "raised"},
    {integrity::FloorRaise::kKept, "kept"},
    {integrity::FloorRaise::kFault, "fault"},
    {integrity::FloorRaise::kFailed, "failed"},
};
