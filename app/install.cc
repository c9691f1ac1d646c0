// The application install: keeps the per-unit files across the re-creation
// of the application volume, tests the room, copies the package's
// applications and version manifest to the unit, takes the package off the
// card and reboots. It never returns to the sequence: it reboots, stops or
// cancels.

#include "app/messages.h"
#include "app/paths.h"
#include "app/refirm_dlg.h"
#include "app/status_codes.h"

namespace {

struct KeptFile {
  const char16_t* unit;
  const char16_t* backup;
};

// The order of every pass over them.
constexpr KeptFile kKeptFiles[] = {
    {paths::kNandGcCache, paths::kBackupGcCache},
    {paths::kNandScCache, paths::kBackupScCache},
    {paths::kNandTouch, paths::kBackupTouch},
};

}  // namespace

void CRefirmDlg::InstallApplications() {
  platform::FileSystem& files = services().files;

  // Backup and re-creation. Without \_Temp there is no backup: the volume is
  // re-created all the same and the per-unit files are lost. The copies of
  // the per-unit files, and the deletes and folders that tidy up, are not
  // checked: what they leave undone is found by the next test of existence.
  platform::IgnoreError(files.CreateDirectory(paths::kBackup));
  if (!Exists(paths::kBackup)) {
    formatNANDFlash(0);
  } else {
    done = 0;
    total = 0;
    FindFileCount(paths::kNandSettings, &appBytes);
    for (const KeptFile& kept : kKeptFiles) {
      if (Exists(kept.unit)) ++total;
    }
    total *= 2;
    DrawBar(status::kBackup);
    for (const KeptFile& kept : kKeptFiles) {
      if (!Exists(kept.unit)) continue;
      ++done;
      platform::IgnoreError(files.CopyFile(kept.unit, kept.backup, false, false));
    }
    DrawBar(status::kBackup);
    formatNANDFlash(0);
    platform::IgnoreError(files.CreateDirectory(paths::kNandApps));
    for (const KeptFile& kept : kKeptFiles) {
      if (!Exists(kept.backup)) continue;
      ++done;
      platform::IgnoreError(files.CopyFile(kept.backup, kept.unit, false, false));
    }
  }

  done = 0;
  total = 0;
  appBytes = 0;
  FindFileCount(paths::kPackageApps, &appBytes);

  const int need = static_cast<int>(appBytes >> 20);
  if (GetAvail() - 1 < need) {
    if (CheckNANDFlash() == 0) {
      msgBox.DoModal(messages::kNandFault, 0, -1, 0);
      return Stop();
    }
    if (GetAvail() - 1 < need) {
      msgBox.DoModal(messages::kPackageTooLarge, 0, -1, 0);
      return Cancel();
    }
  }

  if (total != 0) {
    upgraded = 1;
    if (CheckNANDFlash() == 0) {
      msgBox.DoModal(messages::kNandFault, 0, -1, 0);
      return Stop();
    }
    done = 0;
    DrawBar(status::kCopy);
    if (MoveFileW(paths::kPackageApps, paths::kNandApps, status::kCopy) == 0) {
      msgBox.DoModal(messages::kCopyFailed, 0, -1, 0);
      return Reboot();
    }
    // Unchecked: a unit without the installed manifest takes the next
    // package without a question.
    platform::IgnoreError(
        files.CopyFile(paths::kPackageVersion, paths::kNandVersion, false, false));
    if (!Exists(paths::kKeepMarker)) {
      done = 0;
      total = 0;
      FindFileCount(paths::kPackageApps, nullptr);
      DeleteDirectory(paths::kPackageApps, status::kDeletePackage);
      platform::IgnoreError(files.RemoveDirectory(paths::kPackageApps));
      platform::IgnoreError(files.RemoveDirectory(paths::kPackage));
    }
  }

  if (!Exists(paths::kKeepMarker)) {
    platform::IgnoreError(files.DeleteFile(paths::kNandTripFirmware));
    platform::IgnoreError(files.DeleteFile(paths::kPackageTripFirmware));
    DeleteDirectory(paths::kPackage, status::kDeletePackage);
    platform::IgnoreError(files.RemoveDirectory(paths::kPackage));
  }

  DrawMsg(upgraded == 1 ? status::kClosingDone : status::kClosingNothing);
  msgBox.DoModal(messages::kCompleted, 0, 1500, 0);
  Reboot();
}
