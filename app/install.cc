// The application install: keeps the per-unit files across the re-creation
// of the application volume, tests the room, copies the package's
// applications and version manifest to the unit, takes the package off the
// card and asks for the reboot. It never goes back to the sequence: it
// always asks for the run's end, a reboot, a stop or a cancel.
//
// The power may go at any moment, and the tool then runs again from the card
// at the next start. So every step makes durable what the next relies on:
// the backups before the volume is emptied, the applications before they are
// read back, and the record that the install completed before the package
// leaves the card. A start that finds that record finishes the install's
// end without a question. The per-unit files and the records are replaced
// whole (ReplaceFile), never rewritten in place, so no run ever takes a
// half-written copy for a good one.

#include <charconv>
#include <optional>

#include "app/messages.h"
#include "app/paths.h"
#include "app/refirm_dlg.h"
#include "app/status_codes.h"
#include "integrity/crc_gate.h"
#include "integrity/release_counter.h"
#include "integrity/sha256.h"
#include "integrity/signed_listing.h"
#include "platform/text.h"
#include "storage/app_volume_space.h"
#include "storage/file_tree.h"

namespace {

struct KeptFile {
  const char16_t* unit;
  const char16_t* backup;
};

// Failed installs of one package in a row before the unit stops trying.
constexpr int kInstallTries = 3;

std::string Digest(std::string_view bytes) {
  integrity::Sha256 sha;
  sha.Add(bytes.data(), bytes.size());
  return integrity::HexDigest(sha.Finish());
}

// The package as the count of failed installs knows it: the version
// manifest it was decided from and what its applications hold.
std::string PackageIdentity(const std::string& version, AppsHeld apps) {
  std::string text = version;
  text += '\n';
  text += std::to_string(apps.files);
  text += ' ';
  text += std::to_string(apps.bytes);
  return Digest(text);
}

// The order of every pass over them.
constexpr KeptFile kKeptFiles[] = {
    {paths::kNandGcCache, paths::kBackupGcCache},
    {paths::kNandScCache, paths::kBackupScCache},
    {paths::kNandTouch, paths::kBackupTouch},
};

// The record of a completed install (paths::kCompletedInstall).
struct CompletedInstall {
  AppsHeld apps;
  bool keep_package = false;
  std::string version_digest;       // of the package's version manifest as read
  std::optional<uint32_t> counter;  // the release counter, on a unit with keys
  std::string installed;            // the bytes recorded as the installed version
};

std::string CompletedInstallText(const CompletedInstall& done) {
  // Built by appending: GCC's optimiser takes `" " + number` for an
  // overlapping copy.
  std::string text = std::to_string(done.apps.files);
  text.append(" ").append(std::to_string(done.apps.bytes));
  text.append(done.keep_package ? " keep " : " clean ").append(done.version_digest);
  if (done.counter) text.append(" ").append(std::to_string(*done.counter));
  text.append("\n").append(done.installed);
  return text;
}

template <typename Number>
bool ParseNumber(std::string_view word, Number* number) {
  const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), *number);
  return !word.empty() && ec == std::errc() && end == word.data() + word.size();
}

// False for a text that is no such record.
bool ParseCompletedInstall(std::string_view text, CompletedInstall* done) {
  const size_t line_end = text.find('\n');
  if (line_end == std::string_view::npos) return false;
  // The counter, the fifth word, only on a unit with keys.
  std::string_view words[5];
  std::string_view line = text.substr(0, line_end);
  for (std::string_view& word : words) {
    const size_t space = line.find(' ');
    word = line.substr(0, space);
    line = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
  }
  uint32_t counter = 0;
  if (!line.empty() || !ParseNumber(words[0], &done->apps.files) ||
      !ParseNumber(words[1], &done->apps.bytes) || (words[2] != "keep" && words[2] != "clean") ||
      words[3].size() != 64 ||
      (!words[4].empty() && !integrity::ParseCounterDigits(words[4], &counter))) {
    return false;
  }
  done->keep_package = words[2] == "keep";
  done->version_digest = words[3];
  if (!words[4].empty()) done->counter = counter;
  done->installed = text.substr(line_end + 1);
  return true;
}

}  // namespace

bool CRefirmDlg::BackUpUnitFiles(const std::function<void()>& on_file) {
  platform::IgnoreError(services().files->CreateDirectory(paths::kBackup));  // may be there
  bool kept_all = true;
  for (const KeptFile& kept : kKeptFiles) {
    if (!Exists(kept.unit)) continue;
    on_file();
    const platform::Error error = services().files->ReplaceFile(kept.unit, kept.backup);
    if (error != platform::Error::kOk) {
      services().log->UnitFileNotKept(UnitFileStep::kBackup, kept.unit, platform::ErrorName(error));
      kept_all = false;
    }
  }
  // Each backup is durable as it is made; this makes \_Temp's own entry so.
  return kept_all && MakeDurable(paths::kBackup);
}

void CRefirmDlg::RestoreUnitFiles(const std::function<void()>& on_file) {
  platform::IgnoreError(services().files->CreateDirectory(paths::kNandApps));
  for (const KeptFile& kept : kKeptFiles) {
    if (!Exists(kept.backup)) continue;
    on_file();
    const platform::Error error = services().files->ReplaceFile(kept.backup, kept.unit);
    if (error != platform::Error::kOk) {
      services().log->UnitFileNotKept(UnitFileStep::kRestore, kept.unit,
                                      platform::ErrorName(error));
    }
  }
}

namespace {

// The count the record holds for the package of `identity`; 0 for another
// package's count or none.
int FailedInstallsOf(platform::FileSystem& files, const std::string& identity) {
  std::string text;
  if (integrity::ReadManifest(files, paths::kFailedInstalls, &text, nullptr, 128) !=
      integrity::ManifestRead::kRead) {
    return 0;
  }
  const size_t space = text.find(' ');
  if (space == std::string::npos || text.substr(space + 1) != identity + "\n") return 0;
  int count = 0;
  for (size_t i = 0; i < space; ++i) {
    if (text[i] < '0' || text[i] > '9' || count > 1000) return 0;
    count = count * 10 + (text[i] - '0');
  }
  return count;
}

}  // namespace

int CRefirmDlg::FailedInstalls(const AppsHeld& apps) {
  return FailedInstallsOf(services().files, PackageIdentity(sdVersionText, apps));
}

bool CRefirmDlg::CountFailedInstall(const AppsHeld& apps) {
  const std::string identity = PackageIdentity(sdVersionText, apps);
  const std::string text =
      std::to_string(FailedInstallsOf(services().files, identity) + 1) + " " + identity + "\n";
  return ReplaceWithBytes(paths::kFailedInstalls, text);
}

RunEnd CRefirmDlg::TooLarge(uint32_t files) {
  services().log->Install(InstallResult::kTooLarge, 0, files, 0);
  return {
      RunEnd::kCancel, Outcome::kRefused, Reason::kCapacity, "", messages::kPackageTooLarge, -1};
}

RunEnd CRefirmDlg::VolumeFault(uint32_t files) {
  services().log->Install(InstallResult::kVolumeFault, 0, files, 0);
  return {RunEnd::kStop, Outcome::kFailed, Reason::kVolume, "", messages::kNandFault, -1};
}

RunEnd CRefirmDlg::FailInstall(const AppsHeld& apps, Reason reason, std::string detail) {
  // Uncounted, every later start would erase the volume and fail again, for
  // ever: a count that cannot be written stops the unit as the third
  // failure does.
  if (!CountFailedInstall(apps)) {
    return {RunEnd::kStop,     Outcome::kFailed,     Reason::kCount,
            std::move(detail), messages::kNandFault, -1};
  }
  return {RunEnd::kReboot, Outcome::kFailed, reason, std::move(detail), messages::kCopyFailed, -1};
}

bool CRefirmDlg::KeepsPackage() {
  // A flashing step that succeeds takes its image off the card: one still
  // there was not flashed, and the package stays whole for a start that
  // flashes it.
  return MarkerCounts(paths::kKeepMarker) || Exists(paths::kBootImage) || Exists(paths::kOsImage);
}

void CRefirmDlg::TakePackageOffCard(uint32_t app_files) {
  platform::FileSystem& files = services().files;
  done = 0;
  total = app_files;
  DeleteDirectory(paths::kPackageApps, status::kDeletePackage);
  platform::IgnoreError(files.RemoveDirectory(paths::kPackageApps));  // the caches stay in it
  platform::IgnoreError(files.DeleteFile(paths::kNandTripFirmware));
  platform::IgnoreError(files.DeleteFile(paths::kPackageTripFirmware));
  // The version manifest goes last: whatever a cut leaves of the package
  // still names the version, so that the next start knows it for this one.
  const std::u16string_view version = paths::kPackageVersion;
  const std::u16string_view spared[] = {paths::kGcCacheName, paths::kScCacheName,
                                        version.substr(version.rfind(u'\\') + 1)};
  storage::DeleteTree(files, paths::kPackage, false, spared, [this] {
    ++done;
    DrawBar(status::kDeletePackage);
  });
  platform::IgnoreError(files.DeleteFile(paths::kPackageVersion));
  platform::IgnoreError(files.RemoveDirectory(paths::kPackage));  // not while the caches are in it
}

RunEnd CRefirmDlg::EndInstall(bool keep_package, uint32_t app_files,
                              std::optional<uint32_t> counter) {
  // The package is installed and read back, its completion durable: only
  // now may the floor rise. A cut before the raise leaves the record, and
  // the start that finishes the install raises it.
  const bool raised = RaiseReleaseFloor(counter);
  if (!keep_package) TakePackageOffCard(app_files);
  // The records go once the card's changes are durable: a power cut before
  // that brings the package back, and the record is what tells the next
  // start that it is installed. The run log names a record that stays.
  if (keep_package || MakeDurable(paths::kCard)) {
    static_cast<void>(DropRecord(paths::kFailedInstalls));
    static_cast<void>(DropRecord(paths::kTakenByBootStep));
    static_cast<void>(DropRecord(paths::kTakenByOsStep));
    if (raised) static_cast<void>(DropRecord(paths::kCompletedInstall));
  }
  DrawMsg(status::kClosingDone);
  return Completed();
}

RunEnd CRefirmDlg::FinishCompletedInstall() {
  platform::FileSystem& files = services().files;
  std::string text;
  const integrity::ManifestRead read =
      integrity::ReadManifest(files, paths::kCompletedInstall, &text);
  if (read == integrity::ManifestRead::kMissing) return {};
  CompletedInstall done_install;
  CompletedCard card = CompletedCard::kDamaged;
  bool installed_version = false;  // the unit records the install's version
  AppsHeld apps;                   // what the card's App folder holds
  if (read == integrity::ManifestRead::kRead && ParseCompletedInstall(text, &done_install)) {
    // The unit holds that install, whatever the card holds now: the cut may
    // have come before its version was written.
    std::string recorded;
    installed_version = (integrity::ReadManifest(files, paths::kNandVersion, &recorded) ==
                             integrity::ManifestRead::kRead &&
                         recorded == done_install.installed) ||
                        ReplaceWithBytes(paths::kNandVersion, done_install.installed);
    // The package whole, or what its clean-up left of it: the version
    // manifest goes last, and what is left of the applications is less.
    std::string version;
    const bool has_version = ReadPackageVersion(&version);
    apps = CountPackageApps();
    const AppsHeld& installed = done_install.apps;
    if (has_version) {
      const bool part = apps.files < installed.files && apps.bytes <= installed.bytes;
      card = Digest(UsedVersionBytes(version)) == done_install.version_digest &&
                     (apps == installed || part)
                 ? CompletedCard::kInstalledPackage
                 : CompletedCard::kOtherPackage;
    } else if (apps.files != 0 || Exists(paths::kBootImage) || Exists(paths::kOsImage)) {
      card = CompletedCard::kOtherPackage;
    } else {
      card = Exists(paths::kPackage) ? CompletedCard::kInstalledPackage : CompletedCard::kNoPackage;
    }
  }
  services().log->CompletedInstall(card,
                                   JoinedVersion(ParseVersionManifest(done_install.installed)));
  // Another package, or none, or an installed version that cannot be
  // written: this start is an ordinary one, which installs the card's
  // package (again) if it holds one.
  if (card != CompletedCard::kInstalledPackage || !installed_version) {
    static_cast<void>(DropRecord(paths::kCompletedInstall));
    return {};
  }
  upgraded = 1;
  return EndInstall(done_install.keep_package, apps.files, done_install.counter);
}

RunEnd CRefirmDlg::InstallApplications(const AppsHeld& apps) {
  // A medium that failed this package's install three times running would
  // only be erased and fail again: the unit stops, its files untouched. The
  // count goes first, so that the next power cycle starts a fresh round.
  if (FailedInstalls(apps) >= kInstallTries) {
    static_cast<void>(DropRecord(paths::kFailedInstalls));  // the run log names one that stays
    services().log->Install(InstallResult::kGaveUp, 0, apps.files, 0);
    return {RunEnd::kStop, Outcome::kFailed, Reason::kRetries, "", messages::kNandFault, -1};
  }

  // Backup and re-creation. The volume is re-created only once every
  // per-unit file is kept in \_Temp, durably: a file that cannot be kept
  // (no \_Temp, no room there) fails the install with the volume as it was.
  // The folders that tidy up are not checked: what they leave undone is
  // found by the next test of existence, and a volume the re-creation left
  // unusable by the room test below.
  done = 0;
  total = 0;
  FindFileCount(paths::kNandSettings, nullptr);
  for (const KeptFile& kept : kKeptFiles) {
    if (Exists(kept.unit)) ++total;
  }
  total *= 2;
  DrawBar(status::kBackup);
  if (!BackUpUnitFiles([this] { ++done; })) {
    services().log->Install(InstallResult::kBackupFailed, 0, apps.files, 0);
    return FailInstall(apps, Reason::kBackup, "");
  }
  DrawBar(status::kBackup);
  static_cast<void>(formatNANDFlash(0));
  RestoreUnitFiles([this] { ++done; });

  appBytes = apps.bytes;  // what CheckNANDFlash judges
  if (!storage::HasRoomFor(GetAvail(), apps.bytes)) {
    if (CheckNANDFlash() == 0) return VolumeFault(apps.files);
    if (!storage::HasRoomFor(GetAvail(), apps.bytes)) return TooLarge(apps.files);
  }

  // Decided before the copy: whether an image was left on the card.
  const bool keep_package = KeepsPackage();
  upgraded = 1;
  if (CheckNANDFlash() == 0) return VolumeFault(apps.files);
  done = 0;
  total = apps.files;
  DrawBar(status::kCopy);
  // A copy that failed or that nothing vouches for, did not become durable
  // or does not read back as the package holds it ends the same way: the
  // package stays on the card and the next start installs it again. Each
  // file is judged as it is copied, before it takes its name, so that
  // whatever cuts the install short leaves no installed file that nothing
  // vouched for; the read-back then checks the medium.
  InstallResult fault = InstallResult::kOk;
  std::u16string refused;
  std::string cause;  // in words, for the run's end
  integrity::CopyVouching vouching;
  storage::CopyResult copy;
  if (!InstallVouching(&vouching)) {
    fault = InstallResult::kNotVouched;
    refused = paths::kDeviceCrcApp;
    cause = "cannot use " + platform::ToUtf8(refused);
  } else if (MoveFileW(
                 paths::kPackageApps, paths::kNandApps, status::kCopy,
                 [&](std::u16string_view file, platform::File& bytes) {
                   return vouching.Vouches(file, bytes);
                 },
                 &copy) == 0) {
    const bool not_vouched = copy.end == storage::CopyEnd::kNotVouched;
    fault = not_vouched ? InstallResult::kNotVouched : InstallResult::kCopyFailed;
    cause = not_vouched ? "not as checked" : "copy failed";
    if (!copy.file.empty()) {
      refused = std::u16string(paths::kPackageApps) + u"\\" + copy.file;
      cause += ": " + integrity::ListedPath(paths::kPackage, refused);
    }
  } else if (!MakeDurable(paths::kNand)) {
    fault = InstallResult::kNotDurable;
    cause = "the copy did not become durable";
  }
  const uint32_t copied = done;
  const uint32_t listed = total;
  installVerified_ = 0;
  if (fault == InstallResult::kOk && VerifyInstalledFiles(&cause) == 0) {
    fault = InstallResult::kVerifyFailed;
  }
  // The install is complete once its record is durable, before anything
  // leaves the card; the installed version follows it, and one that cannot
  // be written takes the record back: the next start installs again. The
  // bytes the version was decided from (and, signed, checked), not the
  // card's file as it may be now.
  const std::string& version = sdVersionText;
  if (fault == InstallResult::kOk) {
    const CompletedInstall done_install{apps, keep_package, Digest(sdVersionText), KeyedCounter(),
                                        version};
    if (!ReplaceWithBytes(paths::kCompletedInstall, CompletedInstallText(done_install))) {
      fault = InstallResult::kNotRecorded;
      refused = paths::kCompletedInstall;
    } else if (!ReplaceWithBytes(paths::kNandVersion, version)) {
      fault = InstallResult::kNotRecorded;
      refused = paths::kNandVersion;
      static_cast<void>(DropRecord(paths::kCompletedInstall));
    }
    if (fault == InstallResult::kNotRecorded) cause = "not recorded: " + platform::ToUtf8(refused);
  }
  services().log->Install(fault, copied, listed, installVerified_, refused);
  if (fault != InstallResult::kOk) {
    return FailInstall(apps, fault == InstallResult::kNotRecorded ? Reason::kRecord : Reason::kCopy,
                       std::move(cause));
  }
  return EndInstall(keep_package, apps.files, KeyedCounter());
}
