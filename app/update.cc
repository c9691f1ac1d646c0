#include "app/messages.h"
#include "app/paths.h"
#include "app/refirm_dlg.h"

// The upgrade, from closing the other applications to the hand-over to the
// application install or the end without one. Every refusal returns to the
// unit's launcher; the sequence never goes back to an earlier step.
void CRefirmDlg::Update() {
  KillProcess();

  if (!Exists(paths::kBootImage) && !Exists(paths::kOsImage) && !Exists(paths::kPackageApps)) {
    msgBox.DoModal(messages::kNoPackage, 0, 1500, 0);
    return Cancel();
  }

  // Rescue a full volume before anything else is read from it.
  if (GetAvail() < 1) formatNANDFlash(1);

  if (GetVersion() == 0) {
    msgBox.DoModal(messages::kNoVersion, 0, 1500, 0);
    return Cancel();
  }

  // The force marker accepts an older or another product's package, but a
  // package of the same version still asks.
  const bool force = Exists(paths::kForceMarker);
  int decision = CheckVersion();
  if (force && decision != 0) decision = 1;
  switch (decision) {
    case -1:
      if (msgBox.DoModal(messages::kOlderVersion, 2, -1, 0) == 0) return Cancel();
      Repaint();
      break;
    case 0:
      if (msgBox.DoModal(messages::kSameVersion, 2, -1, 0) == 0) return Cancel();
      Repaint();
      break;
    case 2:
      msgBox.DoModal(messages::kWrongProduct, 0, 3000, 0);
      return Cancel();
    default:
      break;
  }

  const int tripResult = CheckTripVersion();
  CloseTripPort();
  if (tripResult == 2 && modelMatch == 0) {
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
    case -3:
      break;
    case -1:
      if (msgBox.DoModal(messages::kTripOlder, 2, -1, 0) != 0) RunTripStep();
      break;
    case -2:
      msgBox.DoModal(messages::kTripNotConnected1, 0, 3000, 0);
      break;
    case 0:
    case 1:
    case 2:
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
    services().files.DeleteFile(paths::kPackageVersion);
    services().files.DeleteFile(paths::kCardTool);
    services().files.DeleteFile(paths::kPackageTool);
  }
  msgBox.DoModal(messages::kCompleted, 0, 1500, 0);
  Reboot();
}
