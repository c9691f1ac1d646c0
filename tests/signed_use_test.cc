// A signed package as the unit uses it, in process on a unit folder with the
// real host layer and flashing library: what is flashed, sent, installed and
// recorded is what the signature covers, however the card changes after it
// was checked; and an install ended at any change it makes is finished by
// the next start without flashing again what was flashed.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/paths.h"
#include "platform/file_system.h"
#include "platform/unit_root.h"
#include "tests/support/faulty_file_system.h"
#include "tests/support/json_line.h"
#include "tests/support/pattern_bytes.h"
#include "tests/support/signed_unit.h"
#include "tests/support/unit_fixture.h"
#include "tests/support/upgrade_run.h"

namespace {

namespace fs = std::filesystem;
using testing_support::At;
using testing_support::JsonLine;
using testing_support::Ran;
using testing_support::UnitFixture;
using testing_support::Upgrade;

const char kSystem[] = "SD_CARD/SYSTEM/";

struct LateChange {
  const char* name;
  const char* at;                            // the event after which the card changes
  std::function<void(UnitFixture&)> before;  // the package, before it is signed
  std::function<void(UnitFixture&)> forged;  // the card, once signed, before the run
  std::function<void(UnitFixture&)> change;
  std::function<void(UnitFixture&, const Ran&)> check;
};

void PrintTo(const LateChange& c, std::ostream* os) {
  *os << c.name;
}

class SignedUse : public ::testing::TestWithParam<LateChange> {};

TEST_P(SignedUse, ACardChangedAfterTheCheckIsNotUsed) {
  const LateChange& c = GetParam();
  UnitFixture unit;
  testing_support::PrepareSignedPackage(unit);
  if (c.before) {
    c.before(unit);
    testing_support::SignPackage(unit);
  }
  if (c.forged) c.forged(unit);
  const Ran run = Upgrade(unit, At(c.at, [&] { c.change(unit); }));
  SCOPED_TRACE(run.Describe());
  ASSERT_EQ(run.Named("signature").size(), 1u);
  c.check(unit, run);
}

std::string Field(const std::vector<JsonLine>& events, const std::string& field) {
  return events.size() == 1 && events[0].Has(field) ? events[0].Str(field) : "";
}

const LateChange kLateChanges[] = {
    {"OsImage", "gate", nullptr, nullptr,
     [](UnitFixture& u) {
       u.WriteFile(std::string(kSystem) + "nk.bin", testing_support::PatternBytes(70001, 9));
     },
     [](UnitFixture& u, const Ran& run) {
       EXPECT_EQ(Field(run.Named("flash"), "result"), "changed");
       EXPECT_FALSE(u.Exists("dev/NAND.img"));  // nothing flashed
       EXPECT_FALSE(u.Exists("Temp/nk.bin"));   // nor left staged
       EXPECT_NE(run.Outcome(), "upgraded");
     }},
    {"TripFirmware", "gate",
     [](UnitFixture& u) {
       // The board is asked for: the force marker, signed, stands for a newer version.
       u.Remove(std::string(kSystem) + "트립체크하지마");
       u.AddMarker(std::string(kSystem) + "업그레이드");
     },
     nullptr,
     [](UnitFixture& u) {
       u.WriteFile(std::string(kSystem) + "App/W4T_TRIP_ASSISTBOOT.bin", "other firmware");
     },
     [](UnitFixture&, const Ran& run) {
       EXPECT_EQ(Field(run.Named("trip-transfer"), "result"), "changed");
       EXPECT_NE(run.Outcome(), "upgraded");
     }},
    {"VersionAfterTheDecision", "version", nullptr, nullptr,
     [](UnitFixture& u) { u.WriteFile(std::string(kSystem) + "version_VD4.ini", "VD4|9|x|y|z"); },
     [](UnitFixture& u, const Ran& run) {
       EXPECT_EQ(run.Outcome(), "upgraded");
       // The version decided from, and signed, is the one recorded.
       EXPECT_EQ(u.ReadFile("NAND_FLASH/App/version_VD4.ini"), testing_support::kSignedNewVersion);
     }},
    {"VersionReadingNewerOnlyUntilTheDecision", "version",
     [](UnitFixture& u) {
       // A package older than the unit's version...
       u.WriteFile("NAND_FLASH/App/version_VD4.ini", "VD4|3|b3|o3|a3");
     },
     [](UnitFixture& u) {
       // ...whose version file reads newer at the decision...
       u.WriteFile(std::string(kSystem) + "version_VD4.ini", "VD4|4|b4|o4|a4");
     },
     [](UnitFixture& u) {
       // ...and is put back after it.
       u.WriteFile(std::string(kSystem) + "version_VD4.ini", testing_support::kSignedNewVersion);
     },
     [](UnitFixture& u, const Ran& run) {
       EXPECT_EQ(run.ending, "launcher");  // refused
       EXPECT_EQ(Field(run.Named("signature"), "result"), "changed");
       EXPECT_EQ(Field(run.Named("signature"), "file"), "version_VD4.ini");
       EXPECT_EQ(u.ReadFile("NAND_FLASH/App/version_VD4.ini"), "VD4|3|b3|o3|a3");
       EXPECT_FALSE(u.Exists("dev/NAND.img"));
     }},
    {"ReplacedLauncher", "gate", nullptr, nullptr,
     [](UnitFixture& u) {
       u.WriteFile(std::string(kSystem) + "App/Main.exe", "#!/bin/sh\n# swapped\n");
     },
     [](UnitFixture& u, const Ran& run) {
       EXPECT_EQ(run.Outcome(), "failed");
       EXPECT_NE(u.ReadFile("NAND_FLASH/App/Main.exe"), "#!/bin/sh\n# swapped\n");
       EXPECT_NE(u.ReadFile("NAND_FLASH/App/version_VD4.ini"), testing_support::kSignedNewVersion);
     }},
    {"ReplacedDeepFile", "gate", nullptr, nullptr,
     [](UnitFixture& u) {
       u.WriteFile(std::string(kSystem) + "App/Kivelstone/깊은/지도.bin", "swapped");
     },
     [](UnitFixture& u, const Ran& run) {
       EXPECT_EQ(run.Outcome(), "failed");
       EXPECT_NE(u.ReadFile("NAND_FLASH/App/Kivelstone/깊은/지도.bin"), "swapped");
     }},
    {"AddedDeepFile", "gate", nullptr, nullptr,
     [](UnitFixture& u) {
       u.WriteFile(std::string(kSystem) + "App/Kivelstone/깊은/새.exe", "new");
     },
     [](UnitFixture& u, const Ran& run) {
       EXPECT_EQ(run.Outcome(), "failed");
       EXPECT_FALSE(u.Exists("NAND_FLASH/App/Kivelstone/깊은/새.exe"));
     }},
};

INSTANTIATE_TEST_SUITE_P(Card, SignedUse, ::testing::ValuesIn(kLateChanges),
                         [](const auto& info) { return std::string(info.param.name); });

// The unit ready for the sweep: a signed package with an OS image and
// applications, copied afresh for each cut.
class SignedResume : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    pristine_ = new UnitFixture();
    testing_support::PrepareSignedPackage(*pristine_);
  }
  static void TearDownTestSuite() { delete pristine_; }

  static void Fresh(UnitFixture& unit) {
    fs::remove_all(unit.root());
    fs::copy(pristine_->root(), unit.root(),
             fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  }

  static UnitFixture* pristine_;
};

UnitFixture* SignedResume::pristine_ = nullptr;

bool Installed(UnitFixture& unit) {
  for (const testing_support::AppFile& app : testing_support::SignedApps()) {
    if (std::string(app.path) == "W4T_TRIP_ASSISTBOOT.bin") continue;  // taken off the unit
    if (unit.ReadFile(std::string("NAND_FLASH/App/") + app.path) != app.bytes) return false;
  }
  return unit.ReadFile("NAND_FLASH/App/version_VD4.ini") == testing_support::kSignedNewVersion &&
         unit.ReadFile("dev/NAND.img") == testing_support::SignedOsImage();
}

// Ended at every change it makes, then started again, a signed install
// completes: the files a finished step took off the card are accepted by
// their record, and the OS image is not flashed again.
TEST_F(SignedResume, AnInstallEndedAtAnyChangeIsFinishedByTheNextStart) {
  int mutations = 0;
  {
    UnitFixture unit;
    Fresh(unit);
    platform::UnitRoot root(unit.root());
    platform::PosixFileSystem posix(root);
    testing_support::FaultyFileSystem counting(posix);
    const Ran run = Upgrade(unit, {}, &counting);
    ASSERT_EQ(run.Outcome(), "upgraded") << run.Describe();
    ASSERT_TRUE(Installed(unit));
    mutations = counting.Mutations();
  }
  ASSERT_GT(mutations, 20);
  for (int n = 0; n < mutations; ++n) {
    SCOPED_TRACE("ended after " + std::to_string(n) + " of " + std::to_string(mutations) +
                 " changes");
    UnitFixture unit;
    Fresh(unit);
    Ran first;
    {
      platform::UnitRoot root(unit.root());
      platform::PosixFileSystem posix(root);
      testing_support::FaultyFileSystem files(posix);
      files.CutPowerAfter(n);
      first = Upgrade(unit, {}, &files);
    }
    const bool flashed = !unit.Exists(std::string(kSystem) + "nk.bin");
    // Ended once the install completed: the next start ends it, or finds
    // nothing left to end, and the card is clean.
    const bool completed = Installed(unit);
    unit.Remove("dev/NAND.path");
    const Ran again = Upgrade(unit);
    if (!completed || unit.Exists(kSystem)) {
      ASSERT_EQ(again.Outcome(), "upgraded") << again.Describe();
    }
    ASSERT_TRUE(Installed(unit)) << again.Describe();
    EXPECT_FALSE(unit.Exists(kSystem));
    // What the first run flashed and took off the card is not flashed again.
    EXPECT_EQ(again.Named("flash").empty(), flashed) << again.Describe();
    EXPECT_EQ(unit.Exists("dev/NAND.path"), !flashed);
  }
}

// A record of what the OS step took off the card that cannot be changed
// fails the step, and the run log names it: one that cannot be dropped
// before the flash keeps the step from flashing; one that cannot be written
// after it keeps the image on the card. Either way the image stays there, and
// with it the whole package.
TEST_F(SignedResume, ARecordOfWhatAStepTookThatCannotBeWrittenFailsTheStep) {
  int record_write = 0;
  {
    UnitFixture unit;
    Fresh(unit);
    platform::UnitRoot root(unit.root());
    platform::PosixFileSystem posix(root);
    testing_support::FaultyFileSystem counting(posix);
    ASSERT_EQ(Upgrade(unit, {}, &counting).Outcome(), "upgraded");
    const std::vector<std::string> log = counting.Log();
    for (const std::string& call : log) {
      if (call.starts_with("open-write ")) ++record_write;
      if (call == "open-write \\_Temp\\os-image.taken.new") break;
    }
    ASSERT_NE(std::find(log.begin(), log.end(), "open-write \\_Temp\\os-image.taken.new"),
              log.end());
  }
  const struct {
    const char* name;
    std::function<void(UnitFixture&, testing_support::FaultyFileSystem&)> fault;
    std::string flash;
    std::string change;
    bool flashed;
  } cases[] = {
      {"the record is a folder",
       [](UnitFixture& u, testing_support::FaultyFileSystem&) {
         fs::create_directories(u.Path("_Temp/os-image.taken"));
       },
       "not-recorded", "delete", false},
      {"the record cannot be written",
       [&](UnitFixture&, testing_support::FaultyFileSystem& f) {
         f.FailNth(testing_support::FaultyFileSystem::Op::kOpenWrite, record_write,
                   platform::Error::kNoSpace);
       },
       "ok", "write", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UnitFixture unit;
    Fresh(unit);
    Ran run;
    {
      platform::UnitRoot root(unit.root());
      platform::PosixFileSystem posix(root);
      testing_support::FaultyFileSystem files(posix);
      c.fault(unit, files);
      run = Upgrade(unit, {}, &files);
    }
    SCOPED_TRACE(run.Describe());
    const auto flash = run.Named("flash");
    ASSERT_EQ(flash.size(), 1u);
    EXPECT_EQ(flash[0].Str("result"), c.flash);
    // The install's end tries the record again.
    const auto failed = run.Named("record-failed");
    ASSERT_FALSE(failed.empty());
    EXPECT_EQ(failed[0].Str("change"), c.change);
    for (const JsonLine& e : failed) EXPECT_EQ(e.Str("record"), "\\_Temp\\os-image.taken");
    const auto end = run.Named("end");
    ASSERT_EQ(end.size(), 1u);
    EXPECT_EQ(end[0].Str("outcome"), "upgraded-with-failures");
    EXPECT_EQ(end[0].Str("reason"), "flash");
    EXPECT_EQ(unit.Exists("dev/NAND.img"), c.flashed);
    EXPECT_EQ(unit.ReadFile(std::string(kSystem) + "nk.bin"), testing_support::SignedOsImage());
    for (const testing_support::AppFile& app : testing_support::SignedApps()) {
      EXPECT_TRUE(unit.Exists(std::string(kSystem) + "App/" + app.path)) << app.path;
    }
    EXPECT_EQ(unit.ReadFile("NAND_FLASH/App/version_VD4.ini"), testing_support::kSignedNewVersion);
  }
}

// \Temp with `room` bytes free, whatever the host has.
class TempRoom : public testing_support::FaultyFileSystem {
 public:
  TempRoom(platform::FileSystem& inner, uint64_t room) : FaultyFileSystem(inner), room_(room) {}
  platform::Error FreeBytes(std::u16string_view path, uint64_t* bytes) override {
    if (path != paths::kTemp) return FaultyFileSystem::FreeBytes(path, bytes);
    *bytes = room_;
    return platform::Error::kOk;
  }

 private:
  const uint64_t room_;
};

// The gate holds the room its manifests and the largest staged copy take in
// \Temp, each in whole 4 KiB blocks, against what \Temp has free: a package
// that cannot be staged is refused before anything is written or flashed.
TEST_F(SignedResume, APackageThatTempCannotStageIsRefusedBeforeAnyChange) {
  // The OS image (70001 bytes) and two manifests of a block each.
  constexpr uint64_t kNeed = 18 * 4096 + 2 * 4096;
  for (const uint64_t room : {kNeed - 1, kNeed}) {
    SCOPED_TRACE(std::to_string(room) + " bytes free in \\Temp");
    UnitFixture unit;
    Fresh(unit);
    Ran run;
    std::vector<std::string> log;
    {
      platform::UnitRoot root(unit.root());
      platform::PosixFileSystem posix(root);
      TempRoom files(posix, room);
      run = Upgrade(unit, {}, &files);
      log = files.Log();
    }
    SCOPED_TRACE(run.Describe());
    if (room == kNeed) {
      EXPECT_EQ(run.Outcome(), "upgraded");
      EXPECT_TRUE(Installed(unit));
      continue;
    }
    const auto gate = run.Named("gate");
    ASSERT_EQ(gate.size(), 1u);
    EXPECT_EQ(gate[0].Str("part"), "temp");
    EXPECT_EQ(gate[0].Str("verdict"), "no-room");
    EXPECT_NE(gate[0].Str("detail").find("\\SD_CARD\\SYSTEM\\nk.bin"), std::string::npos);
    EXPECT_EQ(run.ending, "launcher");
    for (const std::string& call : log) {
      for (const char* kind : {"create-directory ", "remove-directory ", "copy ", "replace ",
                               "rename ", "open-write ", "write "}) {
        EXPECT_FALSE(call.starts_with(kind)) << "changed: " << call;
      }
      if (call.starts_with("delete ")) {
        EXPECT_TRUE(call.starts_with("delete \\Temp\\")) << call;
      }
    }
    EXPECT_FALSE(unit.Exists("dev/NAND.img"));
    EXPECT_EQ(unit.ReadFile("NAND_FLASH/App/version_VD4.ini"), testing_support::kSignedOldVersion);
  }
}

}  // namespace
