#include "app/messages.h"
#include "app/paths.h"
#include "app/refirm_dlg.h"
#include "integrity/version_manifest.h"
#include "trip/trip_protocol.h"

// The upgrade, from closing the other applications to the hand-over to the
// application install or the end without one. Every refusal returns to the
// unit's launcher; the sequence never goes back to an earlier step.
void CRefirmDlg::Update() {
  KillProcess();

  if (!Exists(paths::kBootImage) && !Exists(paths::kOsImage) && !Exists(paths::kPackageApps)) {
    msgBox.DoModal(messages::kNoPackage, 0, 1500, 0);
    return Cancel();
  }

  // Rescue a full volume before anything else is read from it, keeping the
  // unit's own files as the install does.
  if (GetAvail() < 1) {
    BackUpUnitFiles([] {});
    formatNANDFlash(1);
    RestoreUnitFiles([] {});
  }

  if (GetVersion() == 0) {
    msgBox.DoModal(messages::kNoVersion, 0, 1500, 0);
    return Cancel();
  }

  const int decision = ApplyForceMarker(CheckVersion(), Exists(paths::kForceMarker));
  switch (ActionForDecision(decision)) {
    case VersionAction::kAskOlder:
      if (msgBox.DoModal(messages::kOlderVersion, 2, -1, 0) == 0) return Cancel();
      Repaint();
      break;
    case VersionAction::kAskSame:
      if (msgBox.DoModal(messages::kSameVersion, 2, -1, 0) == 0) return Cancel();
      Repaint();
      break;
    case VersionAction::kRefuse:
      msgBox.DoModal(messages::kWrongProduct, 0, 3000, 0);
      return Cancel();
    case VersionAction::kGoOn:
      break;
  }

  const int tripResult = CheckTripVersion();
  CloseTripPort();
  if (tripResult == trip::kProbeOtherModel && modelMatch == 0) {
    msgBox.DoModal(messages::kWrongTripProduct, 0, 3000, 0);
    return Cancel();
  }

  if (CRCCheck() == 0) {
    msgBox.DoModal(messages::kCrcFailed, 0, 1500, 0);
    return Cancel();
  }

  flashed = 0;
  upgraded = 0;
  Update_NOR();
  Update_OS();

  switch (tripResult) {
    case trip::kProbeSkipped:
      break;
    case trip::kProbeOlder:
      if (msgBox.DoModal(messages::kTripOlder, 2, -1, 0) != 0) RunTripStep();
      break;
    case trip::kProbeNoBoard:
      msgBox.DoModal(messages::kTripNotConnected1, 0, 3000, 0);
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
  FindFileCount(paths::kPackageApps, &appBytes);
  if (total != 0) return InstallApplications();

  if (flashed != 1) {
    msgBox.DoModal(messages::kNoPackage, 0, 1500, 0);
    return Cancel();
  }
  if (!Exists(paths::kKeepMarker)) {
    // Tidying the card: a file left behind harms nothing.
    platform::IgnoreError(services().files.DeleteFile(paths::kPackageVersion));
    platform::IgnoreError(services().files.DeleteFile(paths::kCardTool));
    platform::IgnoreError(services().files.DeleteFile(paths::kPackageTool));
  }
  msgBox.DoModal(messages::kCompleted, 0, 1500, 0);
  Reboot();
}
