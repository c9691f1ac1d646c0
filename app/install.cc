// The application install: keeps the per-unit files across the re-creation
// of the application volume, tests the room, copies the package's
// applications and version manifest to the unit, takes the package off the
// card and reboots. It never returns to the sequence: it reboots, stops or
// cancels.

#include "app/messages.h"
#include "app/paths.h"
#include "app/refirm_dlg.h"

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

constexpr int kStatusBackup = 103;
constexpr int kStatusCopy = 104;
constexpr int kStatusDelete = 101;

}  // namespace

void CRefirmDlg::InstallApplications() {
  platform::FileSystem& files = services().files;

  // Backup and re-creation. Without \_Temp there is no backup: the volume is
  // re-created all the same and the per-unit files are lost.
  files.CreateDirectory(paths::kBackup);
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
    DrawBar(kStatusBackup);
    for (const KeptFile& kept : kKeptFiles) {
      if (!Exists(kept.unit)) continue;
      ++done;
      files.CopyFile(kept.unit, kept.backup, false, false);
    }
    DrawBar(kStatusBackup);
    formatNANDFlash(0);
    files.CreateDirectory(paths::kNandApps);
    for (const KeptFile& kept : kKeptFiles) {
      if (!Exists(kept.backup)) continue;
      ++done;
      files.CopyFile(kept.backup, kept.unit, false, false);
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
    DrawBar(kStatusCopy);
    if (MoveFileW(paths::kPackageApps, paths::kNandApps, kStatusCopy) == 0) {
      msgBox.DoModal(messages::kCopyFailed, 0, -1, 0);
      return Reboot();
    }
    files.CopyFile(paths::kPackageVersion, paths::kNandVersion, false, false);
    if (!Exists(paths::kKeepMarker)) {
      done = 0;
      total = 0;
      FindFileCount(paths::kPackageApps, nullptr);
      DeleteDirectory(paths::kPackageApps, kStatusDelete);
      files.RemoveDirectory(paths::kPackageApps);
      files.RemoveDirectory(paths::kPackage);
    }
  }

  if (!Exists(paths::kKeepMarker)) {
    files.DeleteFile(paths::kNandTripFirmware);
    files.DeleteFile(paths::kPackageTripFirmware);
    DeleteDirectory(paths::kPackage, kStatusDelete);
    files.RemoveDirectory(paths::kPackage);
  }

  DrawMsg(upgraded == 1 ? 111 : 112);
  msgBox.DoModal(messages::kCompleted, 0, 1500, 0);
  Reboot();
}
