// The application install: keeps the per-unit files across the re-creation
// of the application volume, tests the room, copies the package's
// applications and version manifest to the unit, takes the package off the
// card and reboots. It never returns to the sequence: it reboots, stops or
// cancels.
//
// The power may go at any moment, and the tool then runs again from the card
// at the next start. So every step makes durable what the next relies on:
// the backups before the volume is emptied, the applications before they are
// read back, and the version manifest that names them before the package
// leaves the card. The per-unit files and the version manifest are replaced
// whole (ReplaceFile), never rewritten in place, so no run ever takes a
// half-written copy for a good one.

#include "app/messages.h"
#include "app/paths.h"
#include "app/refirm_dlg.h"
#include "app/status_codes.h"
#include "integrity/crc_gate.h"
#include "integrity/sha256.h"
#include "storage/app_volume_space.h"
#include "storage/file_tree.h"

namespace {

struct KeptFile {
  const char16_t* unit;
  const char16_t* backup;
};

// Failed installs of one package in a row before the unit stops trying.
constexpr int kInstallTries = 3;

// The package as the count of failed installs knows it: the version
// manifest it was decided from and what its applications hold.
std::string PackageIdentity(platform::FileSystem& files, const std::string& version) {
  uint32_t count = 0;
  uint64_t bytes = 0;
  storage::CountFiles(files, paths::kPackageApps, &count, &bytes);
  std::string text = version;
  text += '\n';
  text += std::to_string(count);
  text += ' ';
  text += std::to_string(bytes);
  integrity::Sha256 sha;
  sha.Add(text.data(), text.size());
  return integrity::HexDigest(sha.Finish());
}

// The order of every pass over them.
constexpr KeptFile kKeptFiles[] = {
    {paths::kNandGcCache, paths::kBackupGcCache},
    {paths::kNandScCache, paths::kBackupScCache},
    {paths::kNandTouch, paths::kBackupTouch},
};

}  // namespace

void CRefirmDlg::BackUpUnitFiles(const std::function<void()>& on_file) {
  platform::IgnoreError(services().files.CreateDirectory(paths::kBackup));  // may be there
  for (const KeptFile& kept : kKeptFiles) {
    if (!Exists(kept.unit)) continue;
    on_file();
    // The volume is re-created all the same: the file is then lost, and the
    // run log says which and why.
    const platform::Error error = services().files.ReplaceFile(kept.unit, kept.backup);
    if (error != platform::Error::kOk) {
      services().log.UnitFileNotKept("backup", kept.unit, platform::ErrorName(error));
    }
  }
  // Each backup is durable as it is made; this makes \_Temp's own entry so.
  // A failure is in the run log, and the volume is re-created all the same,
  // as after a backup copy that failed.
  static_cast<void>(MakeDurable(paths::kBackup));
}

void CRefirmDlg::RestoreUnitFiles(const std::function<void()>& on_file) {
  platform::IgnoreError(services().files.CreateDirectory(paths::kNandApps));
  for (const KeptFile& kept : kKeptFiles) {
    if (!Exists(kept.backup)) continue;
    on_file();
    const platform::Error error = services().files.ReplaceFile(kept.backup, kept.unit);
    if (error != platform::Error::kOk) {
      services().log.UnitFileNotKept("restore", kept.unit, platform::ErrorName(error));
    }
  }
}

int CRefirmDlg::FailedInstalls() {
  std::string text;
  if (integrity::ReadManifest(services().files, paths::kFailedInstalls, &text, nullptr, 128) !=
      integrity::ManifestRead::kRead) {
    return 0;
  }
  const size_t space = text.find(' ');
  const std::string identity = PackageIdentity(services().files, sdVersionText) + "\n";
  if (space == std::string::npos || text.substr(space + 1) != identity) return 0;
  int count = 0;
  for (size_t i = 0; i < space; ++i) {
    if (text[i] < '0' || text[i] > '9' || count > 1000) return 0;
    count = count * 10 + (text[i] - '0');
  }
  return count;
}

void CRefirmDlg::CountFailedInstall() {
  const std::string text = std::to_string(FailedInstalls() + 1) + " " +
                           PackageIdentity(services().files, sdVersionText) + "\n";
  // Uncounted, the next start simply tries again, as without the count.
  static_cast<void>(ReplaceWithBytes(paths::kFailedInstalls, text));
}

void CRefirmDlg::ClearFailedInstalls() {
  if (services().files.DeleteFile(paths::kFailedInstalls) == platform::Error::kOk) {
    static_cast<void>(MakeDurable(paths::kBackup));  // a failure is in the run log
  }
}

void CRefirmDlg::VolumeFault() {
  services().log.Install("volume-fault", 0, total, 0);
  record_.Set(Outcome::kFailed, "volume");
  msgBox.DoModal(messages::kNandFault, 0, -1, 0);
  Stop();
}

void CRefirmDlg::InstallApplications() {
  platform::FileSystem& files = services().files;

  // Nothing is erased for a package that even the emptied volume cannot
  // hold: the unit keeps its applications.
  if (!storage::FitsOnceRecreated(services().volume, appBytes)) {
    services().log.Install("too-large", 0, total, 0);
    record_.Set(Outcome::kRefused, "capacity");
    msgBox.DoModal(messages::kPackageTooLarge, 0, -1, 0);
    return Cancel();
  }

  // A medium that failed this package's install three times running would
  // only be erased and fail again: the unit stops, its files untouched. The
  // count goes first, so that the next power cycle starts a fresh round.
  if (FailedInstalls() >= kInstallTries) {
    ClearFailedInstalls();
    services().log.Install("gave-up", 0, total, 0);
    record_.Set(Outcome::kFailed, "retries");
    msgBox.DoModal(messages::kNandFault, 0, -1, 0);
    return Stop();
  }

  // Backup and re-creation. Without \_Temp there is no backup: the volume is
  // re-created all the same and the per-unit files are lost. A copy of a
  // per-unit file that fails is logged, not stopped at; the deletes and
  // folders that tidy up are not checked: what they leave undone is found by
  // the next test of existence, and a volume the re-creation left unusable
  // by the room test below.
  platform::IgnoreError(files.CreateDirectory(paths::kBackup));
  if (!Exists(paths::kBackup)) {
    static_cast<void>(formatNANDFlash(0));
  } else {
    done = 0;
    total = 0;
    FindFileCount(paths::kNandSettings, &appBytes);
    for (const KeptFile& kept : kKeptFiles) {
      if (Exists(kept.unit)) ++total;
    }
    total *= 2;
    DrawBar(status::kBackup);
    BackUpUnitFiles([this] { ++done; });
    DrawBar(status::kBackup);
    static_cast<void>(formatNANDFlash(0));
    RestoreUnitFiles([this] { ++done; });
  }

  done = 0;
  total = 0;
  appBytes = 0;
  FindFileCount(paths::kPackageApps, &appBytes);

  if (!storage::HasRoomFor(GetAvail(), appBytes)) {
    if (CheckNANDFlash() == 0) return VolumeFault();
    if (!storage::HasRoomFor(GetAvail(), appBytes)) {
      services().log.Install("too-large", 0, total, 0);
      record_.Set(Outcome::kRefused, "capacity");
      msgBox.DoModal(messages::kPackageTooLarge, 0, -1, 0);
      return Cancel();
    }
  }

  if (total != 0) {
    upgraded = 1;
    if (CheckNANDFlash() == 0) return VolumeFault();
    done = 0;
    DrawBar(status::kCopy);
    // A copy that failed or that nothing vouches for, did not become durable
    // or does not read back as the package holds it ends the same way: the
    // package stays on the card and the next start installs it again. Each
    // file is judged as it is copied, before it takes its name, so that
    // whatever cuts the install short leaves no installed file that nothing
    // vouched for; the read-back then checks the medium.
    const char* fault = nullptr;
    std::u16string refused;
    integrity::CopyVouching vouching;
    storage::CopyResult copy;
    if (!InstallVouching(&vouching)) {
      fault = "not-vouched";
      refused = paths::kDeviceCrcApp;
    } else if (MoveFileW(
                   paths::kPackageApps, paths::kNandApps, status::kCopy,
                   [&](std::u16string_view file, platform::File& bytes) {
                     return vouching.Vouches(file, bytes);
                   },
                   &copy) == 0) {
      fault = copy.end == storage::CopyEnd::kNotVouched ? "not-vouched" : "copy-failed";
      if (!copy.file.empty()) refused = std::u16string(paths::kPackageApps) + u"\\" + copy.file;
    } else if (!MakeDurable(paths::kNand)) {
      fault = "not-durable";
    }
    const uint32_t copied = done;
    const uint32_t listed = total;
    installVerified_ = 0;
    if (fault == nullptr && VerifyInstalledFiles() == 0) fault = "verify-failed";
    services().log.Install(fault == nullptr ? "ok" : fault, copied, listed, installVerified_,
                           refused);
    if (fault != nullptr) {
      CountFailedInstall();
      record_.Set(Outcome::kFailed, "copy");
      msgBox.DoModal(messages::kCopyFailed, 0, -1, 0);
      return Reboot();
    }
    // The bytes the version was decided from (and, signed, checked), not
    // the card's file as it may be now. Unchecked: a unit without the
    // installed manifest takes the next package without a question.
    // Durable once replaced.
    static_cast<void>(ReplaceWithBytes(paths::kNandVersion, sdVersionText));
    ClearFailedInstalls();
    if (!MarkerCounts(paths::kKeepMarker)) {
      done = 0;
      total = 0;
      FindFileCount(paths::kPackageApps, nullptr);
      DeleteDirectory(paths::kPackageApps, status::kDeletePackage);
      platform::IgnoreError(files.RemoveDirectory(paths::kPackageApps));
      platform::IgnoreError(files.RemoveDirectory(paths::kPackage));
    }
  }

  ForgetTaken(paths::kTakenByBootStep);
  ForgetTaken(paths::kTakenByOsStep);
  if (!MarkerCounts(paths::kKeepMarker)) {
    platform::IgnoreError(files.DeleteFile(paths::kNandTripFirmware));
    platform::IgnoreError(files.DeleteFile(paths::kPackageTripFirmware));
    DeleteDirectory(paths::kPackage, status::kDeletePackage);
    platform::IgnoreError(files.RemoveDirectory(paths::kPackage));
  }

  DrawMsg(upgraded == 1 ? status::kClosingDone : status::kClosingNothing);
  if (upgraded == 1) {
    record_.SetUpgraded();
  } else {
    record_.Set(Outcome::kNothingToInstall, "empty-package");
  }
  msgBox.DoModal(messages::kCompleted, 0, 1500, 0);
  Reboot();
}
