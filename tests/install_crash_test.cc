// The whole upgrade on a unit whose disk fails or loses power. Ended at
// every change it makes to the disk (killed, keeping what the system had
// taken; or a power cut, keeping only what was made durable) and run again
// from the card, the unit never loses its own files, never names a version
// it does not hold whole, and ends with a working unit. A copy that fails or
// that the medium damages ends in the reboot with the package on the card,
// and the next start installs it.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/messages.h"
#include "app/paths.h"
#include "app/refirm_dlg.h"
#include "integrity/crc_gate.h"
#include "integrity/release_floor.h"
#include "integrity/sha256.h"
#include "integrity/signed_listing.h"
#include "platform/app_volume.h"
#include "platform/text.h"
#include "storage/file_tree.h"
#include "tests/support/dialog_rig.h"
#include "tests/support/disk_volume.h"
#include "tests/support/faulty_file_system.h"
#include "tests/support/memory_file_system.h"
#include "tests/support/pattern_bytes.h"
#include "tests/support/temp_folder.h"
#include "tests/support/upgrade_run.h"
#include "trip/trip_protocol.h"

namespace {

using platform::Error;
using testing_support::DialogRig;
using testing_support::DiskVolume;
using testing_support::FaultyFileSystem;
using testing_support::MemoryFileSystem;
using testing_support::PatternBytes;
using Op = FaultyFileSystem::Op;

constexpr char kOldVersion[] = "VD4|1|b1|o1|a1";
constexpr char kNewVersion[] = "VD4|2|b2|o2|a2";

// The unit's own files, which every upgrade must keep.
const struct {
  const char16_t* path;
  const char* bytes;
} kUnitFiles[] = {
    {u"\\NAND_FLASH\\App\\gccache.dat", "the unit's map cache"},
    {u"\\NAND_FLASH\\App\\sccache.dat", "the unit's search cache"},
    {u"\\NAND_FLASH\\touch.dat", "the unit's touch calibration"},
};

// The package's applications: files of the App folder and of Kivelstone
// (both in the application manifest) and one deeper (no manifest line).
const struct {
  const char16_t* name;  // under App
  size_t size;
} kApps[] = {
    {u"Main.exe", 3000},      {u"Engine.dll", 70000}, {u"Kivelstone\\north.map", 5000},
    {u"Data\\deep.bin", 900}, {u"empty.txt", 0},
};

constexpr char16_t kDeep[] = u"Data\\deep.bin";

std::u16string Package(const char16_t* name) {
  return std::u16string(paths::kPackageApps) + u"\\" + name;
}
std::u16string Installed(const char16_t* name) {
  return std::u16string(paths::kNandApps) + u"\\" + name;
}

// A unit with an older install and its own files, and a newer package on the
// card with its application manifest; the TRIP board is not asked.
std::unique_ptr<MemoryFileSystem> UnitDisk() {
  auto disk = std::make_unique<MemoryFileSystem>();
  disk->WriteFile(paths::kNandVersion, kOldVersion);
  disk->WriteFile(paths::kLauncher, "the old launcher");
  disk->WriteFile(u"\\NAND_FLASH\\App\\Old.dll", "an old library");
  disk->WriteFile(u"\\NAND_FLASH\\App\\Settings\\user.cfg", "settings");
  for (const auto& file : kUnitFiles) disk->WriteFile(file.path, file.bytes);
  disk->WriteFile(u"\\_Temp\\placeholder", "");
  disk->WriteFile(u"\\Temp\\placeholder", "");
  disk->WriteFile(paths::kPackageVersion, kNewVersion);
  disk->WriteFile(paths::kNoTripMarker, "");
  uint32_t salt = 1;
  for (const auto& app : kApps) disk->WriteFile(Package(app.name), PatternBytes(app.size, salt++));
  const auto parts = integrity::GateParts(paths::kGatePaths);
  disk->WriteFile(paths::kPackageCrcApp,
                  integrity::UnitManifest(*disk, paths::kGatePaths, parts[2]));
  return disk;
}

// Every box is answered: a question with yes, any other box closed.
constexpr const char* kAnswers = testing_support::kYesToEveryBox;

// One run of the tool on `files` from the start of the upgrade to its end.
struct Outcome {
  std::vector<std::string> messages;
  std::string ending;
  std::vector<testing_support::JsonLine> verify;   // the read-back's events
  std::vector<testing_support::JsonLine> install;  // the install's own
  std::string reason;                              // of the run's outcome
  std::vector<testing_support::JsonLine> events;   // all of them

  std::vector<testing_support::JsonLine> Named(const std::string& event) const {
    std::vector<testing_support::JsonLine> named;
    for (const auto& e : events) {
      if (e.Event() == event) named.push_back(e);
    }
    return named;
  }
};

// The dialog as the gate leaves it once a package's signature has held.
class SignedDialog : public CRefirmDlg {
 public:
  using CRefirmDlg::CRefirmDlg;
  void Trust(const integrity::SignedListing& listing) {
    signedListing = std::make_unique<integrity::SignedListing>(listing);
  }
  // As the sequence leaves a unit that trusts a key once it took the
  // package's release counter and read its version.
  void TakeCounter(uint32_t counter) {
    keysRequired = true;
    releaseCounter = counter;
    if (GetVersion() == 0) throw std::logic_error("no version");
  }
};

class InstallCrash : public ::testing::Test {
 protected:
  Outcome Upgrade(platform::FileSystem& files, uint64_t capacity = 64ull << 20) {
    DialogRig rig(root_.path(), kAnswers, nullptr, &files);
    DiskVolume volume(files, capacity);
    rig.services().volume = &volume;
    CRefirmDlg& dialog = rig.Open<CRefirmDlg>();
    dialog.Update();
    return Outcome{rig.MessageTexts(),
                   rig.Ending(),
                   rig.Named("verify"),
                   rig.Named("install"),
                   platform::WordOf(kReasonWords, dialog.record().reason(), ""),
                   rig.events};
  }

  // The install alone, as the sequence enters it once the gate has passed a
  // package whose signature held.
  // With `counter`, on a unit that trusts a key and took that release
  // counter.
  Outcome InstallSigned(platform::FileSystem& files, const integrity::SignedListing& listing,
                        std::optional<uint32_t> counter = std::nullopt) {
    DialogRig rig(root_.path(), kAnswers, nullptr, &files);
    DiskVolume volume(files);
    rig.services().volume = &volume;
    SignedDialog& dialog = rig.Open<SignedDialog>();
    dialog.Trust(listing);
    if (counter) dialog.TakeCounter(*counter);
    return Alone(rig, dialog);
  }

  // What the install alone asks for: the boxes it showed and the last one
  // it asks the sequence to show, the end and its reason.
  static Outcome Alone(DialogRig& rig, CRefirmDlg& dialog) {
    const RunEnd asked = dialog.InstallApplications(dialog.CountPackageApps());
    std::vector<std::string> messages = rig.MessageTexts();
    if (asked.message != nullptr) messages.push_back(platform::ToUtf8(asked.message));
    return Outcome{messages,
                   testing_support::AskedEnding(asked),
                   rig.Named("verify"),
                   rig.Named("install"),
                   platform::WordOf(kReasonWords, asked.reason, ""),
                   rig.events};
  }

  testing_support::TempFolder root_{"crash"};
};

// Whether the unit holds the package's applications, byte for byte.
bool HoldsThePackage(MemoryFileSystem& disk, MemoryFileSystem& package) {
  for (const auto& app : kApps) {
    if (disk.ReadFile(Installed(app.name)) != package.ReadFile(Package(app.name))) return false;
  }
  return true;
}

bool PackageOnTheCard(MemoryFileSystem& disk, MemoryFileSystem& package) {
  for (const auto& app : kApps) {
    if (disk.ReadFile(Package(app.name)) != package.ReadFile(Package(app.name))) return false;
  }
  return disk.ReadFile(paths::kPackageVersion) == kNewVersion;
}

enum class Cut { kKill, kPowerCut };

class InstallCrashSweep : public InstallCrash, public ::testing::WithParamInterface<Cut> {};

TEST_P(InstallCrashSweep, EveryCutLeavesAUnitThatTheNextRunMakesWhole) {
  const std::unique_ptr<MemoryFileSystem> pristine = UnitDisk();
  int mutations = 0;
  {
    const std::unique_ptr<MemoryFileSystem> disk = UnitDisk();
    FaultyFileSystem counting(*disk);
    const Outcome run = Upgrade(counting);
    ASSERT_EQ(run.ending, "reboot") << "the upgrade does not complete without faults";
    ASSERT_TRUE(HoldsThePackage(*disk, *pristine));
    mutations = counting.Mutations();
  }
  ASSERT_GT(mutations, 40);

  for (int n = 0; n <= mutations; ++n) {
    SCOPED_TRACE("cut after " + std::to_string(n) + " of " + std::to_string(mutations) +
                 " changes");
    const std::unique_ptr<MemoryFileSystem> disk = UnitDisk();
    {
      FaultyFileSystem files(*disk);
      files.CutPowerAfter(n);
      Upgrade(files);
    }
    if (GetParam() == Cut::kPowerCut) disk->LoseUnsyncedChanges();
    // Never the new version over applications that are not all there.
    if (disk->ReadFile(paths::kNandVersion) == kNewVersion) {
      ASSERT_TRUE(HoldsThePackage(*disk, *pristine)) << "the version names a partial install";
    }

    const Outcome again = Upgrade(*disk);
    for (const auto& file : kUnitFiles) {
      ASSERT_EQ(disk->ReadFile(file.path), file.bytes) << platform::ToUtf8(file.path);
    }
    ASSERT_TRUE(again.ending == "reboot" || again.ending == "launcher") << again.ending;
    ASSERT_TRUE(disk->ReadFile(paths::kLauncher).has_value())
        << "no launcher after " << again.ending;
    const bool upgraded =
        disk->ReadFile(paths::kNandVersion) == kNewVersion && HoldsThePackage(*disk, *pristine);
    const bool untouched =
        disk->ReadFile(paths::kNandVersion) == kOldVersion && PackageOnTheCard(*disk, *pristine);
    ASSERT_TRUE(upgraded || untouched) << "second run: " << again.ending;
  }
}

INSTANTIATE_TEST_SUITE_P(Install, InstallCrashSweep, ::testing::Values(Cut::kKill, Cut::kPowerCut),
                         [](const auto& info) {
                           return std::string(info.param == Cut::kKill ? "Killed" : "PowerCut");
                         });

// The number, counted per kind, of the first call of `kind` whose log line
// starts with `line`, in a run without faults.
int NthCall(const std::vector<std::string>& log, const std::string& kind, const std::string& line) {
  int nth = 0;
  for (const std::string& call : log) {
    if (call.rfind(kind + " ", 0) != 0) continue;
    ++nth;
    if (call.rfind(line, 0) == 0) return nth;
  }
  return 0;
}

TEST_F(InstallCrash, AFailedOrDamagedCopyRebootsWithThePackageOnTheCard) {
  const std::string engine = platform::ToUtf8(Installed(u"Engine.dll"));
  const std::string package_engine = platform::ToUtf8(Package(u"Engine.dll"));
  std::vector<std::string> clean_log;
  {
    const auto disk = UnitDisk();
    FaultyFileSystem files(*disk);
    ASSERT_EQ(Upgrade(files).ending, "reboot");
    clean_log = files.Log();
  }
  const int engine_copy = NthCall(clean_log, "copy", "copy " + package_engine);
  const int nand_sync = NthCall(clean_log, "sync", "sync \\NAND_FLASH") + 1;  // after the copy
  const int engine_read_back = NthCall(clean_log, "open-read", "open-read " + engine);
  const int deep_copy = NthCall(clean_log, "copy", "copy " + platform::ToUtf8(Package(kDeep)));
  ASSERT_GT(engine_copy, 0);
  ASSERT_GT(engine_read_back, 0);
  ASSERT_GT(deep_copy, 0);

  const std::string package_engine_file = platform::ToUtf8(Package(u"Engine.dll"));
  const struct {
    const char* name;
    std::function<void(FaultyFileSystem&)> fault;
    std::string install_result;
    std::string install_file;   // the file that ended the copy, if one did
    std::string verify_result;  // empty: the read-back is not reached
    std::string verify_file = "\\SD_CARD\\SYSTEM\\App\\engine.dll";
  } cases[] = {
      {"the volume is full", [&](auto& f) { f.FailNth(Op::kCopy, engine_copy, Error::kNoSpace); },
       "copy-failed", package_engine_file, ""},
      {"the volume fails to write", [&](auto& f) { f.FailNth(Op::kCopy, engine_copy, Error::kIo); },
       "copy-failed", package_engine_file, ""},
      {"the volume does not take the copy durably",
       [&](auto& f) { f.FailNth(Op::kSync, nand_sync, Error::kIo); }, "not-durable", "", ""},
      // The manifest lists it: the copy is held against its line before it
      // takes its name.
      {"the medium damages a listed file as it is copied",
       [&](auto& f) { f.CorruptNth(Op::kCopy, engine_copy); }, "not-vouched", package_engine_file,
       ""},
      {"an installed file cannot be read back",
       [&](auto& f) { f.FailNth(Op::kOpenRead, engine_read_back, Error::kIo); }, "verify-failed",
       "", "unreadable"},
      // No manifest line lists it: the read-back holds it against the
      // package's copy.
      {"the medium damages a file below the listed folders",
       [&](auto& f) { f.CorruptNth(Op::kCopy, deep_copy); }, "verify-failed", "", "mismatch",
       "\\SD_CARD\\SYSTEM\\App\\Data\\deep.bin"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto pristine = UnitDisk();
    const auto disk = UnitDisk();
    Outcome run;
    {
      FaultyFileSystem files(*disk);
      c.fault(files);
      run = Upgrade(files);
    }
    EXPECT_EQ(run.messages, std::vector<std::string>{platform::ToUtf8(messages::kCopyFailed)});
    EXPECT_EQ(run.ending, "reboot");
    EXPECT_FALSE(disk->ReadFile(paths::kNandVersion).has_value());
    EXPECT_TRUE(PackageOnTheCard(*disk, *pristine));
    ASSERT_EQ(run.install.size(), 1u);
    EXPECT_EQ(run.install[0].Str("result"), c.install_result);
    EXPECT_EQ(run.install[0].Has("file") ? run.install[0].Str("file") : "", c.install_file);
    if (c.install_result == "not-vouched") {
      EXPECT_FALSE(disk->ReadFile(Installed(u"Engine.dll")).has_value())
          << "a copy nothing vouches for took its name";
    }
    if (c.verify_result.empty()) {
      EXPECT_TRUE(run.verify.empty());
    } else {
      ASSERT_EQ(run.verify.size(), 1u);
      EXPECT_EQ(run.verify[0].Str("result"), c.verify_result);
      EXPECT_EQ(run.verify[0].Str("file"), c.verify_file);
    }
    for (const auto& file : kUnitFiles) EXPECT_EQ(disk->ReadFile(file.path), file.bytes);

    // The next start installs the package.
    const Outcome again = Upgrade(*disk);
    EXPECT_EQ(again.ending, "reboot");
    EXPECT_EQ(disk->ReadFile(paths::kNandVersion), kNewVersion);
    EXPECT_TRUE(HoldsThePackage(*disk, *pristine));
    ASSERT_EQ(again.verify.size(), 1u);
    EXPECT_EQ(again.verify[0].Str("result"), "ok");
    EXPECT_EQ(again.verify[0].Int("verified"), 5);  // every application, at every level
  }
}

// A backup that fails stops before the volume is re-created: the unit's
// applications and its own files stay as they were, and the install counts
// as failed. With \_Temp full the count cannot be written either, and the
// unit stops as after a third failure.
TEST_F(InstallCrash, ABackupThatFailsLeavesTheVolumeAsItWas) {
  std::vector<std::string> clean_log;
  {
    const auto disk = UnitDisk();
    FaultyFileSystem files(*disk);
    ASSERT_EQ(Upgrade(files).ending, "reboot");
    clean_log = files.Log();
  }
  const int touch_backup = NthCall(clean_log, "replace", "replace \\NAND_FLASH\\touch.dat ");
  ASSERT_GT(touch_backup, 0);
  const struct {
    const char* name;
    std::function<void(MemoryFileSystem&, FaultyFileSystem&)> fault;
    std::string error;
    std::string ending;
    std::string reason;
    bool counted;
  } cases[] = {
      {"the touch calibration's backup fails",
       [&](MemoryFileSystem&, FaultyFileSystem& f) {
         f.FailNth(Op::kReplace, touch_backup, Error::kNoSpace);
       },
       platform::ErrorName(Error::kNoSpace), "reboot", "backup", true},
      {"\\_Temp is full",
       [](MemoryFileSystem& d, FaultyFileSystem&) { d.SetRoom(paths::kBackup, 0); },
       platform::ErrorName(Error::kNoSpace), "stop", "count", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = UnitDisk();
    const auto disk = UnitDisk();
    Outcome run;
    {
      FaultyFileSystem files(*disk);
      c.fault(*disk, files);
      run = Upgrade(files);
    }
    EXPECT_EQ(run.ending, c.ending);
    EXPECT_EQ(run.reason, c.reason);
    ASSERT_EQ(run.install.size(), 1u);
    EXPECT_EQ(run.install[0].Str("result"), "backup-failed");
    const std::vector<testing_support::JsonLine> lost = run.Named("unit-file-not-kept");
    ASSERT_FALSE(lost.empty());
    EXPECT_EQ(lost.back().Str("step"), "backup");
    EXPECT_EQ(lost.back().Str("file"), "\\NAND_FLASH\\touch.dat");
    EXPECT_EQ(lost.back().Str("error"), c.error);
    // Nothing was erased: the old install and the unit's own files.
    for (const char16_t* path :
         {paths::kNandVersion, paths::kLauncher, u"\\NAND_FLASH\\App\\Old.dll",
          u"\\NAND_FLASH\\App\\Settings\\user.cfg"}) {
      EXPECT_EQ(disk->ReadFile(path), before->ReadFile(path)) << platform::ToUtf8(path);
    }
    for (const auto& file : kUnitFiles) EXPECT_EQ(disk->ReadFile(file.path), file.bytes);
    EXPECT_TRUE(PackageOnTheCard(*disk, *before));
    EXPECT_EQ(disk->ReadFile(paths::kFailedInstalls).value_or("").starts_with("1 "), c.counted);
  }
}

// A medium that damages the same file at every install: the unit tries
// three starts running, then stops at the fourth with its own files kept,
// and a person's power cycle after that starts a fresh round. A sound medium
// then installs.
TEST_F(InstallCrash, AnInstallThatFailsThreeTimesRunningStopsTheUnit) {
  const std::string package_engine = platform::ToUtf8(Package(u"Engine.dll"));
  int engine_copy = 0;
  {
    const auto disk = UnitDisk();
    FaultyFileSystem files(*disk);
    ASSERT_EQ(Upgrade(files).ending, "reboot");
    engine_copy = NthCall(files.Log(), "copy", "copy " + package_engine);
  }
  ASSERT_GT(engine_copy, 0);
  const auto pristine = UnitDisk();
  const auto disk = UnitDisk();
  const std::vector<std::string> copy_failed = {platform::ToUtf8(messages::kCopyFailed)};
  const std::vector<std::string> stopped = {platform::ToUtf8(messages::kNandFault)};
  const struct {
    const char* ending;
    std::vector<std::string> messages;
  } starts[] = {{"reboot", copy_failed},
                {"reboot", copy_failed},
                {"reboot", copy_failed},
                {"stop", stopped},
                {"reboot", copy_failed}};
  for (size_t i = 0; i < std::size(starts); ++i) {
    SCOPED_TRACE("start " + std::to_string(i + 1));
    Outcome run;
    {
      FaultyFileSystem files(*disk);
      files.CorruptNth(Op::kCopy, engine_copy);
      run = Upgrade(files);
    }
    EXPECT_EQ(run.ending, starts[i].ending);
    EXPECT_EQ(run.messages, starts[i].messages);
    for (const auto& file : kUnitFiles) EXPECT_EQ(disk->ReadFile(file.path), file.bytes);
    EXPECT_TRUE(PackageOnTheCard(*disk, *pristine));
    EXPECT_FALSE(disk->ReadFile(paths::kNandVersion).has_value());
  }
  const Outcome sound = Upgrade(*disk);
  EXPECT_EQ(sound.ending, "reboot");
  EXPECT_EQ(disk->ReadFile(paths::kNandVersion), kNewVersion);
  EXPECT_TRUE(HoldsThePackage(*disk, *pristine));
}

}  // namespace

namespace {

// With the gate switched off, the package's own manifest is all the
// read-back has; where it is out of date the package's file decides, so the
// install goes through instead of failing at every start to come.
TEST_F(InstallCrash, WithoutTheGateAnOutOfDateManifestDoesNotFailTheInstall) {
  const auto pristine = UnitDisk();
  const auto disk = UnitDisk();
  disk->WriteFile(paths::kNoCrcMarker, "");
  std::string manifest = *disk->ReadFile(paths::kPackageCrcApp);
  manifest[2] = manifest[2] == '0' ? '1' : '0';  // the first line's checksum
  disk->WriteFile(paths::kPackageCrcApp, manifest);

  const Outcome run = Upgrade(*disk);
  EXPECT_EQ(run.ending, "reboot");
  EXPECT_EQ(disk->ReadFile(paths::kNandVersion), kNewVersion);
  EXPECT_TRUE(HoldsThePackage(*disk, *pristine));
  ASSERT_EQ(run.verify.size(), 1u);
  EXPECT_EQ(run.verify[0].Str("result"), "ok");
  EXPECT_EQ(run.verify[0].Str("manifest"), "\\SD_CARD\\SYSTEM\\crcApp.ini");
  EXPECT_EQ(run.verify[0].Int("verified"), 5);
  EXPECT_TRUE(run.verify[0].Has("reason"));
}

}  // namespace

namespace {

// A volume too full to work with is emptied before anything else; the
// unit's own files are kept across that as across the install's own
// re-creation.
TEST_F(InstallCrash, AFullVolumeIsEmptiedWithTheUnitsOwnFilesKept) {
  const auto pristine = UnitDisk();
  const auto disk = UnitDisk();
  disk->WriteFile(u"\\NAND_FLASH\\App\\filler.bin", std::string(3 << 20, 'f'));
  const Outcome run = Upgrade(*disk, 3 << 20);
  EXPECT_EQ(run.ending, "reboot");
  EXPECT_FALSE(disk->ReadFile(u"\\NAND_FLASH\\App\\filler.bin").has_value());
  EXPECT_TRUE(HoldsThePackage(*disk, *pristine));
  for (const auto& file : kUnitFiles) {
    EXPECT_EQ(disk->ReadFile(file.path), file.bytes) << platform::ToUtf8(file.path);
  }
}

}  // namespace

namespace {

// The package's applications as its signed manifest lists them.
integrity::SignedListing ListingOf(MemoryFileSystem& package) {
  std::vector<integrity::SignedEntry> entries;
  for (const auto& app : kApps) {
    std::string path = "App/" + platform::ToUtf8(app.name);
    std::replace(path.begin(), path.end(), '\\', '/');
    const std::string bytes = *package.ReadFile(Package(app.name));
    integrity::Sha256 sha;
    sha.Add(bytes.data(), bytes.size());
    entries.push_back({path, sha.Finish()});
  }
  integrity::SignedListing listing;
  std::string clash;
  EXPECT_TRUE(integrity::SignedListing::Make(std::move(entries), "unit.pem", &listing, &clash));
  return listing;
}

// On a unit that trusts a key, every application is held against the
// signed listing as it is copied, under a temporary name: one the listing
// does not vouch for never takes its name, the copy ends there, the package
// stays on the card and the next start installs it again.
TEST_F(InstallCrash, TheSignedCopyGivesNoNameToWhatTheListingDoesNotVouchFor) {
  const auto pristine = UnitDisk();
  const integrity::SignedListing listing = ListingOf(*pristine);
  std::vector<std::string> clean_log;
  {
    const auto disk = UnitDisk();
    FaultyFileSystem files(*disk);
    const Outcome run = InstallSigned(files, listing);
    ASSERT_EQ(run.ending, "reboot");
    ASSERT_EQ(run.verify.size(), 1u);
    EXPECT_EQ(run.verify[0].Str("result"), "ok");
    EXPECT_EQ(run.verify[0].Str("manifest"), "\\SD_CARD\\SYSTEM\\manifest.sha256");
    EXPECT_EQ(run.verify[0].Int("verified"), 5);
    clean_log = files.Log();
  }
  const int deep_copy = NthCall(clean_log, "copy", "copy " + platform::ToUtf8(Package(kDeep)));
  ASSERT_GT(deep_copy, 0);

  const struct {
    const char* name;
    std::function<void(MemoryFileSystem&)> card;  // after the gate
    std::function<void(FaultyFileSystem&)> fault;
    const char16_t* refused;  // below App
    bool next_start_installs;
  } cases[] = {
      {"the medium damages a file below the listed folders", [](MemoryFileSystem&) {},
       [&](FaultyFileSystem& f) { f.CorruptNth(Op::kCopy, deep_copy); }, kDeep, true},
      {"the launcher on the card was swapped",
       [](MemoryFileSystem& d) { d.WriteFile(Package(u"Main.exe"), "another launcher"); },
       [](FaultyFileSystem&) {}, u"Main.exe", false},
      {"the card holds a file the listing does not name",
       [](MemoryFileSystem& d) { d.WriteFile(Package(u"Data\\extra.dll"), "unlisted"); },
       [](FaultyFileSystem&) {}, u"Data\\extra.dll", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto disk = UnitDisk();
    c.card(*disk);
    Outcome run;
    {
      FaultyFileSystem files(*disk);
      c.fault(files);
      run = InstallSigned(files, listing);
    }
    EXPECT_EQ(run.messages, std::vector<std::string>{platform::ToUtf8(messages::kCopyFailed)});
    EXPECT_EQ(run.ending, "reboot");
    ASSERT_EQ(run.install.size(), 1u);
    EXPECT_EQ(run.install[0].Str("result"), "not-vouched");
    EXPECT_EQ(run.install[0].Str("file"), platform::ToUtf8(Package(c.refused)));
    EXPECT_TRUE(run.verify.empty());
    EXPECT_FALSE(disk->ReadFile(Installed(c.refused)).has_value());
    // Every installed file is one the listing vouches for, or not there.
    for (const auto& app : kApps) {
      const auto installed = disk->ReadFile(Installed(app.name));
      if (installed) {
        EXPECT_EQ(installed, pristine->ReadFile(Package(app.name))) << platform::ToUtf8(app.name);
      }
    }
    EXPECT_FALSE(disk->ReadFile(paths::kNandVersion).has_value());
    EXPECT_EQ(disk->ReadFile(paths::kPackageVersion), kNewVersion);
    for (const auto& app : kApps) EXPECT_TRUE(disk->ReadFile(Package(app.name)).has_value());
    for (const auto& file : kUnitFiles) EXPECT_EQ(disk->ReadFile(file.path), file.bytes);

    // The next start: the package again, which installs unless the card
    // itself holds what the listing does not vouch for.
    const Outcome again = InstallSigned(*disk, listing);
    EXPECT_EQ(again.ending, "reboot");
    ASSERT_EQ(again.install.size(), 1u);
    EXPECT_EQ(again.install[0].Str("result"), c.next_start_installs ? "ok" : "not-vouched");
    EXPECT_EQ(disk->ReadFile(paths::kNandVersion).has_value(), c.next_start_installs);
    EXPECT_EQ(disk->ReadFile(Installed(c.refused)).has_value(), c.next_start_installs);
  }
}

// What the medium does to a file after its copy was vouched for is the
// read-back's to find: every installed file that then fails is deleted, so
// that the next start's launcher runs nothing the listing does not vouch for.
TEST_F(InstallCrash, TheSignedReadBackDeletesWhatTheMediumLost) {
  const auto pristine = UnitDisk();
  const integrity::SignedListing listing = ListingOf(*pristine);
  std::vector<std::string> clean_log;
  {
    const auto disk = UnitDisk();
    FaultyFileSystem files(*disk);
    ASSERT_EQ(InstallSigned(files, listing).ending, "reboot");
    clean_log = files.Log();
  }
  const int launcher_read_back =
      NthCall(clean_log, "open-read", "open-read " + platform::ToUtf8(Installed(u"Main.exe")));
  ASSERT_GT(launcher_read_back, 0);
  const auto disk = UnitDisk();
  Outcome run;
  {
    FaultyFileSystem files(*disk);
    files.FailNth(Op::kOpenRead, launcher_read_back, Error::kIo);
    run = InstallSigned(files, listing);
  }
  EXPECT_EQ(run.ending, "reboot");
  ASSERT_EQ(run.install.size(), 1u);
  EXPECT_EQ(run.install[0].Str("result"), "verify-failed");
  ASSERT_EQ(run.verify.size(), 1u);
  EXPECT_EQ(run.verify[0].Str("result"), "unreadable");
  EXPECT_EQ(run.verify[0].Str("file"), "App/Main.exe");
  EXPECT_NE(run.verify[0].Str("reason").find("deleted 1 of 1 installed files"), std::string::npos)
      << run.verify[0].Str("reason");
  EXPECT_FALSE(disk->ReadFile(Installed(u"Main.exe")).has_value());
  EXPECT_FALSE(disk->ReadFile(paths::kNandVersion).has_value());

  const Outcome again = InstallSigned(*disk, listing);
  EXPECT_EQ(again.ending, "reboot");
  EXPECT_TRUE(disk->ReadFile(paths::kNandVersion).has_value());
  EXPECT_TRUE(HoldsThePackage(*disk, *pristine));
}

}  // namespace

namespace {

// Every file below the installed applications, by its path below
// \NAND_FLASH\App, with its bytes.
void InstalledFiles(MemoryFileSystem& disk, const std::u16string& folder,
                    const std::u16string& relative,
                    std::vector<std::pair<std::u16string, std::string>>* files) {
  std::vector<platform::DirEntry> entries;
  if (disk.List(folder, &entries) != Error::kOk) return;
  for (const platform::DirEntry& entry : entries) {
    const std::u16string path = relative.empty() ? entry.name : relative + u"\\" + entry.name;
    if (entry.type == platform::EntryType::kDirectory) {
      InstalledFiles(disk, folder + u"\\" + entry.name, path, files);
    } else {
      files->emplace_back(path, disk.ReadFile(folder + u"\\" + entry.name).value_or("(no file)"));
    }
  }
}

// The names of the copy in progress are the copy's own, never installed.
bool IsCopyInProgress(const std::u16string& relative) {
  const std::u16string name = relative.substr(relative.rfind(u'\\') + 1);
  return name.starts_with(u"refirm-copy") && name.ends_with(u".tmp");
}

// Fails unless every installed name holds what vouched for it: the
// package's file of that path, or what the unit held there before the run
// (its own files, the earlier install).
void ExpectNothingUnvouched(MemoryFileSystem& disk, MemoryFileSystem& package,
                            MemoryFileSystem& before) {
  std::vector<std::pair<std::u16string, std::string>> files;
  InstalledFiles(disk, paths::kNandApps, u"", &files);
  for (const auto& [relative, bytes] : files) {
    if (IsCopyInProgress(relative)) continue;
    const std::u16string installed = Installed(relative.c_str());
    EXPECT_TRUE(bytes == package.ReadFile(Package(relative.c_str())) ||
                bytes == before.ReadFile(installed))
        << "an installed name holds bytes nothing vouched for: " << platform::ToUtf8(installed);
  }
}

// The card's launcher is swapped once the gate has judged the package, and
// the install is cut short at every change it makes to the disk, a kill or
// a power cut; then the unit starts again from the same card. No installed
// name ever holds the swapped launcher, or anything else nothing vouched
// for: so no later start runs it.
class SwappedAfterTheGate : public InstallCrash, public ::testing::WithParamInterface<Cut> {
 protected:
  // The install alone on a unit without keys, as the sequence enters it
  // once the gate has made its manifest of the package.
  Outcome InstallUnsigned(platform::FileSystem& files) {
    DialogRig rig(root_.path(), kAnswers, nullptr, &files);
    DiskVolume volume(files);
    rig.services().volume = &volume;
    return Alone(rig, rig.Open<CRefirmDlg>());
  }

  void Sweep(const std::function<Outcome(platform::FileSystem&)>& install,
             const std::function<void(MemoryFileSystem&)>& judged) {
    const auto pristine = UnitDisk();
    judged(*pristine);
    // Made anew, the swapped launcher is listed last: every other file is
    // copied before it, and each of those copies is cut too.
    const auto swap = [](MemoryFileSystem& disk) {
      if (disk.DeleteFile(Package(u"Main.exe")) != Error::kOk)
        throw std::logic_error("no launcher");
      disk.WriteFile(Package(u"Main.exe"), "a launcher nobody vouched for");
    };
    // The cuts that matter here fall on the copy, from its first change to
    // the end of the run; the install's sweep above cuts everywhere else.
    int first_copy = -1;
    int mutations = 0;
    {
      const auto disk = UnitDisk();
      judged(*disk);
      swap(*disk);
      FaultyFileSystem counting(*disk);
      const Outcome run = install(counting);
      ASSERT_EQ(run.install.size(), 1u);
      ASSERT_EQ(run.install[0].Str("result"), "not-vouched");
      mutations = counting.Mutations();
      const std::string copy_of_apps = "copy " + platform::ToUtf8(paths::kPackageApps) + "\\";
      int n = 0;
      for (const std::string& call : counting.Log()) {
        if (call.starts_with(copy_of_apps) && first_copy < 0) first_copy = n;
        for (const char* kind : {"create-directory ", "remove-directory ", "delete ", "copy ",
                                 "replace ", "rename ", "sync ", "open-write ", "write "}) {
          n += call.starts_with(kind) ? 1 : 0;
        }
      }
      ASSERT_EQ(n, mutations);
    }
    ASSERT_GE(first_copy, 0);
    for (int n = first_copy; n <= mutations; ++n) {
      SCOPED_TRACE("cut after " + std::to_string(n) + " of " + std::to_string(mutations));
      const auto disk = UnitDisk();
      judged(*disk);
      swap(*disk);
      {
        FaultyFileSystem files(*disk);
        files.CutPowerAfter(n);
        install(files);
      }
      if (GetParam() == Cut::kPowerCut) disk->LoseUnsyncedChanges();
      ExpectNothingUnvouched(*disk, *pristine, *pristine);
      const Outcome again = install(*disk);
      ASSERT_EQ(again.install.size(), 1u);
      EXPECT_EQ(again.install[0].Str("result"), "not-vouched");
      ExpectNothingUnvouched(*disk, *pristine, *pristine);
      for (const auto& file : kUnitFiles) {
        ASSERT_EQ(disk->ReadFile(file.path), file.bytes) << platform::ToUtf8(file.path);
      }
      if (HasFailure()) return;
    }
  }
};

TEST_P(SwappedAfterTheGate, OnAKeyedUnitNoCutLeavesTheSwappedLauncherInstalled) {
  const auto pristine = UnitDisk();
  const integrity::SignedListing listing = ListingOf(*pristine);
  Sweep([&](platform::FileSystem& files) { return InstallSigned(files, listing); },
        [](MemoryFileSystem&) {});
}

TEST_P(SwappedAfterTheGate, OnAnUnkeyedUnitNoCutLeavesTheSwappedLauncherInstalled) {
  // The gate's own manifest, made from the package as the gate read it.
  const auto gate = [](MemoryFileSystem& disk) {
    disk.WriteFile(paths::kDeviceCrcApp, *disk.ReadFile(paths::kPackageCrcApp));
  };
  Sweep([&](platform::FileSystem& files) { return InstallUnsigned(files); }, gate);
}

// On a unit that trusts a key, the floor rises to the package's counter
// only once its install has completed: a cut anywhere before leaves the old
// floor, and the start that finishes a completed install raises it.
TEST_P(InstallCrashSweep, OnAKeyedUnitTheFloorRisesOnlyOnceTheInstallCompleted) {
  const auto pristine = UnitDisk();
  const integrity::SignedListing listing = ListingOf(*pristine);
  const auto floor_of = [](MemoryFileSystem& disk) {
    return integrity::ReleaseFloor(disk, paths::kReleaseFloor, paths::kReleaseFloorCopy).Read();
  };
  const auto at_floor_two = [] {
    auto disk = UnitDisk();
    integrity::ReleaseFloor floor(*disk, paths::kReleaseFloor, paths::kReleaseFloorCopy);
    if (floor.Raise(2) != integrity::FloorRaise::kRaised) throw std::logic_error("no floor");
    return disk;
  };
  int mutations = 0;
  {
    const auto disk = at_floor_two();
    FaultyFileSystem counting(*disk);
    ASSERT_EQ(InstallSigned(counting, listing, 3).ending, "reboot");
    ASSERT_EQ(floor_of(*disk).floor, 3u);
    mutations = counting.Mutations();
  }
  for (int n = 0; n <= mutations; ++n) {
    SCOPED_TRACE("cut after " + std::to_string(n) + " of " + std::to_string(mutations));
    const auto disk = at_floor_two();
    {
      FaultyFileSystem files(*disk);
      files.CutPowerAfter(n);
      InstallSigned(files, listing, 3);
    }
    if (GetParam() == Cut::kPowerCut) disk->LoseUnsyncedChanges();
    const bool completed = disk->Exists(paths::kCompletedInstall);
    const integrity::FloorReading cut = floor_of(*disk);
    ASSERT_FALSE(cut.fault);
    if (cut.floor != 2) {
      ASSERT_EQ(cut.floor, 3u);
      ASSERT_TRUE(disk->ReadFile(paths::kNandVersion) == kNewVersion &&
                  HoldsThePackage(*disk, *pristine))
          << "the floor rose before the install completed";
    }
    // The next start finishes a completed install, raising the floor; any
    // other start installs again as a unit without keys, which raises
    // nothing.
    Upgrade(*disk);
    EXPECT_EQ(floor_of(*disk).floor, completed || cut.floor == 3 ? 3u : 2u);
    if (HasFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(Install, SwappedAfterTheGate,
                         ::testing::Values(Cut::kKill, Cut::kPowerCut), [](const auto& info) {
                           return std::string(info.param == Cut::kKill ? "Killed" : "PowerCut");
                         });

}  // namespace

namespace {

// The package of UnitDisk with both images and the TRIP firmware as well,
// and the TRIP board asked.
std::unique_ptr<MemoryFileSystem> FullPackageDisk() {
  auto disk = UnitDisk();
  if (disk->DeleteFile(paths::kNoTripMarker) != Error::kOk) throw std::logic_error("no marker");
  disk->WriteFile(paths::kBootImage, PatternBytes(6000, 90));
  disk->WriteFile(paths::kOsImage, PatternBytes(9000, 91));
  disk->WriteFile(paths::kPackageTripFirmware, PatternBytes(4000, 92));
  const auto parts = integrity::GateParts(paths::kGatePaths);
  for (const auto& part : parts) {
    disk->WriteFile(part.package_manifest, integrity::UnitManifest(*disk, paths::kGatePaths, part));
  }
  return disk;
}

// The flashing and TRIP steps as a library and a board that work do them:
// a flashed image leaves the card as the step's own clean-up takes it, and
// each step run is noted.
class StepsDialog : public CRefirmDlg {
 public:
  using CRefirmDlg::CRefirmDlg;
  int CheckTripVersion() override { return trip::kProbeNewer; }
  void Update_NOR() override { Flash(paths::kBootImage, "boot-loader"); }
  void Update_OS() override { Flash(paths::kOsImage, "os-image"); }
  void RunTripStep() override { steps->push_back("trip"); }

  std::vector<std::string>* steps = nullptr;
  bool os_flash_fails = false;

 private:
  void Flash(const char16_t* image, const char* name) {
    if (!services().files->Exists(image)) return;
    steps->push_back(name);
    if (os_flash_fails && image == paths::kOsImage) return;
    flashed = upgraded = 1;
    platform::IgnoreError(services().files->DeleteFile(image));  // as the step does
  }
};

class CleanUp : public InstallCrash {
 protected:
  Outcome Run(platform::FileSystem& files, std::vector<std::string>* steps,
              bool os_flash_fails = false) {
    DialogRig rig(root_.path(), kAnswers, nullptr, &files);
    DiskVolume volume(files);
    rig.services().volume = &volume;
    StepsDialog& dialog = rig.Open<StepsDialog>();
    dialog.steps = steps;
    dialog.os_flash_fails = os_flash_fails;
    dialog.Update();
    return Outcome{rig.MessageTexts(),
                   rig.Ending(),
                   rig.Named("verify"),
                   rig.Named("install"),
                   platform::WordOf(kReasonWords, dialog.record().reason(), ""),
                   rig.events};
  }
};

bool Question(const std::string& text) {
  for (const char16_t* question : {messages::kSameVersion, messages::kOlderVersion}) {
    if (text == platform::ToUtf8(question)) return true;
  }
  return false;
}

class CleanUpSweep : public CleanUp, public ::testing::WithParamInterface<Cut> {};

// Killed or cut at every change from the record that the install completed
// on (its installed version, the card's clean-up, the records' removal and
// every sync), the next start ends the install without a question and
// without flashing, sending or installing anything again: the unit on the
// new version, the card clean.
TEST_P(CleanUpSweep, EveryCutAfterTheInstallCompletedIsEndedByTheNextStart) {
  const auto pristine = FullPackageDisk();
  int first = -1;
  int mutations = 0;
  {
    const auto disk = FullPackageDisk();
    FaultyFileSystem counting(*disk);
    std::vector<std::string> steps;
    const Outcome run = Run(counting, &steps);
    ASSERT_EQ(run.ending, "reboot");
    ASSERT_EQ(steps, (std::vector<std::string>{"boot-loader", "os-image", "trip"}));
    ASSERT_FALSE(disk->Exists(paths::kPackage));
    mutations = counting.Mutations();
    // The cuts from the one after the record's replacement on.
    int n = 0;
    for (const std::string& call : counting.Log()) {
      for (const char* kind : {"create-directory ", "remove-directory ", "delete ", "copy ",
                               "replace ", "rename ", "sync ", "open-write ", "write "}) {
        n += call.starts_with(kind) ? 1 : 0;
      }
      if (call == "replace \\_Temp\\completed-install.new \\_Temp\\completed-install") first = n;
    }
    ASSERT_EQ(n, mutations);
  }
  ASSERT_GT(first, 0);
  ASSERT_GT(mutations - first, 20);

  for (int n = first; n <= mutations; ++n) {
    SCOPED_TRACE("cut after " + std::to_string(n) + " of " + std::to_string(mutations));
    const auto disk = FullPackageDisk();
    {
      FaultyFileSystem files(*disk);
      files.CutPowerAfter(n);
      std::vector<std::string> steps;
      Run(files, &steps);
    }
    if (GetParam() == Cut::kPowerCut) disk->LoseUnsyncedChanges();

    std::vector<std::string> steps;
    const Outcome again = Run(*disk, &steps);
    EXPECT_TRUE(steps.empty()) << "flashed or sent again: " << steps.front();
    for (const std::string& text : again.messages) EXPECT_FALSE(Question(text)) << text;
    // Finished, or nothing left to finish: no package on the card.
    const auto finished = again.Named("completed-install");
    if (again.ending == "reboot") {
      ASSERT_EQ(finished.size(), 1u);
      EXPECT_EQ(finished[0].Str("card"), "installed-package");
      EXPECT_EQ(finished[0].Str("installed"), kNewVersion);
      EXPECT_EQ(again.messages, std::vector<std::string>{platform::ToUtf8(messages::kCompleted)});
    } else {
      EXPECT_EQ(again.ending, "launcher");
      EXPECT_EQ(again.reason, "no-package");
    }
    EXPECT_TRUE(again.install.empty());
    EXPECT_EQ(disk->ReadFile(paths::kNandVersion), kNewVersion);
    EXPECT_TRUE(HoldsThePackage(*disk, *pristine));
    for (const auto& file : kUnitFiles) EXPECT_EQ(disk->ReadFile(file.path), file.bytes);
    EXPECT_FALSE(disk->Exists(paths::kPackage)) << "the card is not clean";
    for (const char16_t* record : {paths::kCompletedInstall, paths::kFailedInstalls,
                                   paths::kTakenByBootStep, paths::kTakenByOsStep}) {
      EXPECT_FALSE(disk->Exists(record)) << platform::ToUtf8(record);
    }
    if (HasFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(Install, CleanUpSweep, ::testing::Values(Cut::kKill, Cut::kPowerCut),
                         [](const auto& info) {
                           return std::string(info.param == Cut::kKill ? "Killed" : "PowerCut");
                         });

// The number of mutating calls up to and including the first that `call`
// begins, in a log of the fault wrapper; 0 when none does.
int MutationsThrough(const std::vector<std::string>& log, const std::string& call) {
  int n = 0;
  for (const std::string& made : log) {
    for (const char* kind : {"create-directory ", "remove-directory ", "delete ", "copy ",
                             "replace ", "rename ", "sync ", "open-write ", "write "}) {
      n += made.starts_with(kind) ? 1 : 0;
    }
    if (made.starts_with(call)) return n;
  }
  return 0;
}

// The record of a completed install names the installed version whatever the
// card holds; the card's clean-up is finished only for the package it names.
// Another package, none, or a record that cannot be read: the record goes and
// the start is an ordinary one.
TEST_F(CleanUp, TheRecordOfACompletedInstallFinishesOnlyItsOwnPackage) {
  int recorded = 0;
  {
    const auto disk = FullPackageDisk();
    FaultyFileSystem counting(*disk);
    std::vector<std::string> steps;
    ASSERT_EQ(Run(counting, &steps).ending, "reboot");
    recorded = MutationsThrough(counting.Log(), "replace \\_Temp\\completed-install.new ");
  }
  ASSERT_GT(recorded, 0);
  constexpr char kOtherVersion[] = "VD4|3|b3|o3|a3";
  const struct {
    const char* name;
    std::function<void(MemoryFileSystem&)> change;
    std::string card;
    std::string ending;
    std::string version;  // installed at the end
  } cases[] = {
      {"the same card", [](MemoryFileSystem&) {}, "installed-package", "reboot", kNewVersion},
      {"another package",
       [&](MemoryFileSystem& d) { d.WriteFile(paths::kPackageVersion, kOtherVersion); },
       "other-package", "reboot", kOtherVersion},
      {"no package",
       [](MemoryFileSystem& d) {
         storage::DeleteTree(d, paths::kPackage, false, {}, [] {});
         ASSERT_EQ(d.RemoveDirectory(paths::kPackage), Error::kOk);
       },
       "no-package", "launcher", kNewVersion},
      {"a damaged record",
       [](MemoryFileSystem& d) { d.WriteFile(paths::kCompletedInstall, "12 x clean\n"); },
       "damaged", "reboot", kNewVersion},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto disk = FullPackageDisk();
    {
      // Killed once the record is there, before the installed version.
      FaultyFileSystem files(*disk);
      files.CutPowerAfter(recorded);
      std::vector<std::string> steps;
      Run(files, &steps);
    }
    ASSERT_TRUE(disk->Exists(paths::kCompletedInstall));
    ASSERT_FALSE(disk->Exists(paths::kNandVersion));
    c.change(*disk);

    std::vector<std::string> steps;
    const Outcome again = Run(*disk, &steps);
    const auto finished = again.Named("completed-install");
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_EQ(finished[0].Str("card"), c.card);
    EXPECT_EQ(again.ending, c.ending);
    EXPECT_EQ(disk->ReadFile(paths::kNandVersion), c.version);
    EXPECT_FALSE(disk->Exists(paths::kCompletedInstall));
    // Only an ordinary start installs; the images went with the first.
    EXPECT_EQ(again.install.size(),
              c.card == "installed-package" || c.card == "no-package" ? 0u : 1u);
    for (const std::string& step : steps) EXPECT_EQ(step, "trip");
    for (const auto& file : kUnitFiles) EXPECT_EQ(disk->ReadFile(file.path), file.bytes);
  }
}

// An image that was not flashed stays on the card, and with it the whole
// package, for a start that flashes it; the record of the install says so.
TEST_F(CleanUp, AnImageThatWasNotFlashedIsNotDeletedFromTheCard) {
  const auto pristine = FullPackageDisk();
  const auto disk = FullPackageDisk();
  std::vector<std::string> steps;
  const Outcome run = Run(*disk, &steps, /*os_flash_fails=*/true);
  EXPECT_EQ(run.ending, "reboot");
  EXPECT_EQ(disk->ReadFile(paths::kNandVersion), kNewVersion);
  EXPECT_TRUE(HoldsThePackage(*disk, *pristine));
  EXPECT_EQ(disk->ReadFile(paths::kOsImage), pristine->ReadFile(paths::kOsImage));
  EXPECT_TRUE(PackageOnTheCard(*disk, *pristine));
  EXPECT_FALSE(disk->Exists(paths::kCompletedInstall));
}

// Nothing the install relies on goes through \Temp: from its first backup
// on, it writes only beside what it changes.
TEST_F(InstallCrash, TheInstallWritesNothingIntoTemp) {
  const auto disk = UnitDisk();
  FaultyFileSystem files(*disk);
  ASSERT_EQ(Upgrade(files).ending, "reboot");
  const std::vector<std::string> log = files.Log();
  const auto backup = std::find_if(log.begin(), log.end(), [](const std::string& call) {
    return call.starts_with("replace \\NAND_FLASH\\App\\gccache.dat ");
  });
  ASSERT_NE(backup, log.end());
  for (auto call = backup; call != log.end(); ++call) {
    if (call->starts_with("open-read ") || call->starts_with("read ") ||
        call->starts_with("exists ") || call->starts_with("list ") || call->starts_with("size ")) {
      continue;
    }
    EXPECT_EQ(call->find("\\Temp\\"), std::string::npos) << *call;
  }
}

// A record the unit relies on that cannot be written fails its step, and
// the run log names it: the install's records fail the install (the next
// start installs again), the failure count stops the unit as the third
// failure would, so that it never erases and fails for ever.
TEST_F(InstallCrash, ARecordThatCannotBeWrittenFailsItsStep) {
  std::vector<std::string> clean_log;
  {
    const auto disk = UnitDisk();
    FaultyFileSystem files(*disk);
    ASSERT_EQ(Upgrade(files).ending, "reboot");
    clean_log = files.Log();
  }
  const int version_write =
      NthCall(clean_log, "replace", "replace \\NAND_FLASH\\App\\version_VD4.ini.new ");
  const int engine_copy =
      NthCall(clean_log, "copy", "copy " + platform::ToUtf8(Package(u"Engine.dll")));
  ASSERT_GT(version_write, 0);
  ASSERT_GT(engine_copy, 0);
  const std::string copy_failed = platform::ToUtf8(messages::kCopyFailed);
  const std::string stopped = platform::ToUtf8(messages::kNandFault);
  const struct {
    const char* name;
    std::function<void(MemoryFileSystem&, FaultyFileSystem&)> fault;
    const char16_t* record;
    std::string install;
    std::string ending;
    std::string reason;
    std::string message;
  } cases[] = {
      {"the completed install's record is a folder",
       [](MemoryFileSystem& d, FaultyFileSystem&) {
         ASSERT_EQ(d.CreateDirectory(paths::kCompletedInstall), Error::kOk);
       },
       paths::kCompletedInstall, "not-recorded", "reboot", "record", copy_failed},
      {"the installed version cannot be written",
       [&](MemoryFileSystem&, FaultyFileSystem& f) {
         f.FailNth(Op::kReplace, version_write, Error::kNoSpace);
       },
       paths::kNandVersion, "not-recorded", "reboot", "record", copy_failed},
      {"the failure count is a folder",
       [&](MemoryFileSystem& d, FaultyFileSystem& f) {
         ASSERT_EQ(d.CreateDirectory(paths::kFailedInstalls), Error::kOk);
         f.CorruptNth(Op::kCopy, engine_copy);
       },
       paths::kFailedInstalls, "not-vouched", "stop", "count", stopped},
      {"the failure count is read-only",
       [&](MemoryFileSystem& d, FaultyFileSystem& f) {
         d.WriteFile(paths::kFailedInstalls, "1 of another package\n");
         d.SetReadOnly(paths::kFailedInstalls, true);
         f.CorruptNth(Op::kCopy, engine_copy);
       },
       paths::kFailedInstalls, "not-vouched", "stop", "count", stopped},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto pristine = UnitDisk();
    const auto disk = UnitDisk();
    Outcome run;
    {
      FaultyFileSystem files(*disk);
      c.fault(*disk, files);
      run = Upgrade(files);
    }
    EXPECT_EQ(run.ending, c.ending);
    EXPECT_EQ(run.reason, c.reason);
    EXPECT_EQ(run.messages, std::vector<std::string>{c.message});
    ASSERT_EQ(run.install.size(), 1u);
    EXPECT_EQ(run.install[0].Str("result"), c.install);
    const auto failed = run.Named("record-failed");
    ASSERT_FALSE(failed.empty());
    EXPECT_EQ(failed.back().Str("record"), platform::ToUtf8(c.record));
    EXPECT_EQ(failed.back().Str("change"), "write");
    EXPECT_FALSE(disk->ReadFile(paths::kNandVersion).has_value());
    EXPECT_TRUE(PackageOnTheCard(*disk, *pristine));
    for (const auto& file : kUnitFiles) EXPECT_EQ(disk->ReadFile(file.path), file.bytes);
    if (c.reason == "record") {
      EXPECT_TRUE(disk->ReadFile(paths::kFailedInstalls).value_or("").starts_with("1 "));
      EXPECT_FALSE(disk->ReadFile(paths::kCompletedInstall).has_value());
    }
  }
}

// A damaged installed version record (a line the unit never records) is
// decided as a missing one and named, never taken for another product.
TEST_F(InstallCrash, ADamagedInstalledVersionIsDecidedAsNone) {
  const struct {
    const char* name;
    std::function<void(MemoryFileSystem&)> plant;
    bool damaged;
    std::string decision;
  } cases[] = {
      {"an older version", [](MemoryFileSystem&) {}, false, "newer"},
      {"none",
       [](MemoryFileSystem& d) { ASSERT_EQ(d.DeleteFile(paths::kNandVersion), Error::kOk); }, false,
       "no-installed-version"},
      {"a cut line", [](MemoryFileSystem& d) { d.WriteFile(paths::kNandVersion, "VD"); }, true,
       "no-installed-version"},
      {"an empty file", [](MemoryFileSystem& d) { d.WriteFile(paths::kNandVersion, ""); }, true,
       "no-installed-version"},
      {"a folder",
       [](MemoryFileSystem& d) {
         ASSERT_EQ(d.DeleteFile(paths::kNandVersion), Error::kOk);
         ASSERT_EQ(d.CreateDirectory(paths::kNandVersion), Error::kOk);
       },
       true, "no-installed-version"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto disk = UnitDisk();
    c.plant(*disk);
    const Outcome run = Upgrade(*disk);
    const auto version = run.Named("version");
    ASSERT_EQ(version.size(), 1u);
    EXPECT_EQ(version[0].Bool("installed_damaged"), c.damaged);
    EXPECT_EQ(version[0].Str("decision"), c.decision);
    EXPECT_EQ(version[0].Str("action"), "go-on");
    EXPECT_EQ(run.messages, std::vector<std::string>{platform::ToUtf8(messages::kCompleted)});
    EXPECT_EQ(disk->ReadFile(paths::kNandVersion), kNewVersion);
  }
}

// Room is judged before anything is erased: a package too large for the
// volume even once re-created is refused before a full volume is rescued,
// and one that \Temp cannot take before the gate writes there.
TEST_F(InstallCrash, RoomIsJudgedBeforeAnythingIsErased) {
  const struct {
    const char* name;
    std::function<void(MemoryFileSystem&)> unit;
    uint64_t capacity;
    std::string reason;  // empty: installed
  } cases[] = {
      {"a volume under 1 MiB free, the package too large for it", [](MemoryFileSystem&) {},
       900 << 10, "capacity"},
      {"no room in \\Temp", [](MemoryFileSystem& d) { d.SetRoom(paths::kTemp, 0); }, 64 << 20,
       "temp"},
      {"room in \\Temp for the gate's manifest",
       [](MemoryFileSystem& d) { d.SetRoom(paths::kTemp, 4096); }, 64 << 20, ""},
      {"no room in \\Temp, and no gate",
       [](MemoryFileSystem& d) {
         d.SetRoom(paths::kTemp, 0);
         d.WriteFile(paths::kNoCrcMarker, "");
       },
       64 << 20, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto pristine = UnitDisk();
    const auto disk = UnitDisk();
    c.unit(*disk);
    Outcome run;
    std::vector<std::string> log;
    {
      FaultyFileSystem files(*disk);
      run = Upgrade(files, c.capacity);
      log = files.Log();
    }
    if (c.reason.empty()) {
      EXPECT_EQ(run.ending, "reboot");
      EXPECT_TRUE(HoldsThePackage(*disk, *pristine));
      continue;
    }
    EXPECT_EQ(run.ending, "launcher");
    EXPECT_EQ(run.reason, c.reason);
    EXPECT_EQ(run.messages, std::vector<std::string>{platform::ToUtf8(messages::kPackageTooLarge)});
    for (const std::string& call : log) {
      if (call.starts_with("open-read ") || call.starts_with("read ") ||
          call.starts_with("exists ") || call.starts_with("list ") || call.starts_with("size ") ||
          call.starts_with("free-bytes ")) {
        continue;
      }
      // Only \Temp, the gate's own; before the gate, only what a cut run
      // could have left there goes.
      const bool scratch = call.substr(call.find(' ') + 1).starts_with("\\Temp\\");
      EXPECT_TRUE(c.reason == "temp" ? call.starts_with("delete \\Temp\\") : scratch)
          << "changed: " << call;
    }
    EXPECT_EQ(disk->ReadFile(paths::kLauncher), pristine->ReadFile(paths::kLauncher));
    EXPECT_EQ(disk->ReadFile(paths::kNandVersion), kOldVersion);
    EXPECT_TRUE(PackageOnTheCard(*disk, *pristine));
    if (c.reason == "temp") {
      const auto gate = run.Named("gate");
      ASSERT_EQ(gate.size(), 1u);
      EXPECT_EQ(gate[0].Str("part"), "temp");
      EXPECT_EQ(gate[0].Str("verdict"), "no-room");
    }
  }
}

}  // namespace
