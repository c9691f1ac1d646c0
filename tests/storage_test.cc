// Folder trees, the application volume and the application install, on a
// temporary unit root with the real host layer.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/messages.h"
#include "app/refirm_dlg.h"
#include "platform/app_volume.h"
#include "platform/text.h"
#include "platform/unit_root.h"
#include "tests/support/dialog_rig.h"

namespace {

namespace fs = std::filesystem;
using testing_support::DialogRig;

constexpr uint64_t kMiB = 1u << 20;

// A volume that never comes back once it is re-created.
class LostVolume : public platform::AppVolume {
 public:
  explicit LostVolume(fs::path folder) : folder_(std::move(folder)) {}
  bool FreeBytes(uint64_t*) override { return false; }
  void Recreate(bool) override { fs::remove_all(folder_); }

 private:
  fs::path folder_;
};

class Storage : public ::testing::Test {
 public:
  Storage() {
    char pattern[] = "/tmp/refirm-storage-XXXXXX";
    dir_ = mkdtemp(pattern);
    for (const char* folder : {"SD_CARD/SYSTEM/App", "NAND_FLASH/App", "dev", "Temp", "_Temp"}) {
      fs::create_directories(dir_ / folder);
    }
    root_ = std::make_unique<platform::UnitRoot>(dir_.string());
    volume_ = std::make_unique<platform::PosixAppVolume>(*root_);
  }
  ~Storage() override {
    rig_.reset();
    fs::remove_all(dir_);
  }

  // A main dialog on the unit root; the boxes get `script`'s lines.
  CRefirmDlg& Dialog(const std::string& script = "tap 1 1\ntap 1 1\ntap 1 1\n") {
    rig_.emplace(dir_.string(), script);
    rig_->services().volume = volume_.get();
    return rig_->Open<CRefirmDlg>();
  }

  void Put(const std::string& relative, const std::string& content = "x") {
    fs::create_directories((dir_ / relative).parent_path());
    std::ofstream(dir_ / relative, std::ios::binary) << content;
  }
  // A file of `size` bytes that takes no room (a hole).
  void Sparse(const std::string& relative, uint64_t size) {
    Put(relative, "");
    ASSERT_EQ(truncate((dir_ / relative).c_str(), static_cast<off_t>(size)), 0);
  }
  bool Has(const std::string& relative) { return fs::exists(fs::symlink_status(dir_ / relative)); }
  std::string Read(const std::string& relative) {
    std::ifstream in(dir_ / relative, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // The volume's capacity as the unit reports it.
  void Capacity(uint64_t bytes) { Put("dev/DSK1", std::to_string(bytes)); }

  std::vector<std::string> Statuses() { return rig_->StatusLines(); }
  std::vector<std::string> Messages() { return rig_->MessageTexts(); }
  std::string Ending() { return rig_->Ending(); }

  fs::path dir_;
  std::unique_ptr<platform::UnitRoot> root_;  // the volume's
  std::unique_ptr<platform::AppVolume> volume_;
  std::optional<DialogRig> rig_;  // the last dialog's
};

TEST_F(Storage, CountsFilesAndWrapsTheByteSum) {
  fs::create_directories(dir_ / "SD_CARD/SYSTEM/App/a/b/c");  // nested empty folders
  CRefirmDlg& d = Dialog();
  uint32_t bytes = 7;
  d.FindFileCount(u"\\SD_CARD\\SYSTEM\\App", &bytes);
  EXPECT_EQ(d.total, 0u);
  EXPECT_EQ(bytes, 7u);

  // 2^32 + 24 bytes in three files: the sum keeps the low 32 bits.
  Sparse("SD_CARD/SYSTEM/App/a/big.bin", (1ull << 32) - 100);
  Sparse("SD_CARD/SYSTEM/App/a/b/more.bin", 100);
  Put("SD_CARD/SYSTEM/App/tail.bin", std::string(24, 'z'));
  fs::create_symlink(dir_ / "SD_CARD/SYSTEM/App/tail.bin", dir_ / "SD_CARD/SYSTEM/App/link.bin");
  fs::create_directory_symlink(dir_ / "NAND_FLASH", dir_ / "SD_CARD/SYSTEM/App/outside");
  Put("NAND_FLASH/elsewhere.bin");
  bytes = 0;
  d.total = 5;
  d.FindFileCount(u"\\SD_CARD\\SYSTEM\\App", &bytes);
  EXPECT_EQ(d.total, 8u);  // links are neither counted nor followed
  EXPECT_EQ(bytes, 24u);
  d.FindFileCount(u"\\SD_CARD\\SYSTEM\\Missing", &bytes);
  EXPECT_EQ(d.total, 8u);
}

TEST_F(Storage, DeleteSparesTheCacheFilesAndNeverReachesThroughALink) {
  Put("SD_CARD/SYSTEM/App/sub/gccache.dat");
  Put("SD_CARD/SYSTEM/App/sub/other.bin");
  Put("SD_CARD/SYSTEM/App/GCCACHE.DAT");
  Put("SD_CARD/SYSTEM/App/sccache.dat");
  Put("SD_CARD/SYSTEM/App/empty/deeper/file");
  Put("NAND_FLASH/keep.bin");
  fs::create_directory_symlink(dir_ / "NAND_FLASH", dir_ / "SD_CARD/SYSTEM/App/outside");
  CRefirmDlg& d = Dialog();
  d.total = 10;
  d.DeleteDirectory(u"\\SD_CARD\\SYSTEM\\App", 101);
  EXPECT_TRUE(Has("SD_CARD/SYSTEM/App/sub/gccache.dat"));
  EXPECT_TRUE(Has("SD_CARD/SYSTEM/App/sccache.dat"));
  EXPECT_FALSE(Has("SD_CARD/SYSTEM/App/sub/other.bin"));
  EXPECT_FALSE(Has("SD_CARD/SYSTEM/App/GCCACHE.DAT"));  // the names compare exactly
  EXPECT_FALSE(Has("SD_CARD/SYSTEM/App/empty"));
  EXPECT_TRUE(Has("SD_CARD/SYSTEM/App/sub"));
  EXPECT_FALSE(Has("SD_CARD/SYSTEM/App/outside"));  // the link goes, not what it points to
  EXPECT_TRUE(Has("NAND_FLASH/keep.bin"));
  EXPECT_EQ(d.done, 4u);
  EXPECT_EQ(Statuses().size(), 4u);
}

TEST_F(Storage, DeleteWithCode100KeepsToTheFolderItself) {
  Put("SD_CARD/SYSTEM/App/one");
  Put("SD_CARD/SYSTEM/App/two");
  Put("SD_CARD/SYSTEM/App/sub/three");
  CRefirmDlg& d = Dialog();
  d.total = 3;
  d.DeleteDirectory(u"\\SD_CARD\\SYSTEM\\App", 100);
  EXPECT_FALSE(Has("SD_CARD/SYSTEM/App/one"));
  EXPECT_FALSE(Has("SD_CARD/SYSTEM/App/two"));
  EXPECT_TRUE(Has("SD_CARD/SYSTEM/App/sub/three"));
  EXPECT_EQ(d.done, 2u);
}

TEST_F(Storage, CopyReplacesFilesKeepsExtrasAndStopsAtAReadOnlyTarget) {
  fs::create_directories(dir_ / "SD_CARD/SYSTEM/App/x/y/z");
  Put("SD_CARD/SYSTEM/App/a.exe", "new a");
  Put("SD_CARD/SYSTEM/App/Kivelstone/map.dat", "map");
  fs::create_symlink("/etc/hostname", dir_ / "SD_CARD/SYSTEM/App/link");
  Put("NAND_FLASH/App/a.exe", "old a");
  Put("NAND_FLASH/App/extra.bin", "kept");
  CRefirmDlg& d = Dialog();
  d.total = 2;
  EXPECT_EQ(d.MoveFileW(u"\\SD_CARD\\SYSTEM\\App", u"\\NAND_FLASH\\App", 104), 1);
  EXPECT_EQ(Read("NAND_FLASH/App/a.exe"), "new a");
  EXPECT_EQ(Read("NAND_FLASH/App/Kivelstone/map.dat"), "map");
  EXPECT_EQ(Read("NAND_FLASH/App/extra.bin"), "kept");
  EXPECT_TRUE(fs::is_directory(dir_ / "NAND_FLASH/App/x/y/z"));
  EXPECT_FALSE(Has("NAND_FLASH/App/link"));
  EXPECT_EQ(d.done, 2u);
  EXPECT_TRUE(Has("SD_CARD/SYSTEM/App/a.exe"));  // it copies

  // A read-only target cannot be replaced: the copy ends there with 0.
  ASSERT_EQ(chmod((dir_ / "NAND_FLASH/App/a.exe").c_str(), 0444), 0);
  d.done = 0;
  EXPECT_EQ(d.MoveFileW(u"\\SD_CARD\\SYSTEM\\App", u"\\NAND_FLASH\\App", 104), 0);
  EXPECT_EQ(Read("NAND_FLASH/App/a.exe"), "new a");

  // A missing source counts as copied and makes the target.
  EXPECT_EQ(d.MoveFileW(u"\\SD_CARD\\Nothing", u"\\NAND_FLASH\\New", 104), 1);
  EXPECT_TRUE(fs::is_directory(dir_ / "NAND_FLASH/New"));
}

TEST_F(Storage, FreeSpaceAndTheRoomForThePackage) {
  CRefirmDlg& d = Dialog();
  EXPECT_GT(d.GetAvail(), 0);  // the host's own free space without a capacity
  Capacity(10 * kMiB);
  Sparse("NAND_FLASH/App/used.bin", 3 * kMiB);  // counted by size, as the volume sees it
  EXPECT_EQ(d.GetAvail(), 7);
  Put("dev/DSK1", "not a number");
  EXPECT_EQ(d.GetAvail(), -1);

  // 5 MiB free: a package of 4 MiB (or 4 MiB + 1 byte) fits; 4 MiB free does not.
  const struct {
    uint64_t free_mib, app_bytes;
    bool fits;
  } cases[] = {{5, 4 * kMiB, true}, {5, 4 * kMiB + 1, true}, {4, 4 * kMiB, false}};
  for (const auto& c : cases) {
    Capacity(3 * kMiB + c.free_mib * kMiB);
    d.nandFormatted = 0;
    d.appBytes = static_cast<uint32_t>(c.app_bytes);
    Put("NAND_FLASH/App/marker", "");  // takes no room
    EXPECT_EQ(d.CheckNANDFlash(), 1);
    EXPECT_EQ(Has("NAND_FLASH/App/marker"), c.fits) << c.free_mib << " MiB free";
    Sparse("NAND_FLASH/App/used.bin", 3 * kMiB);
  }
}

TEST_F(Storage, TheVolumeIsRecreatedOncePerRun) {
  Put("NAND_FLASH/App/old.exe");
  Put("NAND_FLASH/touch.dat");
  fs::create_symlink(dir_ / "SD_CARD/SYSTEM", dir_ / "NAND_FLASH/card");
  Put("SD_CARD/SYSTEM/keep.bin");
  CRefirmDlg& d = Dialog();
  EXPECT_EQ(d.formatNANDFlash(0), 1);
  EXPECT_TRUE(fs::is_directory(dir_ / "NAND_FLASH"));
  EXPECT_TRUE(fs::is_empty(dir_ / "NAND_FLASH"));
  EXPECT_TRUE(Has("SD_CARD/SYSTEM/keep.bin"));  // links inside are removed, not followed
  EXPECT_TRUE(Statuses().empty());              // no status of its own without the full format
  EXPECT_EQ(d.done, 100u);

  Put("NAND_FLASH/new.bin");
  EXPECT_EQ(d.formatNANDFlash(1), 1);  // the second call leaves the volume alone
  EXPECT_TRUE(Has("NAND_FLASH/new.bin"));
  EXPECT_TRUE(Statuses().empty());

  d.nandFormatted = 0;
  EXPECT_EQ(d.formatNANDFlash(1), 1);
  EXPECT_EQ(Statuses(), (std::vector<std::string>{"110 0/100"}));
}

TEST_F(Storage, InstallKeepsTheUnitFilesCopiesCleansAndReboots) {
  Put("NAND_FLASH/App/gccache.dat", "gc");
  Put("NAND_FLASH/touch.dat", "touch");
  Put("NAND_FLASH/App/Settings/a.cfg");
  Put("NAND_FLASH/App/Settings/b.cfg");
  Put("NAND_FLASH/App/old.exe");
  Put("NAND_FLASH/App/W4T_TRIP_ASSISTBOOT.bin");
  Put("SD_CARD/SYSTEM/App/Main.exe", "main");
  Put("SD_CARD/SYSTEM/App/Kivelstone/map.dat", "map");
  Put("SD_CARD/SYSTEM/App/W4T_TRIP_ASSISTBOOT.bin", "trip");
  Put("SD_CARD/SYSTEM/version_VD4.ini", "VD4|2|b|o|a");
  Put("SD_CARD/SYSTEM/nk.bin");
  CRefirmDlg& d = Dialog();
  d.InstallApplications();

  EXPECT_EQ(Read("NAND_FLASH/App/gccache.dat"), "gc");
  EXPECT_EQ(Read("NAND_FLASH/touch.dat"), "touch");
  EXPECT_EQ(Read("_Temp/touch.dat"), "touch");  // the backup stays
  EXPECT_FALSE(Has("NAND_FLASH/App/old.exe"));
  EXPECT_FALSE(Has("NAND_FLASH/App/Settings"));
  EXPECT_EQ(Read("NAND_FLASH/App/Main.exe"), "main");
  EXPECT_EQ(Read("NAND_FLASH/App/Kivelstone/map.dat"), "map");
  EXPECT_EQ(Read("NAND_FLASH/App/version_VD4.ini"), "VD4|2|b|o|a");
  EXPECT_FALSE(Has("NAND_FLASH/App/W4T_TRIP_ASSISTBOOT.bin"));
  EXPECT_FALSE(Has("SD_CARD/SYSTEM"));
  EXPECT_EQ(d.upgraded, 1);

  const auto statuses = Statuses();
  ASSERT_GE(statuses.size(), 4u);
  // Two settings files and two per-unit files, counted twice: 2 of 8 at most.
  EXPECT_EQ(statuses[0], "103 0/8");
  EXPECT_EQ(statuses[1], "103 2/8");
  EXPECT_EQ(statuses[2], "104 0/3");
  EXPECT_EQ(statuses.back().substr(0, 4), "101 ");
  EXPECT_EQ(Messages(), (std::vector<std::string>{platform::ToUtf8(messages::kCompleted)}));
  bool closing = false;
  for (const auto& e : rig_->events) closing |= e.Event() == "closing" && e.Int("code") == 111;
  EXPECT_TRUE(closing);
  EXPECT_EQ(rig_->board_device.packets, (std::vector<std::vector<uint8_t>>{{50, 0, 0}}));
  EXPECT_EQ(Ending(), "reboot");
}

TEST_F(Storage, InstallWithTheKeepMarkerLeavesThePackage) {
  Put("SD_CARD/SYSTEM/App/Main.exe", "main");
  Put("SD_CARD/SYSTEM/App/W4T_TRIP_ASSISTBOOT.bin", "trip");
  Put("SD_CARD/SYSTEM/지우지마");
  CRefirmDlg& d = Dialog();
  d.InstallApplications();
  EXPECT_EQ(Read("NAND_FLASH/App/Main.exe"), "main");
  EXPECT_TRUE(Has("SD_CARD/SYSTEM/App/Main.exe"));
  EXPECT_TRUE(Has("SD_CARD/SYSTEM/App/W4T_TRIP_ASSISTBOOT.bin"));
  EXPECT_TRUE(Has("NAND_FLASH/App/W4T_TRIP_ASSISTBOOT.bin"));
  EXPECT_EQ(Ending(), "reboot");
}

TEST_F(Storage, InstallEndings) {
  struct Case {
    const char* name;
    std::function<void(Storage&)> setup;
    std::vector<std::string> messages;
    std::string ending;
  };
  const Case cases[] = {
      {"too large for the volume",
       [](Storage& s) {
         s.Capacity(5 * kMiB);
         s.Sparse("SD_CARD/SYSTEM/App/huge.bin", 5 * kMiB);
       },
       {platform::ToUtf8(messages::kPackageTooLarge)},
       "launcher"},
      {"volume that does not come back",
       [](Storage& s) {
         s.Put("SD_CARD/SYSTEM/App/a.bin", "a");
         s.volume_ = std::make_unique<LostVolume>(s.dir_ / "NAND_FLASH");
       },
       {platform::ToUtf8(messages::kNandFault)},
       "stop"},
      {"copy that fails",
       [](Storage& s) {
         // A read-only backup comes back read-only, and the package's file of
         // that name cannot replace it.
         s.Put("SD_CARD/SYSTEM/App/gccache.dat", "new");
         s.Put("_Temp/gccache.dat", "gc");
         s.Put("NAND_FLASH/App/gccache.dat", "gc");
         ASSERT_EQ(chmod((s.dir_ / "_Temp/gccache.dat").c_str(), 0444), 0);
       },
       {platform::ToUtf8(messages::kCopyFailed)},
       "reboot"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Storage* self = this;
    fs::remove_all(dir_ / "SD_CARD");
    fs::create_directories(dir_ / "SD_CARD/SYSTEM/App");
    fs::create_directories(dir_ / "NAND_FLASH/App");
    fs::remove(dir_ / "dev/DSK1");
    volume_ = std::make_unique<platform::PosixAppVolume>(*root_);
    fs::remove(dir_ / "_Temp/gccache.dat");
    c.setup(*self);
    CRefirmDlg& d = Dialog();
    d.InstallApplications();
    EXPECT_EQ(Messages(), c.messages);
    EXPECT_EQ(Ending(), c.ending);
  }
}

}  // namespace
