// A signed package as the unit uses it, in process on a unit folder with the
// real host layer and flashing library: what is flashed, sent, installed and
// recorded is what the signature covers, however the card changes after it
// was checked; and an install ended at any change it makes is finished by
// the next start without flashing again what was flashed.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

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
    // Ended while the package was being taken off the card, after the
    // install completed: the unit runs the new version, and what is left on
    // the card is refused.
    const bool completed = Installed(unit);
    unit.Remove("dev/NAND.path");
    const Ran again = Upgrade(unit);
    if (!completed) {
      ASSERT_EQ(again.Outcome(), "upgraded") << again.Describe();
    }
    ASSERT_TRUE(Installed(unit)) << again.Describe();
    // What the first run flashed and took off the card is not flashed again.
    EXPECT_EQ(again.Named("flash").empty(), flashed) << again.Describe();
    EXPECT_EQ(unit.Exists("dev/NAND.path"), !flashed);
  }
}

}  // namespace
