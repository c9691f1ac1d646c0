#include "app/messages.h"
#include "app/paths.h"
#include "app/refirm_dlg.h"
#include "integrity/version_manifest.h"
#include "storage/app_volume_space.h"
#include "trip/trip_protocol.h"

void CRefirmDlg::Refuse(Reason reason) {
  record_.Set(Outcome::kRefused, reason);
  Cancel();
}

// The upgrade, from closing the other applications to the hand-over to the
// application install or the end without one. Every refusal returns to the
// unit's launcher; the sequence never goes back to an earlier step.
void CRefirmDlg::Update() {
  KillProcess();

  // An install that completed but was cut short before its end is ended
  // first: nothing is asked, flashed, sent or installed again.
  if (FinishCompletedInstall()) return;

  if (!Exists(paths::kBootImage) && !Exists(paths::kOsImage) && !Exists(paths::kPackageApps)) {
    record_.Set(Outcome::kNothingToInstall, Reason::kNoPackage);
    msgBox.DoModal(messages::kNoPackage, 0, 1500, 0);
    return Cancel();
  }

  // A package that is not signed as the unit requires is refused before
  // any other file of it is read.
  if (!CheckSignature()) {
    record_.Set(Outcome::kRefused, Reason::kSignature);
    msgBox.DoModal(messages::kCrcFailed, 0, 1500, 0);
    return Cancel();
  }

  if (GetVersion() == 0) {
    record_.Set(Outcome::kRefused, Reason::kNoVersion);
    msgBox.DoModal(messages::kNoVersion, 0, 1500, 0);
    return Cancel();
  }

  const int decided = CheckVersion();
  const bool forced = MarkerCounts(paths::kForceMarker);
  const VersionAction action = ActionForDecision(ApplyForceMarker(decided, forced));
  services().log->Version(JoinedVersion(sdVersion), JoinedVersion(nandVersion),
                          installedVersionDamaged, decided, forced, action);
  switch (action) {
    case VersionAction::kAskOlder:
      if (msgBox.DoModal(messages::kOlderVersion, 2, -1, 0) == 0) return Refuse(Reason::kVersion);
      Repaint();
      break;
    case VersionAction::kAskSame:
      if (msgBox.DoModal(messages::kSameVersion, 2, -1, 0) == 0) return Refuse(Reason::kVersion);
      Repaint();
      break;
    case VersionAction::kRefuse:
      record_.Set(Outcome::kRefused, Reason::kModel);
      msgBox.DoModal(messages::kWrongProduct, 0, 3000, 0);
      return Cancel();
    case VersionAction::kGoOn:
      break;
  }

  const int tripResult = CheckTripVersion();
  CloseTripPort();
  services().log->TripProbe(tripResult);
  if (tripResult == trip::kProbeOtherModel && modelMatch == 0) {
    record_.Set(Outcome::kRefused, Reason::kTripModel);
    msgBox.DoModal(messages::kWrongTripProduct, 0, 3000, 0);
    return Cancel();
  }

  // The gate's manifests and the staged copies must fit in \Temp: a package
  // that cannot be staged is refused before anything is written.
  if (!TempHasRoom(tripResult != trip::kProbeSkipped && tripResult != trip::kProbeNoBoard)) {
    record_.Set(Outcome::kRefused, Reason::kTemp);
    msgBox.DoModal(messages::kPackageTooLarge, 0, -1, 0);
    return Cancel();
  }

  if (CRCCheck() == 0) {
    record_.Set(Outcome::kRefused, record_.gate_fault());
    msgBox.DoModal(messages::kCrcFailed, 0, 1500, 0);
    return Cancel();
  }

  // The applications' room is judged before anything is erased or flashed:
  // a package that even the emptied volume cannot hold changes nothing.
  done = 0;
  total = 0;
  appBytes = 0;
  FindFileCount(paths::kPackageApps, &appBytes);
  if (total != 0 && !storage::FitsOnceRecreated(services().volume, appBytes)) {
    services().log->Install(InstallResult::kTooLarge, 0, total, 0);
    record_.Set(Outcome::kRefused, Reason::kCapacity);
    msgBox.DoModal(messages::kPackageTooLarge, 0, -1, 0);
    return Cancel();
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

  done = 0;
  total = 0;
  appBytes = 0;
  FindFileCount(paths::kPackageApps, &appBytes);
  if (total != 0) return InstallApplications();

  if (flashed != 1) {
    record_.SetNothingInstalled();
    msgBox.DoModal(messages::kNoPackage, 0, 1500, 0);
    return Cancel();
  }
  // A record that stays is in the run log; it names only what was flashed.
  static_cast<void>(ForgetTaken(paths::kTakenByBootStep));
  static_cast<void>(ForgetTaken(paths::kTakenByOsStep));
  if (!MarkerCounts(paths::kKeepMarker)) {
    // Tidying the card: a file left behind harms nothing.
    platform::IgnoreError(services().files->DeleteFile(paths::kPackageVersion));
    platform::IgnoreError(services().files->DeleteFile(paths::kCardTool));
    platform::IgnoreError(services().files->DeleteFile(paths::kPackageTool));
  }
  record_.SetUpgraded();
  msgBox.DoModal(messages::kCompleted, 0, 1500, 0);
  Reboot();
}
