// Whole runs of the built tool on cards made to slip something past the
// signature or the gate: markers beside a signed package, names the unit
// cannot hold apart, a folder deeper than the host's longest path, version
// fields in the code page. Each is refused with nothing changed outside the
// card, or installed as signed.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "app/messages.h"
#include "platform/text.h"
#include "tests/support/signed_unit.h"
#include "tests/support/unit_fixture.h"

namespace {

using testing_support::JsonLine;
using testing_support::RunResult;
using testing_support::UnitFixture;

const char kSystem[] = "SD_CARD/SYSTEM/";
const char kForceMarker[] = "SD_CARD/SYSTEM/업그레이드";

std::string Text(const char16_t* message) {
  return platform::ToUtf8(message);
}

// Nothing of the unit changed: the old version, its application, nothing
// flashed, the package on the card.
void ExpectUntouched(const UnitFixture& unit, const std::string& installed_version) {
  EXPECT_EQ(unit.ReadFile("NAND_FLASH/App/version_VD4.ini"), installed_version);
  EXPECT_TRUE(unit.Exists("NAND_FLASH/App/Old.exe"));
  EXPECT_FALSE(unit.Exists("dev/NAND.img"));
  EXPECT_TRUE(unit.Exists(std::string(kSystem) + "nk.bin"));
}

struct MarkerRun {
  const char* name;
  const char* installed;  // the unit's version
  bool signed_marker;     // the force marker is listed in the signed manifest
  const char* script;
  std::vector<std::string> messages;
  bool installs;
};

class RunBoundMarker : public ::testing::TestWithParam<MarkerRun> {};

// On a unit that trusts a key, the force marker counts only when signed.
TEST_P(RunBoundMarker, TheForceMarkerCountsOnlyWhenSigned) {
  const MarkerRun& c = GetParam();
  UnitFixture unit;
  testing_support::PrepareSignedPackage(unit);
  unit.WriteFile("NAND_FLASH/App/version_VD4.ini", c.installed);
  unit.AddMarker(kForceMarker);
  if (c.signed_marker) testing_support::SignPackage(unit);
  const RunResult run = unit.Run(c.script);
  SCOPED_TRACE(run.Describe());
  EXPECT_TRUE(run.log_errors.empty());
  const auto markers = run.Named("marker");
  if (c.signed_marker) {
    EXPECT_TRUE(markers.empty());
  } else {
    ASSERT_EQ(markers.size(), 1u);
    EXPECT_EQ(markers[0].Str("name"), "업그레이드");
    EXPECT_EQ(markers[0].Str("result"), "ignored");
  }
  ASSERT_EQ(run.Count("version"), 1);
  EXPECT_EQ(run.Named("version")[0].Bool("forced"), c.signed_marker);
  EXPECT_EQ(run.MessageTexts(), c.messages);
  if (c.installs) {
    EXPECT_EQ(run.how, "reboot");
    EXPECT_EQ(unit.ReadFile("NAND_FLASH/App/version_VD4.ini"), testing_support::kSignedNewVersion);
    EXPECT_TRUE(unit.ReadFile("dev/NAND.img") == testing_support::SignedOsImage());
  } else {
    EXPECT_EQ(run.how, "cancel");
    ExpectUntouched(unit, c.installed);
  }
}

const MarkerRun kMarkerRuns[] = {
    {"UnsignedBesideAnOlderPackage",
     "VD4|3|b3|o3|a3",
     false,
     "key 139\ntap 1 1\n",
     {Text(messages::kOlderVersion)},
     false},
    {"UnsignedBesideAnotherProduct",
     "VD9|1|b1|o1|a1",
     false,
     "tap 1 1\n",
     {Text(messages::kWrongProduct)},
     false},
    {"SignedBesideAnOlderPackage",
     "VD4|3|b3|o3|a3",
     true,
     "tap 1 1\n",
     {Text(messages::kCompleted)},
     true},
};

INSTANTIATE_TEST_SUITE_P(Packages, RunBoundMarker, ::testing::ValuesIn(kMarkerRuns),
                         [](const auto& info) { return std::string(info.param.name); });

// Refused at the gate, before anything of the unit is erased.
void ExpectRefusedAtTheGate(const UnitFixture& unit, const RunResult& run) {
  EXPECT_EQ(run.how, "cancel");
  EXPECT_EQ(run.MessageTexts(), std::vector<std::string>{Text(messages::kCrcFailed)});
  EXPECT_EQ(unit.LauncherRuns(), 1);
  ExpectUntouched(unit, testing_support::kSignedOldVersion);
}

// Two names that are one name to the unit (one character its code page
// cannot hold) would be installed as one file: refused, on any unit.
TEST(RunBound, NamesTheUnitCannotTellApartAreRefused) {
  for (const bool keyed : {false, true}) {
    SCOPED_TRACE(keyed ? "signed" : "unsigned");
    UnitFixture unit;
    testing_support::PrepareSignedPackage(unit);
    unit.WriteFile(std::string(kSystem) + "App/café.txt", "one");
    unit.WriteFile(std::string(kSystem) + "App/cafè.txt", "two");
    testing_support::SignPackage(unit);
    if (!keyed) unit.Remove("Windows/PackageKeys");
    const RunResult run = unit.Run("tap 1 1\n");
    SCOPED_TRACE(run.Describe());
    const auto gate = run.Named("gate");
    ASSERT_EQ(gate.size(), 1u);
    EXPECT_EQ(gate[0].Str("part"), "names");
    EXPECT_EQ(gate[0].Str("verdict"), "collision");
    ExpectRefusedAtTheGate(unit, run);
  }
}

// A file in a folder deeper than the host's longest path is still seen by
// the signature check: the copy would reach it.
TEST(RunBound, AFileDeeperThanTheLongestHostPathMustBeListed) {
  UnitFixture unit;
  testing_support::PrepareSignedPackage(unit);
  int at = open(unit.Path("SD_CARD/SYSTEM/App/Kivelstone").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(at, 0);
  const std::string name(250, 'd');
  size_t depth = 0;
  while (depth < PATH_MAX) {
    ASSERT_EQ(mkdirat(at, name.c_str(), 0755), 0);
    const int next = openat(at, name.c_str(), O_RDONLY | O_DIRECTORY);
    close(at);
    ASSERT_GE(next, 0);
    at = next;
    depth += name.size() + 1;
  }
  const int file = openat(at, "Main.exe", O_WRONLY | O_CREAT, 0755);
  ASSERT_GE(file, 0);
  ASSERT_EQ(write(file, "#!/bin/sh\n", 10), 10);
  close(file);
  close(at);
  const RunResult run = unit.Run("tap 1 1\n");
  SCOPED_TRACE(run.Describe());
  const auto signature = run.Named("signature");
  ASSERT_EQ(signature.size(), 1u);
  EXPECT_EQ(signature[0].Str("result"), "unlisted");
  EXPECT_EQ(signature[0].Str("file").rfind("App/Kivelstone/ddd", 0), 0u);
  ExpectRefusedAtTheGate(unit, run);
}

// A name with a control character is no name the unit can have: left out of
// every listing, it is neither checked nor installed, and the install goes
// through rather than failing at every start.
TEST(RunBound, ANameWithALineEndIsLeftOut) {
  UnitFixture unit;
  testing_support::PrepareSignedPackage(unit);
  unit.Remove("Windows/PackageKeys");
  unit.WriteFile(std::string(kSystem) + "App/two\rlines.txt", "left out");
  const RunResult run = unit.Run("tap 1 1\n");
  SCOPED_TRACE(run.Describe());
  EXPECT_TRUE(run.log_errors.empty());
  EXPECT_EQ(run.how, "reboot");
  EXPECT_GE(run.Count("name-left-out"), 1);
  EXPECT_EQ(unit.ReadFile("NAND_FLASH/App/version_VD4.ini"), testing_support::kSignedNewVersion);
  EXPECT_FALSE(unit.Exists("NAND_FLASH/App/two\rlines.txt"));
}

// The version fields are in the unit's code page; the run log is UTF-8.
TEST(RunBound, VersionFieldsInTheCodePageAreLoggedAsUtf8) {
  UnitFixture unit;
  testing_support::PrepareSignedPackage(unit);
  unit.Remove("Windows/PackageKeys");
  unit.WriteFile(std::string(kSystem) + "version_VD4.ini", "VD4|2|\xC7\xD1|o2|a2");
  const RunResult run = unit.Run("tap 1 1\n");
  SCOPED_TRACE(run.Describe());
  EXPECT_TRUE(run.log_errors.empty());
  ASSERT_EQ(run.Count("version"), 1);
  EXPECT_EQ(run.Named("version")[0].Str("package"), "VD4|2|한|o2|a2");
  // The bytes decided from are the bytes recorded.
  EXPECT_EQ(unit.ReadFile("NAND_FLASH/App/version_VD4.ini"), "VD4|2|\xC7\xD1|o2|a2");
}

}  // namespace
