// Tests of the unit root's path mapping: unit paths and device names to host
// paths below the root, the case-insensitive fallback, and names that must
// not lead out of the root.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/text.h"
#include "platform/unit_root.h"
#include "tests/support/host_entries.h"
#include "tests/support/temp_folder.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using testing_support::MakeDir;
using testing_support::MakeLink;
using testing_support::TempFolder;
using testing_support::WriteFile;

class PlatformUnitRoot : public testing::Test {
 protected:
  void SetUp() override {
    MakeDir(dir_.Path("SD_CARD/Upgrade"));
    WriteFile(dir_.Path("SD_CARD/Upgrade/NK.bin"), "nk");
    MakeDir(dir_.Path("NAND_FLASH/App"));
    WriteFile(dir_.Path("NAND_FLASH/App/Main.exe"), "");
    MakeDir(dir_.Path("dev"));
    WriteFile(dir_.Path("dev/GDS1"), "");
    MakeDir(dir_.Path("Both/Foo"));
    MakeDir(dir_.Path("Both/FOO"));
    MakeDir(dir_.Path("업그레이드"));
    WriteFile(dir_.Path("업그레이드/파일.txt"), "");
    MakeDir(dir_.Path("Été"));
    MakeLink("nowhere", dir_.Path("Dangling"));
  }

  TempFolder dir_{"platform"};
};

TEST_F(PlatformUnitRoot, MapsUnitPathsIntoTheRoot) {
  const UnitRoot root(dir_.path());
  const struct {
    std::u16string unit;
    std::string host;  // below the root
  } cases[] = {
      {u"\\SD_CARD\\Upgrade\\NK.bin", "/SD_CARD/Upgrade/NK.bin"},
      // Case-insensitive fallback, component by component.
      {u"\\sd_card\\UPGRADE\\nk.BIN", "/SD_CARD/Upgrade/NK.bin"},
      {u"\\nand_flash\\app\\main.exe", "/NAND_FLASH/App/Main.exe"},
      {u"\\dangling", "/Dangling"},
      // The exact name wins over another entry that differs in case only.
      {u"\\Both\\Foo", "/Both/Foo"},
      {u"\\Both\\FOO", "/Both/FOO"},
      // Missing components are kept as written, and so is all after them.
      {u"\\SD_CARD\\New", "/SD_CARD/New"},
      {u"\\sd_card\\New\\upgrade\\X", "/SD_CARD/New/upgrade/X"},
      {u"\\Missing\\sd_card", "/Missing/sd_card"},
      // Only ASCII letters fold: Hangul is matched as is, accented letters don't fold.
      {u"\\업그레이드\\파일.txt", "/업그레이드/파일.txt"},
      {u"\\ÉTÉ", "/ÉTÉ"},
      {u"\\été", "/été"},
      // Empty, "." and ".." components are dropped.
      {u"", ""},
      {u"\\", ""},
      {u"\\\\SD_CARD\\\\Upgrade\\", "/SD_CARD/Upgrade"},
      {u"SD_CARD\\Upgrade", "/SD_CARD/Upgrade"},
      {u"\\.\\SD_CARD\\.\\Upgrade\\.", "/SD_CARD/Upgrade"},
      {u"\\..", ""},
      {u"\\..\\..\\etc\\passwd", "/etc/passwd"},
      {u"\\SD_CARD\\..\\..\\..\\Windows", "/SD_CARD/Windows"},
      {u"\\...\\x", "/.../x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(root.HostPath(c.unit), dir_.path() + c.host) << ToUtf8(c.unit);
  }
}

TEST_F(PlatformUnitRoot, FallbackPicksAnEntryDifferingOnlyInCase) {
  const UnitRoot root(dir_.path());
  const std::string host = root.HostPath(u"\\both\\foo");
  EXPECT_TRUE(host == dir_.Path("Both/Foo") || host == dir_.Path("Both/FOO")) << host;
}

TEST_F(PlatformUnitRoot, FallbackOnlyWhenTheExactNameIsMissing) {
  // A file named exactly as asked is used even though a folder with another
  // case sits next to it.
  WriteFile(dir_.Path("SD_CARD/upgrade"), "plain file");
  const UnitRoot root(dir_.path());
  EXPECT_EQ(root.HostPath(u"\\SD_CARD\\upgrade"), dir_.Path("SD_CARD/upgrade"));
  EXPECT_EQ(root.HostPath(u"\\SD_CARD\\Upgrade\\NK.bin"), dir_.Path("SD_CARD/Upgrade/NK.bin"));
}

TEST_F(PlatformUnitRoot, DeviceNamesMapUnderDev) {
  const UnitRoot root(dir_.path());
  const struct {
    std::u16string device;
    std::string host;
  } cases[] = {
      {u"GDS1:", "/dev/GDS1"}, {u"gds1:", "/dev/GDS1"},         {u"GDS1", "/dev/GDS1"},
      {u"COM3:", "/dev/COM3"}, {u"..\\..\\COM3:", "/dev/COM3"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(root.DevicePath(c.device), dir_.path() + c.host) << ToUtf8(c.device);
  }
}

TEST_F(PlatformUnitRoot, TrailingSlashesOfTheRootAreDropped) {
  const UnitRoot root(dir_.path() + "//");
  EXPECT_EQ(root.dir(), dir_.path());
  EXPECT_EQ(root.HostPath(u"\\sd_card"), dir_.Path("SD_CARD"));
  EXPECT_EQ(root.DevicePath(u"GDS1:"), dir_.Path("dev/GDS1"));
}

TEST(PlatformUnitRootHost, SystemRootGivesPlainAbsolutePaths) {
  const UnitRoot root("/");
  EXPECT_EQ(root.dir(), "/");
  EXPECT_EQ(root.HostPath(u""), "/");
  EXPECT_EQ(root.HostPath(u"\\.."), "/");
  EXPECT_EQ(root.HostPath(u"\\TMP"), "/tmp");  // /TMP is missing, /tmp is not
  EXPECT_EQ(root.DevicePath(u"COM3:"), "/dev/COM3");
}

// "/" separates components too, so "../" hidden inside a component cannot
// lead out of the unit root.
TEST_F(PlatformUnitRoot, SlashInsideAComponentNeverLeavesTheRoot) {
  const UnitRoot root(dir_.path());
  for (const std::u16string unit :
       {u"\\../outside", u"\\SD_CARD/../../outside", u"\\SD_CARD\\Upgrade/../../../outside"}) {
    const std::string host = root.HostPath(unit);
    EXPECT_EQ(host.rfind(dir_.path() + "/", 0), 0u) << host;
    const fs::path normal = fs::path(host).lexically_normal();
    const fs::path rel = normal.lexically_relative(dir_.path());
    EXPECT_FALSE(rel.empty() || *rel.begin() == "..")
        << ToUtf8(unit) << " -> " << host << " (" << normal.string() << ")";
  }
}

// An entry the card holds is one below the card's folder or below a folder
// mounted there; the card's folder and a mounted folder themselves are not.
TEST_F(PlatformUnitRoot, OnCardNamesWhatTheCardHolds) {
  UnitRoot root(dir_.path());
  UnitRoot mounted(dir_.path());
  mounted.Mount(u"\\SD_CARD\\SYSTEM", dir_.Path("Both"));
  mounted.Mount(u"\\Windows\\PackageKeys", dir_.Path("Both"));
  const struct {
    std::u16string path;
    bool on_card;
    bool on_card_mounted;
  } cases[] = {
      {u"\\SD_CARD\\Upgrade\\NK.bin", true, true},
      {u"\\sd_card\\x", true, true},
      {u"/SD_CARD/x", true, true},
      {u"\\SD_CARD", false, false},
      {u"\\SD_CARD\\.", false, false},
      {u"\\SD_CARD\\SYSTEM", true, false},
      {u"\\SD_CARD\\system\\nk.bin", true, true},
      {u"\\NAND_FLASH\\App\\Main.exe", false, false},
      {u"\\Windows\\PackageKeys\\a.pem", false, false},
      {u"\\", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(root.OnCard(c.path), c.on_card) << ToUtf8(c.path);
    EXPECT_EQ(mounted.OnCard(c.path), c.on_card_mounted) << ToUtf8(c.path);
  }
}

TEST(PlatformUnitRootNames, SameUnitNameFoldsAsciiOnly) {
  const struct {
    std::string a, b;
    bool same;
  } cases[] = {
      {"Main.exe", "MAIN.EXE", true},
      {"nk.bin", "NK.bin", true},
      {"", "", true},
      {"a", "ab", false},
      {"a_b", "A_B", true},
      {"[a]", "{A}", false},  // '[' and '{' differ by 0x20
      {"@", "`", false},
      {"été", "ÉTÉ", false},
      {"업그레이드", "업그레이드", true},
      {"업", "엽", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SameUnitName(c.a, c.b), c.same) << c.a << " vs " << c.b;
    EXPECT_EQ(SameUnitName(c.b, c.a), c.same) << c.b << " vs " << c.a;
  }
}

}  // namespace
}  // namespace platform
