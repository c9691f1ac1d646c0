// Whole runs of the built tool with real version manifests and CRC
// manifests: the version questions and refusals, the force marker, and the
// CRC gate's refusal. A run that passes the gate goes on to steps that are
// not all in place yet, so for such runs only what happens up to and
// including the gate is asserted, and that the run reaches an end.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/paths.h"
#include "integrity/crc_manifest.h"
#include "platform/file_system.h"
#include "platform/unit_root.h"
#include "tests/support/json_line.h"
#include "tests/support/unit_fixture.h"

namespace {

using testing_support::JsonLine;
using testing_support::RunResult;
using testing_support::UnitFixture;

const char kOlder[] = "펌웨어가 이전 버전입니다.\n다운그레이드 하시겠습니까?";
const char kSame[] = "펌웨어가 동일 버전입니다.\n업그레이드 하시겠습니까?";
const char kWrongProduct[] = "제품에 해당하는 펌웨어가 아닙니다\n펌웨어를 확인 해 주십시오.";
const char kCrcFailed[] = "업그레이드 파일 체크 결과\n이상이 있습니다.\n파일을 다시 받으십시오.";

const char kPackageVersion[] = "SD_CARD/SYSTEM/version_VD4.ini";
const char kInstalledVersion[] = "NAND_FLASH/App/version_VD4.ini";
const char kForceMarker[] = "SD_CARD/SYSTEM/업그레이드";

// Answers: No on a question, Yes on a question, a tap on a message.
const char kNo[] = "key 139";
const char kYes[] = "key 138; key 139";
const char kTap[] = "tap 1 1";
// Taps for whatever messages the later steps show.
const char kTapsAfter[] = "tap 1 1\ntap 1 1\ntap 1 1\ntap 1 1\n";

std::string Box(const std::string& text, int kind, int timeout, int result) {
  return text + " (" + std::to_string(kind) + ", " + std::to_string(timeout) + ") -> " +
         std::to_string(result);
}

std::string Box(const JsonLine& m) {
  return Box(m.Str("text"), static_cast<int>(m.Int("kind")), static_cast<int>(m.Int("timeout")),
             static_cast<int>(m.Int("result")));
}

// A unit with its launcher, an installed manifest (unless `installed` is
// null), and a package of an OS image and applications with the package
// manifest `package` and CRC manifests that match it.
void PreparePackage(UnitFixture& unit, const char* package, const char* installed) {
  unit.WriteFile(kPackageVersion, package);
  if (installed != nullptr) unit.WriteFile(kInstalledVersion, installed);
  unit.WriteFile("SD_CARD/SYSTEM/nk.bin", std::string(6000, '\x5a') + "kernel");
  unit.WriteFile("SD_CARD/SYSTEM/App/Main.exe", "main program");
  unit.WriteFile("SD_CARD/SYSTEM/App/README.TXT", "read me");
  unit.WriteFile("SD_CARD/SYSTEM/App/Kivelstone/Map.dat", "map");
  // Plenty of room on the application volume, and no TRIP board to ask.
  unit.WriteFile("dev/DSK1", "1073741824");
  unit.AddMarker("SD_CARD/SYSTEM/트립체크하지마");
}

// The package's CRC manifests as the unit would make them.
void WriteCrcManifests(UnitFixture& unit) {
  platform::UnitRoot root(unit.root());
  platform::PosixFileSystem files(root);
  unit.WriteFile("SD_CARD/SYSTEM/crcOS.ini", ImageManifestLine(files, paths::kOsImage));
  unit.WriteAppManifest();
}

UnitFixture::Options WithLauncher() {
  UnitFixture::Options options;
  options.launcher = UnitFixture::Launcher::kExecutable;
  return options;
}

// Index of the first status event of the CRC gate, or -1.
int GateStart(const RunResult& run) {
  for (int i = 0; i < static_cast<int>(run.events.size()); ++i) {
    const JsonLine& e = run.events[i];
    if (e.Event() == "status" && e.Int("code") == 106) return i;
  }
  return -1;
}

std::vector<std::string> MessagesBetween(const RunResult& run, int from, int to) {
  std::vector<std::string> out;
  for (int i = from; i < to && i < static_cast<int>(run.events.size()); ++i) {
    if (run.events[i].Event() == "message") out.push_back(Box(run.events[i]));
  }
  return out;
}

std::vector<std::string> AllMessages(const RunResult& run) {
  return MessagesBetween(run, 0, static_cast<int>(run.events.size()));
}

// Refused before the gate or by it: exactly these messages, the launcher
// started once after them, a cancel and exit 0.
void ExpectCancelledWith(const RunResult& run, const UnitFixture& unit,
                         const std::vector<std::string>& messages) {
  EXPECT_TRUE(run.log_errors.empty());
  EXPECT_EQ(AllMessages(run), messages);
  EXPECT_EQ(run.how, "cancel");
  EXPECT_TRUE(run.Exited(0));
  const auto launchers = run.Named("launcher");
  ASSERT_EQ(launchers.size(), 1u);
  EXPECT_TRUE(launchers[0].Bool("ok"));
  EXPECT_GT(run.IndexOf("launcher"), run.IndexOf("message"));
  EXPECT_EQ(unit.LauncherRuns(), 1);
}

// Went on past the gate: these messages before it, the gate ran, its
// refusal never showed, and the run reached an end of its own.
void ExpectPastTheGate(const RunResult& run, const std::vector<std::string>& before_gate) {
  EXPECT_TRUE(run.log_errors.empty());
  const int gate = GateStart(run);
  ASSERT_GE(gate, 0) << "the CRC gate did not run";
  EXPECT_EQ(MessagesBetween(run, 0, gate), before_gate);
  for (int i = gate; i < static_cast<int>(run.events.size()); ++i) {
    const JsonLine& e = run.events[i];
    if (e.Event() != "message") continue;
    for (const char* text : {kCrcFailed, kOlder, kSame, kWrongProduct}) {
      EXPECT_NE(e.Str("text"), text);
    }
  }
  EXPECT_TRUE(run.how == "cancel" || run.how == "reboot" || run.how == "stop") << run.how;
}

// ---- The version decision ----

struct VersionCase {
  const char* name;
  const char* package;
  const char* installed;  // null: no installed manifest
  bool force;
  const char* answer;                 // the first box's line, or null when no box is expected
  std::vector<std::string> messages;  // before the gate (or all, when refused)
  bool goes_on;
};

class RunIntegrityVersion : public ::testing::TestWithParam<VersionCase> {};

TEST_P(RunIntegrityVersion, AsksRefusesOrGoesOn) {
  const VersionCase& c = GetParam();
  UnitFixture unit(WithLauncher());
  PreparePackage(unit, c.package, c.installed);
  WriteCrcManifests(unit);
  if (c.force) unit.AddMarker(kForceMarker);
  // The package leaves the card once it is installed: keep its manifests.
  const std::string package_os = unit.ReadFile("SD_CARD/SYSTEM/crcOS.ini");
  const std::string package_app = unit.ReadFile("SD_CARD/SYSTEM/crcApp.ini");
  const std::string script = (c.answer != nullptr ? std::string(c.answer) + "\n" : "") + kTapsAfter;
  const RunResult run = unit.Run(script);
  SCOPED_TRACE(run.Describe());

  if (c.goes_on) {
    ExpectPastTheGate(run, c.messages);
    // The unit's manifests are those of the package.
    EXPECT_EQ(unit.ReadFile("Temp/crcOS.ini"), package_os);
    EXPECT_EQ(unit.ReadFile("Temp/crcApp.ini"), package_app);
  } else {
    ExpectCancelledWith(run, unit, c.messages);
    EXPECT_EQ(GateStart(run), -1) << "the gate ran after a refusal";
    EXPECT_FALSE(unit.Exists("Temp/crcApp.ini"));
    // A refused package leaves the installed version as it was.
    EXPECT_EQ(unit.ReadFile(kInstalledVersion), c.installed != nullptr ? c.installed : "");
  }
}

const char kV1[] = "VD4|1|b1|o1|a1";
const char kV2[] = "VD4|2|b2|o2|a2";
const char kOther[] = "VD4X|2|b2|o2|a2";

INSTANTIATE_TEST_SUITE_P(
    RunIntegrity, RunIntegrityVersion,
    ::testing::Values(
        VersionCase{"Newer", kV2, kV1, false, nullptr, {}, true},
        VersionCase{"OlderNo", kV1, kV2, false, kNo, {Box(kOlder, 2, -1, 0)}, false},
        VersionCase{"OlderYes", kV1, kV2, false, kYes, {Box(kOlder, 2, -1, 1)}, true},
        VersionCase{"SameNo", kV2, kV2, false, kNo, {Box(kSame, 2, -1, 0)}, false},
        VersionCase{"SameYes", kV2, kV2, false, kYes, {Box(kSame, 2, -1, 1)}, true},
        VersionCase{
            "OtherProduct", kOther, kV1, false, kTap, {Box(kWrongProduct, 0, 3000, 1)}, false},
        VersionCase{"ForcedOlder", kV1, kV2, true, nullptr, {}, true},
        VersionCase{"ForcedOtherProduct", kOther, kV1, true, nullptr, {}, true},
        VersionCase{"ForcedSameNo", kV2, kV2, true, kNo, {Box(kSame, 2, -1, 0)}, false},
        VersionCase{"ForcedSameYes", kV2, kV2, true, kYes, {Box(kSame, 2, -1, 1)}, true},
        VersionCase{"NoInstalledManifest", kV1, nullptr, false, nullptr, {}, true}),
    [](const ::testing::TestParamInfo<VersionCase>& info) { return std::string(info.param.name); });

// ---- The CRC gate ----

TEST(RunIntegrityGate, ChangedPackageFileIsRefusedAfterTheVersionCheck) {
  UnitFixture unit(WithLauncher());
  PreparePackage(unit, kV2, kV1);
  WriteCrcManifests(unit);
  unit.WriteFile("SD_CARD/SYSTEM/App/Kivelstone/Map.dat", "damaged");
  const RunResult run = unit.Run(std::string(kTap) + "\n");
  SCOPED_TRACE(run.Describe());
  ExpectCancelledWith(run, unit, {Box(kCrcFailed, 0, 1500, 1)});
  const int gate = GateStart(run);
  ASSERT_GE(gate, 0);
  EXPECT_LT(gate, run.IndexOf("message"));
  EXPECT_NE(unit.ReadFile("Temp/crcApp.ini"), unit.ReadFile("SD_CARD/SYSTEM/crcApp.ini"));
  EXPECT_EQ(unit.ReadFile("Temp/crcOS.ini"), unit.ReadFile("SD_CARD/SYSTEM/crcOS.ini"));
  // The application manifests, raw, for whoever reads the standard output.
  const std::string dump = "SRC " + unit.ReadFile("SD_CARD/SYSTEM/crcApp.ini") +
                           "\r\n\r\n\r\nTAR " + unit.ReadFile("Temp/crcApp.ini") + "\n";
  EXPECT_NE(run.out.find(dump), std::string::npos);
}

// The checksum a package manifest gives the file at `unit_path`, as written.
std::string ListedCrc(const std::string& manifest, const std::string& unit_path) {
  const size_t at = manifest.find(unit_path + "\r");
  return at == std::string::npos || at < 10 ? "" : manifest.substr(at - 10, 10);
}

TEST(RunIntegrityGate, RefusalNamesEveryDifferingFileOnStandardErrorAndInTheLog) {
  UnitFixture unit(WithLauncher());
  PreparePackage(unit, kV2, kV1);
  WriteCrcManifests(unit);
  const char kOs[] = "\\SD_CARD\\SYSTEM\\nk.bin";
  const char kReadme[] = "\\SD_CARD\\SYSTEM\\App\\readme.txt";
  const std::string os_listed = ListedCrc(unit.ReadFile("SD_CARD/SYSTEM/crcOS.ini"), kOs);
  const std::string readme_listed = ListedCrc(unit.ReadFile("SD_CARD/SYSTEM/crcApp.ini"), kReadme);
  ASSERT_FALSE(os_listed.empty());
  ASSERT_FALSE(readme_listed.empty());
  // Contents with known checksums: the check value, and that of "hello".
  unit.WriteFile("SD_CARD/SYSTEM/nk.bin", "123456789");
  unit.WriteFile("SD_CARD/SYSTEM/App/README.TXT", "hello");

  const RunResult run = unit.Run(std::string(kTap) + "\n");
  SCOPED_TRACE(run.Describe());
  ExpectCancelledWith(run, unit, {Box(kCrcFailed, 0, 1500, 1)});
  // The gate stopped at the OS image; every part is told all the same.
  EXPECT_EQ(run.err, std::string("crcOS.ini: differs\n  changed: ") + kOs + " (crcOS.ini says " +
                         os_listed +
                         ", the file is 0xCBF43926)\ncrcApp.ini: differs\n  changed: " + kReadme +
                         " (crcApp.ini says " + readme_listed + ", the file is 0x3610A686)\n");

  const std::vector<JsonLine> differences = run.Named("crc-difference");
  ASSERT_EQ(differences.size(), 2u);
  const struct {
    const char* part;
    const char* manifest;
    const char* file;
    std::string package_crc;
    const char* unit_crc;
  } expected[] = {{"os-image", "crcOS.ini", kOs, os_listed, "0xCBF43926"},
                  {"apps", "crcApp.ini", kReadme, readme_listed, "0x3610A686"}};
  for (size_t i = 0; i < differences.size(); ++i) {
    const JsonLine& e = differences[i];
    EXPECT_EQ(e.Str("part"), expected[i].part);
    EXPECT_EQ(e.Str("manifest"), expected[i].manifest);
    EXPECT_EQ(e.Str("kind"), "changed");
    EXPECT_EQ(e.Str("file"), expected[i].file);
    EXPECT_EQ(e.Str("package_crc"), expected[i].package_crc);
    EXPECT_EQ(e.Str("unit_crc"), expected[i].unit_crc);
  }
  EXPECT_GT(run.IndexOf("crc-difference"), GateStart(run));
  EXPECT_LT(run.IndexOf("crc-difference"), run.IndexOf("message"));
}

TEST(RunIntegrityGate, AnsweredDowngradeThenRefusedByTheGate) {
  UnitFixture unit(WithLauncher());
  PreparePackage(unit, kV1, kV2);
  WriteCrcManifests(unit);
  unit.WriteFile("SD_CARD/SYSTEM/nk.bin", "another kernel");
  const RunResult run = unit.Run(std::string(kYes) + "\n" + kTap + "\n");
  SCOPED_TRACE(run.Describe());
  ExpectCancelledWith(run, unit, {Box(kOlder, 2, -1, 1), Box(kCrcFailed, 0, 1500, 1)});
}

TEST(RunIntegrityGate, PackageWithoutCrcManifestsIsRefused) {
  UnitFixture unit(WithLauncher());
  PreparePackage(unit, kV2, kV1);
  const RunResult run = unit.Run(std::string(kTap) + "\n");
  SCOPED_TRACE(run.Describe());
  ExpectCancelledWith(run, unit, {Box(kCrcFailed, 0, 1500, 1)});
}

TEST(RunIntegrityGate, NoCheckMarkerLetsThePackageThroughWithoutManifests) {
  UnitFixture unit(WithLauncher());
  PreparePackage(unit, kV2, kV1);
  unit.AddMarker("SD_CARD/SYSTEM/체크하지마");
  const RunResult run = unit.Run(kTapsAfter);
  SCOPED_TRACE(run.Describe());
  EXPECT_TRUE(run.log_errors.empty());
  for (const JsonLine& m : run.Named("message")) EXPECT_NE(m.Str("text"), kCrcFailed);
  EXPECT_EQ(GateStart(run), -1) << "the gate should not check anything";
  EXPECT_FALSE(unit.Exists("Temp/crcApp.ini"));
  EXPECT_FALSE(unit.Exists("Temp/crcOS.ini"));
  EXPECT_TRUE(run.how == "cancel" || run.how == "reboot" || run.how == "stop") << run.how;
}

}  // namespace
