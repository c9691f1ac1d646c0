// Cards made to reach outside themselves: nothing on a card is followed, so
// every file outside the card stays as it was, and the run still ends.

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "app/messages.h"
#include "platform/text.h"
#include "tests/support/unit_fixture.h"

namespace {

using testing_support::RunResult;
using testing_support::UnitFixture;

// A unit whose launcher is in place and a folder elsewhere on it, outside
// the card, holding what a card might try to reach.
UnitFixture::Options Unit() {
  UnitFixture::Options options;
  options.launcher = UnitFixture::Launcher::kExecutable;
  options.files = {{"NAND_FLASH/App/version_VD4.ini", "VD4|1|b1|o1|a1"},
                   {"Elsewhere/y", "not the card's"},
                   {"Elsewhere/App/Main.exe", "not the card's either"},
                   {"Elsewhere/nk.bin", std::string(5000, 'k')},
                   {"Elsewhere/version_VD4.ini", "VD4|2|b2|o2|a2"},
                   {"dev/DSK1", "1073741824"}};
  return options;
}

void ExpectElsewhereUntouched(const UnitFixture& unit) {
  EXPECT_EQ(unit.ReadFile("Elsewhere/y"), "not the card's");
  EXPECT_EQ(unit.ReadFile("Elsewhere/App/Main.exe"), "not the card's either");
  EXPECT_EQ(unit.ReadFile("Elsewhere/nk.bin"), std::string(5000, 'k'));
  EXPECT_EQ(unit.ReadFile("Elsewhere/version_VD4.ini"), "VD4|2|b2|o2|a2");
}

// A file named "x1\y" beside a link x1 to a folder elsewhere: as a unit path
// the name would be two, through the link. It is no name of the unit: the
// package installs and the clean-up leaves the folder elsewhere alone.
TEST(RunHostileCard, ANameHoldingABackslashReachesNothingThroughALink) {
  UnitFixture unit(Unit());
  unit.WriteFile("SD_CARD/SYSTEM/version_VD4.ini", "VD4|2|b2|o2|a2");
  unit.WriteFile("SD_CARD/SYSTEM/App/Main.exe", "the new launcher");
  unit.AddMarker("SD_CARD/SYSTEM/체크하지마");
  unit.AddMarker("SD_CARD/SYSTEM/트립체크하지마");
  unit.WriteFile("SD_CARD/SYSTEM/x1\\y", "a name of two names");
  unit.WriteFile("SD_CARD/SYSTEM/App/x1\\y", "in App too");
  ASSERT_EQ(symlink(unit.Path("Elsewhere").c_str(), unit.Path("SD_CARD/SYSTEM/x1").c_str()), 0);
  ASSERT_EQ(symlink(unit.Path("Elsewhere").c_str(), unit.Path("SD_CARD/SYSTEM/App/x1").c_str()), 0);

  const RunResult run = unit.Run("tap 1 1\ntap 1 1\n");
  SCOPED_TRACE(run.Describe());
  EXPECT_EQ(run.how, "reboot");
  EXPECT_EQ(unit.ReadFile("NAND_FLASH/App/Main.exe"), "the new launcher");
  ExpectElsewhereUntouched(unit);
  EXPECT_FALSE(unit.Exists("NAND_FLASH/App/x1"));
  EXPECT_GE(run.Count("name-left-out"), 1);
}

// The package folder itself a link to a folder elsewhere that holds an OS
// image and applications: no package, nothing flashed or deleted there.
TEST(RunHostileCard, APackageFolderThatIsALinkIsNoPackage) {
  UnitFixture unit(Unit());
  unit.Remove("SD_CARD/SYSTEM");
  ASSERT_EQ(symlink(unit.Path("Elsewhere").c_str(), unit.Path("SD_CARD/SYSTEM").c_str()), 0);

  const RunResult run = unit.Run("tap 1 1\ntap 1 1\n");
  SCOPED_TRACE(run.Describe());
  EXPECT_EQ(run.MessageTexts(), std::vector<std::string>{platform::ToUtf8(messages::kNoPackage)});
  EXPECT_EQ(run.how, "cancel");
  ExpectElsewhereUntouched(unit);
  EXPECT_FALSE(unit.Exists("dev/NAND.img"));
  EXPECT_EQ(unit.ReadFile("NAND_FLASH/App/version_VD4.ini"), "VD4|1|b1|o1|a1");
}

}  // namespace
