#include <string>
#include <utility>

#include "app/messages.h"
#include "app/paths.h"
#include "app/refirm_dlg.h"
#include "integrity/version_manifest.h"
#include "storage/app_volume_space.h"
#include "trip/trip_protocol.h"

namespace {

// The package is not taken, for `reason` (its cause in `detail`): back to
// the launcher, after the message when there is one.
RunEnd Refused(Reason reason, std::string detail, const char16_t* message = nullptr,
               int timeout = -1) {
  return {RunEnd::kCancel, Outcome::kRefused, reason, std::move(detail), message, timeout};
}

}  // namespace

// The upgrade, from closing the other applications to the hand-over to the
// application install or the end without one. Every refusal returns to the
// unit's launcher; the sequence never goes back to an earlier step. Every
// way the run ends goes through `end`.
void CRefirmDlg::Update() {
  const auto end = [this](const RunEnd& asked) {
    record_.Set(asked.outcome, asked.reason, asked.detail);
    if (asked.message != nullptr) msgBox.DoModal(asked.message, 0, asked.timeout, 0);
    switch (asked.how) {
      case RunEnd::kCancel:
        return Cancel();
      case RunEnd::kReboot:
        return Reboot();
      case RunEnd::kStop:
        return Stop();
      case RunEnd::kGoOn:
        return;
    }
  };

  KillProcess();

  // An install that completed but was cut short before its end is ended
  // first: nothing is asked, flashed, sent or installed again.
  if (const RunEnd finished = FinishCompletedInstall(); finished.ends()) return end(finished);

  if (!Exists(paths::kBootImage) && !Exists(paths::kOsImage) && !Exists(paths::kPackageApps)) {
    return end({RunEnd::kCancel, Outcome::kNothingToInstall, Reason::kNoPackage, "",
                messages::kNoPackage, 1500});
  }

  // A package that is not signed as the unit requires is refused before
  // any other file of it is read.
  if (const RunEnd refused = CheckSignature(); refused.ends()) return end(refused);
  // No way back below the floor, whatever the version decision would say.
  if (const RunEnd refused = CheckReleaseCounter(); refused.ends()) return end(refused);

  if (GetVersion() == 0) {
    return end(Refused(Reason::kNoVersion,
                       Exists(paths::kPackageVersion) ? "version_VD4.ini holds no usable line"
                                                      : "version_VD4.ini is missing",
                       messages::kNoVersion, 1500));
  }

  const int decided = CheckVersion();
  const bool forced = MarkerCounts(paths::kForceMarker);
  const VersionAction action = ActionForDecision(ApplyForceMarker(decided, forced));
  services().log->Version(JoinedVersion(sdVersion), JoinedVersion(nandVersion),
                          installedVersionDamaged, decided, forced, action);
  switch (action) {
    case VersionAction::kAskOlder:
      if (msgBox.DoModal(messages::kOlderVersion, 2, -1, 0) == 0)
        return end(Refused(Reason::kVersion, "older version declined"));
      Repaint();
      break;
    case VersionAction::kAskSame:
      if (msgBox.DoModal(messages::kSameVersion, 2, -1, 0) == 0)
        return end(Refused(Reason::kVersion, "same version declined"));
      Repaint();
      break;
    case VersionAction::kRefuse:
      return end(Refused(
          Reason::kModel,
          "package " + JoinedVersion(sdVersion) + ", installed " + JoinedVersion(nandVersion),
          messages::kWrongProduct, 3000));
    case VersionAction::kGoOn:
      break;
  }

  const int tripResult = CheckTripVersion();
  CloseTripPort();
  services().log->TripProbe(tripResult);
  if (tripResult == trip::kProbeOtherModel && modelMatch == 0) {
    return end(Refused(Reason::kTripModel, "", messages::kWrongTripProduct, 3000));
  }

  // The gate's manifests and the staged copies must fit in \Temp: a package
  // that cannot be staged is refused before anything is written.
  if (!TempHasRoom(tripResult != trip::kProbeSkipped && tripResult != trip::kProbeNoBoard)) {
    return end(Refused(Reason::kTemp, "", messages::kPackageTooLarge));
  }

  // Counted once: the gate, the room and the install all take this count.
  const AppsHeld apps = CountPackageApps();
  if (CRCCheck(apps) == 0) {
    return end(Refused(record_.gate_fault(), record_.gate_detail(), messages::kCrcFailed, 1500));
  }

  // The applications' room is judged before anything is erased or flashed:
  // a package that even the emptied volume cannot hold changes nothing.
  if (apps.files != 0 && !storage::FitsOnceRecreated(services().volume, apps.bytes)) {
    return end(TooLarge(apps.files));
  }

  // Rescue a full volume, keeping the unit's own files as the install does:
  // only for a package that has been judged, so that a refused card erases
  // nothing, and only once they are kept; the install, whose own backup
  // then fails too, leaves the volume as it is.
  if (GetAvail() < 1 && BackUpUnitFiles([] {})) {
    // A volume still unusable is found by the install's room test.
    static_cast<void>(formatNANDFlash(1));
    RestoreUnitFiles([] {});
  }

  flashed = 0;
  upgraded = 0;
  Update_NOR();
  Update_OS();
  // Images alone are installed once flashed, every one of them: the floor
  // rises at once, before anything else can cut the run short.
  if (apps.files == 0 && flashed == 1 && record_.failed_step() != Reason::kFlash) {
    static_cast<void>(RaiseReleaseFloor(KeyedCounter()));  // the run log names a failure
  }

  // The TRIP firmware, when the package brings it, is sent or said to be
  // left out.
  const bool tripFirmware = Exists(paths::kPackageTripFirmware);
  switch (tripResult) {
    case trip::kProbeSkipped:
      if (tripFirmware) record_.SkipPart("trip", SkipWhy::kMarker);
      break;
    case trip::kProbeOlder:
      if (msgBox.DoModal(messages::kTripOlder, 2, -1, 0) != 0) {
        RunTripStep();
      } else {
        services().log->TripTransfer(TripResult::kDeclined, 0, 0);
        if (tripFirmware) record_.SkipPart("trip", SkipWhy::kDeclined);
      }
      break;
    case trip::kProbeNoBoard:
      msgBox.DoModal(messages::kTripNotConnected1, 0, 3000, 0);
      if (tripFirmware) record_.SkipPart("trip", SkipWhy::kNoBoard);
      break;
    case trip::kProbeSame:
    case trip::kProbeNewer:
    case trip::kProbeOtherModel:
      RunTripStep();
      break;
    default:
      break;
  }

  if (apps.files != 0) return end(InstallApplications(apps));

  if (flashed != 1) {
    // Nothing to install, or nothing that could be: a failure when a step
    // failed.
    const Reason failed = record_.failed_step();
    const bool none = failed == Reason::kNone;
    return end({RunEnd::kCancel, none ? Outcome::kNothingToInstall : Outcome::kFailed,
                none ? Reason::kEmptyPackage : failed, record_.failed_detail(),
                messages::kNoPackage, 1500});
  }
  // A record that stays is in the run log; it names only what was flashed.
  static_cast<void>(DropRecord(paths::kTakenByBootStep));
  static_cast<void>(DropRecord(paths::kTakenByOsStep));
  if (!MarkerCounts(paths::kKeepMarker)) {
    // Tidying the card: a file left behind harms nothing.
    platform::IgnoreError(services().files->DeleteFile(paths::kPackageVersion));
    platform::IgnoreError(services().files->DeleteFile(paths::kCardTool));
    platform::IgnoreError(services().files->DeleteFile(paths::kPackageTool));
  }
  end(Completed());
}

RunEnd CRefirmDlg::Completed() const {
  const Reason failed = record_.failed_step();
  return {RunEnd::kReboot,
          failed == Reason::kNone ? Outcome::kUpgraded : Outcome::kUpgradedWithFailures,
          failed,
          record_.failed_detail(),
          messages::kCompleted,
          1500};
}
