// Whole runs on a unit that trusts a key, with signed packages that carry a
// release counter: a package below the unit's floor is refused whatever
// the markers and the answers, one at or above it goes on to the version
// decision, and only an install that completed raises the floor.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/messages.h"
#include "integrity/release_floor.h"
#include "platform/text.h"
#include "tests/support/signed_unit.h"
#include "tests/support/unit_fixture.h"

namespace {

using testing_support::JsonLine;
using testing_support::RunResult;
using testing_support::UnitFixture;

const char kSystem[] = "SD_CARD/SYSTEM/";
const char kFloor[] = "_Temp/release-floor";
const char kFloorCopy[] = "_Temp/release-floor.2";
// The downgrade question answered Yes; the other boxes closed at once.
const char kYes[] = "older-version: tap 111 133\n";

std::string Utf8(std::u16string_view text) {
  return platform::ToUtf8(text);
}

std::string FloorText(uint32_t floor) {
  return integrity::FloorCopyText(floor);
}

// The signed package at `counter` (none: no counter file) with the version
// line `version`, and the unit's floor in both copies (none: no copies).
void Prepare(UnitFixture& unit, int counter, const char* version, int floor) {
  testing_support::PrepareSignedPackage(unit);
  unit.WriteFile(std::string(kSystem) + "version_VD4.ini", version);
  if (counter >= 0) {
    unit.WriteFile(std::string(kSystem) + "release_VD4.ini", std::to_string(counter) + "\n");
  }
  testing_support::SignPackage(unit);
  if (floor >= 0) {
    unit.WriteFile(kFloor, FloorText(floor));
    unit.WriteFile(kFloorCopy, FloorText(floor));
  }
}

struct ReleaseRun {
  const char* name;
  int counter;                               // -1: no counter file
  const char* version;                       // the package's version line
  int floor;                                 // -1: no floor yet
  std::function<void(UnitFixture&)> change;  // after the package is signed
  const char* script;
  const char* release;  // the release event's result; null: no such event
  const char* outcome;
  const char* reason;  // "" for none
  const char* detail;  // the start of the end's detail
  std::vector<std::u16string_view> boxes;
  // The installed version afterwards: the old one when nothing changed, ""
  // after an install that emptied the volume and failed.
  const char* installed;
  // Each copy's text afterwards ("" none); null for the second: as the
  // first.
  const char* floor_after;
  const char* floor_copy_after = nullptr;
  bool images_only = false;  // the package brings the OS image alone
};

class RunRelease : public ::testing::TestWithParam<ReleaseRun> {};

TEST_P(RunRelease, TheFloorDecidesBeforeTheVersionAndRisesOnlyWithAnInstall) {
  const ReleaseRun& c = GetParam();
  UnitFixture unit;
  Prepare(unit, c.counter, c.version, c.floor);
  if (c.change) c.change(unit);
  const RunResult run = unit.Run(c.script);
  SCOPED_TRACE(run.Describe());
  EXPECT_TRUE(run.log_errors.empty());

  const auto release = run.Named("release");
  if (c.release == nullptr) {
    EXPECT_TRUE(release.empty());
  } else {
    ASSERT_EQ(release.size(), 1u);
    EXPECT_EQ(release[0].Str("result"), c.release);
    // Decided before the version and before the gate reads the package.
    for (const char* later : {"version", "gate"}) {
      if (run.IndexOf(later) >= 0) {
        EXPECT_LT(run.IndexOf("release"), run.IndexOf(later)) << later;
      }
    }
  }
  const auto end = run.Named("end");
  ASSERT_EQ(end.size(), 1u);
  EXPECT_EQ(end[0].Str("outcome"), c.outcome);
  EXPECT_EQ(end[0].Has("reason") ? end[0].Str("reason") : "", c.reason);
  EXPECT_TRUE(end[0].Str("detail").starts_with(c.detail)) << end[0].Str("detail");

  std::vector<std::string> boxes;
  for (const std::u16string_view box : c.boxes) boxes.push_back(Utf8(box));
  EXPECT_EQ(run.MessageTexts(), boxes);
  EXPECT_EQ(unit.ReadFile("NAND_FLASH/App/version_VD4.ini"), c.installed);
  const bool installed = std::string(c.installed) != testing_support::kSignedOldVersion;
  EXPECT_EQ(unit.Exists("NAND_FLASH/App/Old.exe"), !installed);
  EXPECT_EQ(unit.Exists("dev/NAND.img"), installed || c.images_only);
  EXPECT_EQ(unit.Exists(kFloor) ? unit.ReadFile(kFloor) : "", c.floor_after);
  EXPECT_EQ(unit.Exists(kFloorCopy) ? unit.ReadFile(kFloorCopy) : "",
            c.floor_copy_after != nullptr ? c.floor_copy_after : c.floor_after);
}

const char* const kOld = testing_support::kSignedOldVersion;
const char* const kNew = testing_support::kSignedNewVersion;
const char kNewer[] = "VD4|3|b3|o3|a3";

const std::string kFloor2 = FloorText(2);
const std::string kFloor3 = FloorText(3);

void AddSignedForceMarker(UnitFixture& unit) {
  unit.AddMarker(std::string(kSystem) + "업그레이드");
  testing_support::SignPackage(unit);
}

const ReleaseRun kRuns[] = {
    {"CounterTwoInstallsAndRaisesTheFloor",
     2,
     kNew,
     -1,
     nullptr,
     "",
     "takes",
     "upgraded",
     "",
     "",
     {messages::kCompleted},
     kNew,
     kFloor2.c_str()},
    {"BelowTheFloorIsRefused",
     1,
     kNewer,
     2,
     nullptr,
     "",
     "rollback",
     "refused",
     "rollback",
     "release counter 1 is below the unit's floor 2",
     {messages::kRollback},
     kOld,
     kFloor2.c_str()},
    {"BelowTheFloorIsRefusedWithASignedForceMarkerAndYes",
     1,
     kOld,
     2,
     AddSignedForceMarker,
     kYes,
     "rollback",
     "refused",
     "rollback",
     "release counter 1 is below the unit's floor 2",
     {messages::kRollback},
     kOld,
     kFloor2.c_str()},
    {"NoCounterIsZeroAndBelowAFloor",
     -1,
     kNewer,
     2,
     nullptr,
     "",
     "rollback",
     "refused",
     "rollback",
     "release counter 0 is below the unit's floor 2",
     {messages::kRollback},
     kOld,
     kFloor2.c_str()},
    {"AnOlderVersionAtTheFloorIsAskedForAndInstalledOnYes",
     2,
     "VD4|0|b0|o0|a0",
     2,
     nullptr,
     kYes,
     "takes",
     "upgraded",
     "",
     "",
     {messages::kOlderVersion, messages::kCompleted},
     "VD4|0|b0|o0|a0",
     kFloor2.c_str()},
    {"AFailedInstallLeavesTheOldFloor",
     3,
     kNewer,
     2,
     [](UnitFixture& unit) {
       // The unit's cache comes back from its backup before the copy, where
       // the package wants a folder of that name.
       unit.WriteFile("NAND_FLASH/App/gccache.dat", "the unit's cache");
       unit.WriteFile(std::string(kSystem) + "App/gccache.dat/inside.bin", "x");
       testing_support::SignPackage(unit);
     },
     "tap 1 1",
     "takes",
     "failed",
     "copy",
     "copy failed",
     {messages::kCopyFailed},
     "",
     kFloor2.c_str()},
    {"OneDamagedCopyIsRepairedFromTheOther",
     3,
     kNewer,
     2,
     [](UnitFixture& unit) { unit.WriteFile(kFloorCopy, "2 00000000\n"); },
     "",
     "takes",
     "upgraded",
     "",
     "",
     {messages::kCompleted},
     kNewer,
     kFloor3.c_str()},
    {"BothCopiesDamagedRefuseEveryPackage",
     3,
     kNewer,
     2,
     [](UnitFixture& unit) {
       unit.WriteFile(kFloor, "junk");
       unit.WriteFile(kFloorCopy, "2 00000000\n");
     },
     "",
     "floor-fault",
     "refused",
     "release-floor",
     "floor unknown",
     {messages::kReleaseFloorFault},
     kOld,
     "junk",
     "2 00000000\n"},
    {"AnImageAloneRaisesTheFloorOnceFlashed",
     3,
     kNewer,
     2,
     [](UnitFixture& unit) {
       unit.Remove(std::string(kSystem) + "App");
       unit.Remove(std::string(kSystem) + "crcApp.ini");
       testing_support::SignPackage(unit);
     },
     "",
     "takes",
     "upgraded",
     "",
     "",
     {messages::kCompleted},
     kOld,
     kFloor3.c_str(),
     nullptr,
     true},
    {"AMalformedCounterIsRefused",
     -1,
     kNewer,
     2,
     [](UnitFixture& unit) {
       unit.WriteFile(std::string(kSystem) + "release_VD4.ini", "007\n");
       testing_support::SignPackage(unit);
     },
     "",
     "counter-fault",
     "refused",
     "release-counter",
     "release_VD4.ini: malformed",
     {messages::kCrcFailed},
     kOld,
     kFloor2.c_str()},
    {"AUnitWithoutKeysIgnoresTheCounterAndTheFloor",
     1,
     kNewer,
     2,
     [](UnitFixture& unit) { unit.Remove("Windows/PackageKeys"); },
     "",
     nullptr,
     "upgraded",
     "",
     "",
     {messages::kCompleted},
     kNewer,
     kFloor2.c_str()},
};

INSTANTIATE_TEST_SUITE_P(Packages, RunRelease, ::testing::ValuesIn(kRuns),
                         [](const ::testing::TestParamInfo<ReleaseRun>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
