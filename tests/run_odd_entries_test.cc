// Whole runs on a card that holds a FIFO where a package file should be. An
// open of a FIFO that nobody writes to would wait forever; the unit takes
// the entry for no file at all instead, so the run ends: without a version
// manifest the package is refused, without the OS image its applications
// install, and nothing is flashed either way.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/messages.h"
#include "app/paths.h"
#include "integrity/crc_manifest.h"
#include "platform/file_system.h"
#include "platform/text.h"
#include "platform/unit_root.h"
#include "tests/support/unit_fixture.h"

namespace {

using testing_support::RunResult;
using testing_support::UnitFixture;

const char kOldVersion[] = "VD4|1|b1|o1|a1";

struct OddRun {
  const char* name;
  const char* fifo;  // the package file that is a FIFO, below SD_CARD/SYSTEM
  const char* how;   // the end event's, with its outcome and reason
  const char* outcome;
  const char* reason;
  const char16_t* message;
};

class RunOddEntries : public testing::TestWithParam<OddRun> {};

TEST_P(RunOddEntries, AFifoInThePackageIsNoFile) {
  const OddRun& c = GetParam();
  UnitFixture unit;
  unit.AddLauncher();
  // A valid package of a newer version: an OS image and applications, with
  // CRC manifests that match them; no TRIP board to ask.
  unit.WriteFile("SD_CARD/SYSTEM/version_VD4.ini", "VD4|2|b2|o2|a2");
  unit.WriteFile("SD_CARD/SYSTEM/nk.bin", std::string(6000, '\x5a') + "kernel");
  unit.WriteFile("SD_CARD/SYSTEM/App/Main.exe", "the new launcher");
  unit.WriteFile("SD_CARD/SYSTEM/App/Kivelstone/Map.dat", "map");
  unit.AddMarker("SD_CARD/SYSTEM/트립체크하지마");
  {
    platform::UnitRoot root(unit.root());
    platform::PosixFileSystem files(root);
    unit.WriteFile("SD_CARD/SYSTEM/crcOS.ini", ImageManifestLine(files, paths::kOsImage));
  }
  unit.WriteAppManifest();
  unit.WriteFile("NAND_FLASH/App/version_VD4.ini", kOldVersion);
  unit.WriteFile("NAND_FLASH/App/Old.exe", "an application of the old version");
  unit.WriteFile("dev/DSK1", "1073741824");
  std::filesystem::copy_file(REFIRM_NANDUP_LIBRARY, unit.Path("Windows/NandUp.so"));
  const std::string fifo = unit.Path(std::string("SD_CARD/SYSTEM/") + c.fifo);
  unit.Remove(std::string("SD_CARD/SYSTEM/") + c.fifo);
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0) << fifo;

  const RunResult run = unit.Run("tap 1 1\ntap 1 1\n");
  SCOPED_TRACE(run.Describe());
  EXPECT_EQ(run.how, c.how);
  const auto end = run.Named("end");
  ASSERT_EQ(end.size(), 1u);
  EXPECT_EQ(end[0].Str("outcome"), c.outcome);
  EXPECT_EQ(end[0].Has("reason") ? end[0].Str("reason") : "", c.reason);
  EXPECT_EQ(run.MessageTexts(), std::vector<std::string>{platform::ToUtf8(c.message)});
  EXPECT_EQ(run.Count("flash"), 0);
  EXPECT_FALSE(unit.Exists("dev/NAND.img"));
  const bool installed = std::string(c.outcome) == "upgraded";
  EXPECT_EQ(unit.ReadFile("NAND_FLASH/App/version_VD4.ini"),
            installed ? "VD4|2|b2|o2|a2" : kOldVersion);
  EXPECT_EQ(unit.Exists("NAND_FLASH/App/Old.exe"), !installed);
  EXPECT_EQ(unit.Exists("NAND_FLASH/App/Kivelstone/Map.dat"), installed);
  EXPECT_EQ(unit.LauncherRuns(), installed ? 0 : 1);
}

INSTANTIATE_TEST_SUITE_P(
    Card, RunOddEntries,
    testing::Values(OddRun{"VersionManifest", "version_VD4.ini", "cancel", "refused", "no-version",
                           messages::kNoVersion},
                    OddRun{"OsImage", "nk.bin", "reboot", "upgraded", "", messages::kCompleted}),
    [](const testing::TestParamInfo<OddRun>& info) { return std::string(info.param.name); });

}  // namespace
