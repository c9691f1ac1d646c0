// Whole runs on units whose key folder \Windows\PackageKeys is not a plain
// folder. A link to a folder is the folder, as the unit maker may set it up;
// a key folder that is there but cannot be listed, or a key in it that
// cannot be read, refuses the package, signed or not, and changes nothing
// outside the card.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/messages.h"
#include "app/paths.h"
#include "platform/file_system.h"
#include "platform/text.h"
#include "platform/unit_root.h"
#include "tests/support/openssl_cli.h"
#include "tests/support/signed_unit.h"
#include "tests/support/unit_fixture.h"

namespace {

namespace fs = std::filesystem;
using testing_support::RunResult;
using testing_support::UnitFixture;

testing_support::KeyPairs& Keys() {
  return testing_support::SigningKeys();
}

// The signed package of the shared fixture, with the key folder left to
// each case.
void PrepareWithoutKeyFolder(UnitFixture& unit) {
  testing_support::PrepareSignedPackage(unit);
  unit.Remove("Windows/PackageKeys");
}

// Every entry of the application volume and of the unit's backups, which a
// refused package leaves alone: its path, and a file's bytes. (\Temp is the
// gate's own scratch folder.)
std::map<std::string, std::string> UnitsOwn(const UnitFixture& unit) {
  std::map<std::string, std::string> entries;
  for (const char* folder : {"NAND_FLASH", "_Temp"}) {
    for (const auto& entry : fs::recursive_directory_iterator(unit.Path(folder))) {
      const std::string path = fs::relative(entry.path(), unit.root());
      if (path.starts_with("_Temp/runs")) continue;  // the history of runs grows by each
      entries[path] = entry.is_regular_file() ? unit.ReadFile(path) : "(not a file)";
    }
  }
  return entries;
}

struct KeyFolderRun {
  const char* name;
  std::function<void(UnitFixture&)> make;  // lays the key folder out
  bool root_can_read;        // the super-user reads it anyway: the tool runs without that power
  const char* refused_file;  // the signature event's file; null: installs
};

void Link(UnitFixture& unit, const std::string& target) {
  fs::create_symlink(unit.Path(target), unit.Path("Windows/PackageKeys"));
}

void TrustedKeysElsewhere(UnitFixture& unit) {
  unit.WriteFile("Keys/a.pem", Keys().PublicPem("a"));
}

// Gives the key folders their permissions back, for the fixture to remove.
void Readable(UnitFixture& unit) {
  std::error_code ignored;
  for (const char* folder : {"Keys", "Windows/PackageKeys"}) {
    fs::permissions(unit.Path(folder), fs::perms::owner_all, fs::perm_options::add, ignored);
  }
}

class RunKeyFolder : public testing::TestWithParam<KeyFolderRun> {};

TEST_P(RunKeyFolder, InstallsThroughALinkAndRefusesWhatCannotBeRead) {
  const KeyFolderRun& c = GetParam();
  UnitFixture unit;
  PrepareWithoutKeyFolder(unit);
  c.make(unit);
  const auto before = UnitsOwn(unit);

  testing_support::RunOptions options;
  options.without_permission_override = c.root_can_read;
  const RunResult run = unit.Run("tap 1 1\ntap 1 1\n", options);
  SCOPED_TRACE(run.Describe());
  Readable(unit);
  const auto signature = run.Named("signature");
  ASSERT_EQ(signature.size(), 1u);
  if (c.refused_file == nullptr) {
    EXPECT_EQ(signature[0].Str("result"), "ok");
    EXPECT_EQ(signature[0].Str("key"), "a.pem");
    EXPECT_EQ(run.how, "reboot");
    EXPECT_EQ(run.MessageTexts(), std::vector<std::string>{platform::ToUtf8(messages::kCompleted)});
    EXPECT_TRUE(unit.ReadFile("dev/NAND.img") == testing_support::SignedOsImage());
    EXPECT_TRUE(unit.ReadFile("NAND_FLASH/App/Kivelstone/Map.dat") ==
                testing_support::SignedApps()[3].bytes);
    EXPECT_FALSE(unit.Exists("NAND_FLASH/App/Old.exe"));
    return;
  }
  EXPECT_EQ(signature[0].Str("result"), "no-usable-key");
  EXPECT_EQ(signature[0].Str("file"), c.refused_file);
  EXPECT_EQ(run.how, "cancel");
  const auto end = run.Named("end");
  ASSERT_EQ(end.size(), 1u);
  EXPECT_EQ(end[0].Str("outcome"), "refused");
  EXPECT_EQ(end[0].Str("reason"), "signature");
  EXPECT_EQ(run.MessageTexts(), std::vector<std::string>{platform::ToUtf8(messages::kCrcFailed)});
  EXPECT_EQ(run.Count("flash"), 0);
  EXPECT_FALSE(unit.Exists("dev/NAND.img"));
  EXPECT_EQ(UnitsOwn(unit), before);
  EXPECT_EQ(unit.LauncherRuns(), 1);
}

const KeyFolderRun kRuns[] = {
    {"LinkToAFolderOfKeys",
     [](UnitFixture& unit) {
       TrustedKeysElsewhere(unit);
       Link(unit, "Keys");
     },
     false, nullptr},
    {"LinkToNothing", [](UnitFixture& unit) { Link(unit, "Keys"); }, false,
     "\\Windows\\PackageKeys"},
    {"PlainFile",
     [](UnitFixture& unit) { unit.WriteFile("Windows/PackageKeys", Keys().PublicPem("a")); }, false,
     "\\Windows\\PackageKeys"},
    {"KeyBesideAFifo",
     [](UnitFixture& unit) {
       unit.WriteFile("Windows/PackageKeys/a.pem", Keys().PublicPem("a"));
       ASSERT_EQ(mkfifo(unit.Path("Windows/PackageKeys/b.pem").c_str(), 0644), 0);
     },
     false, "b.pem"},
    {"LinkToAFolderThatMayNotBeRead",
     [](UnitFixture& unit) {
       TrustedKeysElsewhere(unit);
       Link(unit, "Keys");
       fs::permissions(unit.Path("Keys"), fs::perms::none);
     },
     true, "\\Windows\\PackageKeys"},
    {"FolderThatMayNotBeRead",
     [](UnitFixture& unit) {
       unit.WriteFile("Windows/PackageKeys/a.pem", Keys().PublicPem("a"));
       fs::permissions(unit.Path("Windows/PackageKeys"), fs::perms::none);
     },
     true, "\\Windows\\PackageKeys"},
};

INSTANTIATE_TEST_SUITE_P(KeyFolder, RunKeyFolder, testing::ValuesIn(kRuns),
                         [](const testing::TestParamInfo<KeyFolderRun>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
