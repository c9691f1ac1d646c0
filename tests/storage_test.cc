// Folder trees and the application volume's room, directly: on a temporary
// unit root with the real host layer where links and sparse files matter, in
// memory elsewhere. The dialog's steps over them, and the application
// install with the version it records, on the temporary unit root.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/messages.h"
#include "app/refirm_dlg.h"
#include "integrity/version_manifest.h"
#include "platform/app_volume.h"
#include "platform/file_system.h"
#include "platform/text.h"
#include "platform/unit_root.h"
#include "storage/app_volume_space.h"
#include "storage/file_tree.h"
#include "tests/support/dialog_rig.h"
#include "tests/support/memory_file_system.h"
#include "tests/support/temp_folder.h"
#include "trip/trip_protocol.h"

namespace {

namespace fs = std::filesystem;
using testing_support::DialogRig;
using testing_support::JsonLine;
using testing_support::MemoryFileSystem;

constexpr uint32_t kMiB = 1u << 20;
constexpr char16_t kCardApps[] = u"\\SD_CARD\\SYSTEM\\App";
constexpr char16_t kUnitApps[] = u"\\NAND_FLASH\\App";
constexpr std::u16string_view kCaches[] = {u"gccache.dat", u"sccache.dat"};

// The names in a folder, sorted.
std::vector<std::string> Names(platform::FileSystem& files, std::u16string_view folder) {
  std::vector<platform::DirEntry> entries;
  EXPECT_EQ(files.List(folder, &entries), platform::Error::kOk);
  std::vector<std::string> names;
  for (const auto& entry : entries) names.push_back(platform::ToUtf8(entry.name));
  std::sort(names.begin(), names.end());
  return names;
}

// A volume that never comes back once it is re-created.
class LostVolume : public platform::AppVolume {
 public:
  explicit LostVolume(fs::path folder) : folder_(std::move(folder)) {}
  bool FreeBytes(uint64_t*) override { return false; }
  bool CapacityBytes(uint64_t*) override { return false; }
  void Recreate(bool) override { fs::remove_all(folder_); }

 private:
  fs::path folder_;
};

class Storage : public ::testing::Test {
 public:
  Storage() {
    for (const char* folder : {"SD_CARD/SYSTEM/App", "NAND_FLASH/App", "dev", "Temp", "_Temp"}) {
      fs::create_directories(dir_.Path(folder));
    }
    root_ = std::make_unique<platform::UnitRoot>(dir_.path());
    files_ = std::make_unique<platform::PosixFileSystem>(*root_);
    volume_ = std::make_unique<platform::PosixAppVolume>(*root_);
  }

  // A main dialog on the unit root; the boxes get `script`'s lines.
  template <typename D = CRefirmDlg>
  D& Dialog(const std::string& script = "tap 1 1\ntap 1 1\ntap 1 1\n") {
    asked_.reset();
    rig_.emplace(dir_.path(), script);
    rig_->services().volume = volume_.get();
    return rig_->Open<D>();
  }

  // The install alone, as the sequence enters it with the card's package
  // counted; what it asks for is kept for Messages and Ending.
  const RunEnd& Install(CRefirmDlg& d) {
    return asked_.emplace(d.InstallApplications(d.CountPackageApps()));
  }

  void Put(const std::string& relative, const std::string& content = "x") {
    fs::create_directories(fs::path(dir_.Path(relative)).parent_path());
    std::ofstream(dir_.Path(relative), std::ios::binary) << content;
  }
  // A file of `size` bytes that takes no room (a hole).
  void Sparse(const std::string& relative, uint64_t size) {
    Put(relative, "");
    ASSERT_EQ(truncate(dir_.Path(relative).c_str(), static_cast<off_t>(size)), 0);
  }
  bool Has(const std::string& relative) {
    return fs::exists(fs::symlink_status(dir_.Path(relative)));
  }
  std::string Read(const std::string& relative) {
    std::ifstream in(dir_.Path(relative), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // The volume's capacity as the unit reports it.
  void Capacity(uint64_t bytes) { Put("dev/DSK1", std::to_string(bytes)); }

  std::vector<std::string> Statuses() { return rig_->StatusLines(); }
  // The boxes shown, the last one the install asked for among them.
  std::vector<std::string> Messages() {
    std::vector<std::string> texts = rig_->MessageTexts();
    if (asked_ && asked_->message != nullptr) texts.push_back(platform::ToUtf8(asked_->message));
    return texts;
  }
  // How the run ended, or how the install asked it to end.
  std::string Ending() { return asked_ ? testing_support::AskedEnding(*asked_) : rig_->Ending(); }

  testing_support::TempFolder dir_{"storage"};
  std::optional<RunEnd> asked_;               // by the install driven alone
  std::unique_ptr<platform::UnitRoot> root_;  // the volume's
  std::unique_ptr<platform::PosixFileSystem> files_;
  std::unique_ptr<platform::AppVolume> volume_;
  std::optional<DialogRig> rig_;  // the last dialog's
};

// ---- Folder trees ----

TEST_F(Storage, CountsPlainFilesSkipsLinksAndSumsBytesPast4GiB) {
  fs::create_directories(dir_.Path("SD_CARD/SYSTEM/App/a/b/c"));  // nested empty folders
  uint32_t count = 0;
  uint64_t bytes = 7;
  storage::CountFiles(*files_, kCardApps, &count, &bytes);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(bytes, 7u);

  // 2^32 + 24 bytes in three files: a 32-bit sum would see 24 bytes.
  Sparse("SD_CARD/SYSTEM/App/a/big.bin", (1ull << 32) - 100);
  Sparse("SD_CARD/SYSTEM/App/a/b/more.bin", 100);
  Put("SD_CARD/SYSTEM/App/tail.bin", std::string(24, 'z'));
  fs::create_symlink(dir_.Path("SD_CARD/SYSTEM/App/tail.bin"),
                     dir_.Path("SD_CARD/SYSTEM/App/link.bin"));
  fs::create_directory_symlink(dir_.Path("NAND_FLASH"), dir_.Path("SD_CARD/SYSTEM/App/outside"));
  Put("NAND_FLASH/elsewhere.bin");
  count = 5;
  bytes = 0;
  storage::CountFiles(*files_, kCardApps, &count, &bytes);
  EXPECT_EQ(count, 8u);  // added to what was there; links are neither counted nor followed
  EXPECT_EQ(bytes, (1ull << 32) + 24);
  storage::CountFiles(*files_, kCardApps, &count, nullptr);
  EXPECT_EQ(count, 11u);
  storage::CountFiles(*files_, u"\\SD_CARD\\SYSTEM\\Missing", &count, &bytes);
  EXPECT_EQ(count, 11u);
  EXPECT_EQ(bytes, (1ull << 32) + 24);
}

TEST_F(Storage, DeleteSparesTheNamedFilesAndNeverReachesThroughALink) {
  Put("SD_CARD/SYSTEM/App/sub/gccache.dat");
  Put("SD_CARD/SYSTEM/App/sub/other.bin");
  Put("SD_CARD/SYSTEM/App/GCCACHE.DAT");
  Put("SD_CARD/SYSTEM/App/sccache.dat");
  Put("SD_CARD/SYSTEM/App/empty/deeper/file");
  Put("NAND_FLASH/keep.bin");
  fs::create_directory_symlink(dir_.Path("NAND_FLASH"), dir_.Path("SD_CARD/SYSTEM/App/outside"));
  int deleted = 0;
  storage::DeleteTree(*files_, kCardApps, false, kCaches, [&] { ++deleted; });
  EXPECT_TRUE(Has("SD_CARD/SYSTEM/App/sub/gccache.dat"));
  EXPECT_TRUE(Has("SD_CARD/SYSTEM/App/sccache.dat"));
  EXPECT_FALSE(Has("SD_CARD/SYSTEM/App/sub/other.bin"));
  EXPECT_FALSE(Has("SD_CARD/SYSTEM/App/GCCACHE.DAT"));  // the names compare exactly
  EXPECT_FALSE(Has("SD_CARD/SYSTEM/App/empty"));
  EXPECT_TRUE(Has("SD_CARD/SYSTEM/App/sub"));
  EXPECT_TRUE(Has("SD_CARD/SYSTEM/App"));
  EXPECT_FALSE(Has("SD_CARD/SYSTEM/App/outside"));  // the link goes, not what it points to
  EXPECT_TRUE(Has("NAND_FLASH/keep.bin"));
  EXPECT_EQ(deleted, 4);
}

TEST(StorageTree, DeleteOfTheFolderOwnFilesLeavesItsSubFoldersAndPassesOverALockedFile) {
  MemoryFileSystem disk;
  disk.WriteFile(u"\\App\\one", "1");
  disk.WriteFile(u"\\App\\two", "2");
  disk.WriteFile(u"\\App\\locked", "l");
  disk.SetReadOnly(u"\\App\\locked", true);
  disk.WriteFile(u"\\App\\gccache.dat", "gc");
  disk.WriteFile(u"\\App\\sub\\three", "3");
  int deleted = 0;
  storage::DeleteTree(disk, u"\\App", true, kCaches, [&] { ++deleted; });
  EXPECT_EQ(Names(disk, u"\\App"), (std::vector<std::string>{"gccache.dat", "locked", "sub"}));
  EXPECT_EQ(disk.ReadFile(u"\\App\\sub\\three"), "3");
  EXPECT_EQ(deleted, 2);  // the locked file is not counted
}

// Numbers its entries against their listing order and records the deletes.
class NumberedFileSystem : public MemoryFileSystem {
 public:
  platform::Error List(std::u16string_view folder,
                       std::vector<platform::DirEntry>* entries) override {
    const platform::Error error = MemoryFileSystem::List(folder, entries);
    for (size_t i = 0; i < entries->size(); ++i) (*entries)[i].id = 100 - i;
    return error;
  }
  platform::Error DeleteFile(std::u16string_view path) override {
    deleted.push_back(platform::ToUtf8(path));
    return MemoryFileSystem::DeleteFile(path);
  }
  std::vector<std::string> deleted;
};

TEST(StorageTree, DeleteGoesInTheFileSystemsOwnOrder) {
  NumberedFileSystem disk;
  for (const char16_t* name : {u"\\App\\a", u"\\App\\b", u"\\App\\c"}) disk.WriteFile(name, "x");
  storage::DeleteTree(disk, u"\\App", false, {}, [] {});
  EXPECT_EQ(disk.deleted, (std::vector<std::string>{"\\App\\c", "\\App\\b", "\\App\\a"}));
}

TEST_F(Storage, CopyReplacesFilesKeepsExtrasAndStopsAtAReadOnlyTarget) {
  fs::create_directories(dir_.Path("SD_CARD/SYSTEM/App/x/y/z"));
  Put("SD_CARD/SYSTEM/App/a.exe", "new a");
  Put("SD_CARD/SYSTEM/App/Kivelstone/map.dat", "map");
  fs::create_symlink("/etc/hostname", dir_.Path("SD_CARD/SYSTEM/App/link"));
  Put("NAND_FLASH/App/a.exe", "old a");
  Put("NAND_FLASH/App/extra.bin", "kept");
  int copied = 0;
  const auto count = [&] { ++copied; };
  EXPECT_TRUE(storage::CopyTree(*files_, kCardApps, kUnitApps, count).copied());
  EXPECT_EQ(Read("NAND_FLASH/App/a.exe"), "new a");
  EXPECT_EQ(Read("NAND_FLASH/App/Kivelstone/map.dat"), "map");
  EXPECT_EQ(Read("NAND_FLASH/App/extra.bin"), "kept");
  EXPECT_TRUE(fs::is_directory(dir_.Path("NAND_FLASH/App/x/y/z")));
  EXPECT_FALSE(Has("NAND_FLASH/App/link"));
  EXPECT_EQ(copied, 2);
  EXPECT_TRUE(Has("SD_CARD/SYSTEM/App/a.exe"));  // it copies

  // A read-only target cannot be replaced: the copy ends there.
  ASSERT_EQ(chmod(dir_.Path("NAND_FLASH/App/a.exe").c_str(), 0444), 0);
  EXPECT_FALSE(storage::CopyTree(*files_, kCardApps, kUnitApps, count).copied());
  EXPECT_EQ(Read("NAND_FLASH/App/a.exe"), "new a");

  // A missing source counts as copied and makes the target.
  EXPECT_TRUE(
      storage::CopyTree(*files_, u"\\SD_CARD\\Nothing", u"\\NAND_FLASH\\New", count).copied());
  EXPECT_TRUE(fs::is_directory(dir_.Path("NAND_FLASH/New")));
}

// Each file is judged under the copy's temporary name and renamed to its
// own only when the judge takes it: a refused file never has its name, and
// the copy ends there. The copy keeps the source's permissions (a program
// must stay a program), and clears what an interrupted copy left under the
// temporary name, which is never one of the package's.
TEST_F(Storage, CopyGivesAFileItsNameOnlyOnceTheJudgeTakesIt) {
  Put("SD_CARD/SYSTEM/App/Main.exe", "the launcher");
  ASSERT_EQ(chmod(dir_.Path("SD_CARD/SYSTEM/App/Main.exe").c_str(), 0755), 0);
  Put("SD_CARD/SYSTEM/App/refirm-copy.tmp", "a package file of the copy's first name");
  Put("SD_CARD/SYSTEM/App/Data/deep.bin", "deep");
  Put("SD_CARD/SYSTEM/App/Data/swapped.bin", "nobody vouched for this");
  Put("NAND_FLASH/App/refirm-copy-1.tmp", "left by an interrupted copy");
  Put("NAND_FLASH/App/Data/refirm-copy.tmp", "left by an interrupted copy");

  std::vector<std::string> judged;
  const auto judge = [&](std::u16string_view relative, platform::File& copy) {
    std::string bytes(100, '\0');
    size_t got = 0;
    EXPECT_EQ(copy.Read(bytes.data(), bytes.size(), &got), platform::Error::kOk);
    judged.push_back(platform::ToUtf8(relative) + " " + bytes.substr(0, got));
    return relative != u"Data\\swapped.bin";
  };
  const storage::CopyResult refused = storage::CopyTree(
      *files_, kCardApps, kUnitApps, [] {}, judge);
  EXPECT_EQ(refused.end, storage::CopyEnd::kNotVouched);
  EXPECT_EQ(platform::ToUtf8(refused.file), "Data\\swapped.bin");
  EXPECT_FALSE(Has("NAND_FLASH/App/Data/swapped.bin"));
  EXPECT_FALSE(Has("NAND_FLASH/App/Data/refirm-copy.tmp"));  // the refused copy went too
  EXPECT_NE(std::find(judged.begin(), judged.end(), "Data\\swapped.bin nobody vouched for this"),
            judged.end());

  judged.clear();
  const storage::CopyResult copied = storage::CopyTree(
      *files_, kCardApps, kUnitApps, [] {},
      [&](auto relative, auto& copy) {
        judge(u"", copy);
        judged.back() = platform::ToUtf8(relative) + judged.back();
        return true;
      });
  EXPECT_TRUE(copied.copied());
  std::sort(judged.begin(), judged.end());
  EXPECT_EQ(judged, (std::vector<std::string>{
                        "Data\\deep.bin deep", "Data\\swapped.bin nobody vouched for this",
                        "Main.exe the launcher",
                        "refirm-copy.tmp a package file of the copy's first name"}));
  EXPECT_EQ(Read("NAND_FLASH/App/Main.exe"), "the launcher");
  struct stat st;
  ASSERT_EQ(stat(dir_.Path("NAND_FLASH/App/Main.exe").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_EQ(Read("NAND_FLASH/App/refirm-copy.tmp"), "a package file of the copy's first name");
  EXPECT_FALSE(Has("NAND_FLASH/App/refirm-copy-1.tmp"));
  EXPECT_EQ(Read("NAND_FLASH/App/Data/swapped.bin"), "nobody vouched for this");
  EXPECT_FALSE(Has("NAND_FLASH/App/Data/refirm-copy.tmp"));
}

TEST(StorageTree, CopyReplacesAFileOrFolderOfTheSameNameInAnyCaseUnderItsOwnName) {
  MemoryFileSystem disk;
  disk.WriteFile(u"\\Card\\Main.exe", "new main");
  disk.WriteFile(u"\\Card\\Maps\\north.dat", "north");
  disk.WriteFile(u"\\Unit\\MAIN.EXE", "old main");
  disk.WriteFile(u"\\Unit\\MAPS\\south.dat", "south");
  EXPECT_TRUE(storage::CopyTree(disk, u"\\Card", u"\\Unit", [] {}).copied());
  EXPECT_EQ(Names(disk, u"\\Unit"), (std::vector<std::string>{"MAIN.EXE", "MAPS"}));
  EXPECT_EQ(Names(disk, u"\\Unit\\MAPS"), (std::vector<std::string>{"north.dat", "south.dat"}));
  EXPECT_EQ(disk.ReadFile(u"\\Unit\\MAIN.EXE"), "new main");
  EXPECT_EQ(disk.ReadFile(u"\\Unit\\MAPS\\north.dat"), "north");
}

// The dialog's tree steps: each file copied or deleted advances the bar under
// the step's code; code 100 keeps to the folder's own files, and every
// delete spares the unit's caches.
TEST_F(Storage, TreeStepsAdvanceTheBarPerFile) {
  Put("SD_CARD/SYSTEM/App/a.exe", "a");
  Put("SD_CARD/SYSTEM/App/gccache.dat", "gc");
  Put("SD_CARD/SYSTEM/App/sub/b.dat", "b");
  Put("SD_CARD/SYSTEM/App/sub/sccache.dat", "sc");
  CRefirmDlg& d = Dialog();
  uint64_t bytes = 0;
  d.FindFileCount(kCardApps, &bytes);
  EXPECT_EQ(d.total, 4u);
  EXPECT_EQ(bytes, 6u);

  d.total = 10;
  EXPECT_EQ(d.MoveFileW(kCardApps, kUnitApps, 104), 1);
  EXPECT_EQ(Read("NAND_FLASH/App/sub/b.dat"), "b");
  d.DeleteDirectory(kCardApps, 100);
  EXPECT_FALSE(Has("SD_CARD/SYSTEM/App/a.exe"));
  EXPECT_TRUE(Has("SD_CARD/SYSTEM/App/sub/b.dat"));
  d.DeleteDirectory(kCardApps, 101);
  EXPECT_FALSE(Has("SD_CARD/SYSTEM/App/sub/b.dat"));
  EXPECT_TRUE(Has("SD_CARD/SYSTEM/App/gccache.dat"));
  EXPECT_TRUE(Has("SD_CARD/SYSTEM/App/sub/sccache.dat"));
  EXPECT_EQ(d.done, 6u);
  EXPECT_EQ(Statuses(), (std::vector<std::string>{"104 1/10", "104 2/10", "104 3/10", "104 4/10",
                                                  "100 5/10", "101 6/10"}));

  // A copy that stops answers 0.
  ASSERT_EQ(chmod(dir_.Path("NAND_FLASH/App/gccache.dat").c_str(), 0444), 0);
  EXPECT_EQ(d.MoveFileW(kCardApps, kUnitApps, 104), 0);
}

// ---- The application volume's room ----

TEST_F(Storage, FreeSpaceInWholeMiB) {
  EXPECT_EQ(storage::FreeMiB(nullptr), -1);
  EXPECT_GT(storage::FreeMiB(volume_.get()), 0);  // the host's own free space without a capacity
  Capacity(10 * kMiB);
  Sparse("NAND_FLASH/App/used.bin", 3 * kMiB);  // counted by size, as the volume sees it
  EXPECT_EQ(storage::FreeMiB(volume_.get()), 7);
  Capacity(10 * kMiB - 1);
  EXPECT_EQ(storage::FreeMiB(volume_.get()), 6);  // rounded down
  Put("dev/DSK1", "not a number");
  EXPECT_EQ(storage::FreeMiB(volume_.get()), -1);
}

TEST(StorageRoom, ThePackageFitsWithOneMiBToSpare) {
  const struct {
    int free_mib;
    uint64_t bytes;
    bool fits;
  } cases[] = {
      {5, 4 * kMiB, true},
      {5, 4 * kMiB + 1, true},
      {5, 5 * kMiB - 1, true},
      {4, 4 * kMiB, false},
      {1, 0, true},
      {0, 0, false},
      {-1, 0, false},
      {4096, UINT32_MAX, true},
      {4095, UINT32_MAX, false},
      {4096, (1ull << 32) + 24, false},  // 4 GiB and 24 bytes is no 24-byte package
      {4097, (1ull << 32) + 24, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(storage::HasRoomFor(c.free_mib, c.bytes), c.fits)
        << c.bytes << " bytes in " << c.free_mib << " MiB";
  }
}

// The dialog re-creates the volume when the package does not fit or the free
// space cannot be read, and only then.
TEST_F(Storage, TheVolumeIsRecreatedWhenThePackageDoesNotFit) {
  const struct {
    const char* capacity;
    bool kept;
  } cases[] = {{"8388608", true}, {"7340032", false}, {"not a number", false}};
  CRefirmDlg& d = Dialog();
  d.appBytes = 4 * kMiB;
  for (const auto& c : cases) {
    Put("dev/DSK1", c.capacity);  // 3 MiB in use: 5 MiB, 4 MiB or unknown free
    Sparse("NAND_FLASH/App/used.bin", 3 * kMiB);
    d.nandFormatted = 0;
    EXPECT_EQ(d.CheckNANDFlash(), 1);
    EXPECT_EQ(Has("NAND_FLASH/App/used.bin"), c.kept) << c.capacity;
  }
}

TEST_F(Storage, TheVolumeIsRecreatedOncePerRun) {
  Put("NAND_FLASH/App/old.exe");
  Put("NAND_FLASH/touch.dat");
  fs::create_symlink(dir_.Path("SD_CARD/SYSTEM"), dir_.Path("NAND_FLASH/card"));
  Put("SD_CARD/SYSTEM/keep.bin");
  CRefirmDlg& d = Dialog();
  EXPECT_EQ(d.formatNANDFlash(0), 1);
  EXPECT_TRUE(fs::is_directory(dir_.Path("NAND_FLASH")));
  EXPECT_TRUE(fs::is_empty(dir_.Path("NAND_FLASH")));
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
  Put("SD_CARD/SYSTEM/crcOS.ini");
  CRefirmDlg& d = Dialog();
  ASSERT_EQ(d.GetVersion(), 1);  // the install records the version the run decided from
  Put("SD_CARD/SYSTEM/version_VD4.ini", "VD4|3|changed|since|then");
  Install(d);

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
  EXPECT_TRUE(rig_->board_device.packets.empty());  // the reboot is the sequence's
  EXPECT_EQ(Ending(), "reboot");
}

// The unit's version record holds the bytes the decision read and no more:
// the first 100, up to a zero byte, a line end among them kept.
TEST_F(Storage, InstallRecordsOnlyTheBytesTheVersionIsDecidedFrom) {
  const std::string line = "VD4|2|b|o|a|X|RA2T10|150\r\n";
  const struct {
    const char* name;
    std::string text;
    std::string recorded;
  } cases[] = {
      {"a line", line, line},
      {"a line and more", line + std::string(300, 'j'),
       (line + std::string(300, 'j')).substr(0, 100)},
      {"a zero byte", std::string("VD4|2|b|o|a\0junk", 16), "VD4|2|b|o|a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Put("SD_CARD/SYSTEM/App/Main.exe", "main");
    Put("SD_CARD/SYSTEM/version_VD4.ini", c.text);
    CRefirmDlg& d = Dialog();
    ASSERT_EQ(d.GetVersion(), 1);
    Install(d);
    EXPECT_EQ(Ending(), "reboot");
    EXPECT_EQ(Read("NAND_FLASH/App/version_VD4.ini"), c.recorded);
  }
}

// A version manifest over its limit, or one that cannot be read, counts as
// missing, and the run log says why.
TEST_F(Storage, AVersionManifestOverItsLimitCountsAsMissing) {
  const std::string line = "VD4|2|b|o|a";
  const std::string at_limit = line + std::string(kMaxVersionFileBytes - line.size(), '\n');
  const struct {
    const char* name;
    std::function<void(Storage&)> put;
    int usable;
    bool installed;     // the installed manifest's fields were read
    std::string event;  // version-unreadable: file reason error
  } cases[] = {
      {"both at the limit",
       [&](Storage& t) {
         t.Put("SD_CARD/SYSTEM/version_VD4.ini", at_limit);
         t.Put("NAND_FLASH/App/version_VD4.ini", at_limit);
       },
       1, true, ""},
      {"the package's over it",
       [&](Storage& t) {
         t.Put("SD_CARD/SYSTEM/version_VD4.ini", at_limit + "\n");
         t.Put("NAND_FLASH/App/version_VD4.ini", line);
       },
       0, true, "\\SD_CARD\\SYSTEM\\version_VD4.ini too-large "},
      {"the installed one over it",
       [&](Storage& t) {
         t.Put("SD_CARD/SYSTEM/version_VD4.ini", line);
         t.Put("NAND_FLASH/App/version_VD4.ini", at_limit + "\n");
       },
       1, false, "\\NAND_FLASH\\App\\version_VD4.ini too-large "},
      {"the installed one a folder",
       [&](Storage& t) {
         t.Put("SD_CARD/SYSTEM/version_VD4.ini", line);
         fs::create_directories(t.dir_.Path("NAND_FLASH/App/version_VD4.ini"));
       },
       1, false, "\\NAND_FLASH\\App\\version_VD4.ini unreadable is a folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_.Path("SD_CARD/SYSTEM/version_VD4.ini"));
    fs::remove_all(dir_.Path("NAND_FLASH/App/version_VD4.ini"));
    c.put(*this);
    CRefirmDlg& d = Dialog();
    EXPECT_EQ(d.GetVersion(), c.usable);
    EXPECT_EQ(d.nandVersion.field[0].empty(), !c.installed);
    const auto events = rig_->Named("version-unreadable");
    ASSERT_EQ(events.size(), c.event.empty() ? 0u : 1u);
    if (!c.event.empty()) {
      const JsonLine& e = events[0];
      EXPECT_EQ(
          e.Str("file") + " " + e.Str("reason") + " " + (e.Has("error") ? e.Str("error") : ""),
          c.event);
    }
  }
}

TEST_F(Storage, InstallWithTheKeepMarkerLeavesThePackage) {
  Put("SD_CARD/SYSTEM/App/Main.exe", "main");
  Put("SD_CARD/SYSTEM/App/W4T_TRIP_ASSISTBOOT.bin", "trip");
  Put("SD_CARD/SYSTEM/지우지마");
  Install(Dialog());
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
    Outcome outcome;
    std::string reason;
    std::string install;  // the install event's result
  };
  const Case cases[] = {
      {"too large for the volume",
       [](Storage& s) {
         s.Capacity(5 * kMiB);
         s.Sparse("SD_CARD/SYSTEM/App/huge.bin", 5 * kMiB);
       },
       {platform::ToUtf8(messages::kPackageTooLarge)},
       "launcher",
       Outcome::kRefused,
       "capacity",
       "too-large"},
      {"volume that does not come back",
       [](Storage& s) {
         s.Put("SD_CARD/SYSTEM/App/a.bin", "a");
         s.volume_ = std::make_unique<LostVolume>(s.dir_.Path("NAND_FLASH"));
       },
       {platform::ToUtf8(messages::kNandFault)},
       "stop",
       Outcome::kFailed,
       "volume",
       "volume-fault"},
      {"copy that fails",
       [](Storage& s) {
         // A read-only backup of an earlier run comes back read-only, and the
         // package's file of that name cannot replace it.
         s.Put("SD_CARD/SYSTEM/App/gccache.dat", "new");
         s.Put("_Temp/gccache.dat", "gc");
         ASSERT_EQ(chmod((s.dir_.Path("_Temp/gccache.dat")).c_str(), 0444), 0);
       },
       {platform::ToUtf8(messages::kCopyFailed)},
       "reboot",
       Outcome::kFailed,
       "copy",
       "copy-failed"},
      {"backup that fails",
       [](Storage& s) {
         // The unit's cache cannot replace a read-only backup: nothing is
         // erased.
         s.Put("SD_CARD/SYSTEM/App/a.bin", "a");
         s.Put("_Temp/gccache.dat", "gc");
         s.Put("NAND_FLASH/App/gccache.dat", "gc");
         ASSERT_EQ(chmod((s.dir_.Path("_Temp/gccache.dat")).c_str(), 0444), 0);
       },
       {platform::ToUtf8(messages::kCopyFailed)},
       "reboot",
       Outcome::kFailed,
       "backup",
       "backup-failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Storage* self = this;
    fs::remove_all(dir_.Path("SD_CARD"));
    fs::create_directories(dir_.Path("SD_CARD/SYSTEM/App"));
    fs::create_directories(dir_.Path("NAND_FLASH/App"));
    fs::remove(dir_.Path("dev/DSK1"));
    volume_ = std::make_unique<platform::PosixAppVolume>(*root_);
    fs::remove(dir_.Path("_Temp/gccache.dat"));
    c.setup(*self);
    const RunEnd& asked = Install(Dialog());
    EXPECT_EQ(Messages(), c.messages);
    EXPECT_EQ(Ending(), c.ending);
    EXPECT_EQ(asked.outcome, c.outcome);
    EXPECT_EQ(platform::WordOf(kReasonWords, asked.reason, ""), std::string(c.reason));
    std::vector<std::string> installs;
    for (const auto& e : rig_->events) {
      if (e.Event() == "install") installs.push_back(e.Str("result"));
    }
    EXPECT_EQ(installs, std::vector<std::string>{c.install});
  }
}

}  // namespace

namespace {

// The dialog with the steps before the count of the package standing in as
// passed, so that the sequence reaches its room test on the card's package.
class JudgedPackage : public CRefirmDlg {
 public:
  using CRefirmDlg::CRefirmDlg;
  int GetVersion() override { return 1; }
  int CheckVersion() override { return 1; }
  int CheckTripVersion() override { return trip::kProbeSkipped; }
  void CloseTripPort() override {}
  int CRCCheck(const AppsHeld&) override { return 1; }
};

}  // namespace

// A package that even the emptied volume cannot hold is refused before
// anything is erased, its bytes counted past 4 GiB (a 32-bit sum would see a
// package of 4 GiB and 24 bytes as 24 bytes).
TEST_F(Storage, APackageTooLargeForTheEmptiedVolumeErasesNothing) {
  const struct {
    const char* name;
    uint64_t capacity;
    uint64_t package;
  } cases[] = {
      {"larger than the volume", 8 * kMiB, 8 * kMiB},
      {"4 GiB and 24 bytes", 1ull << 30, (4ull << 30) + 24},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_.Path("SD_CARD/SYSTEM/App"));
    Put("NAND_FLASH/App/Main.exe", "the launcher");
    Put("NAND_FLASH/touch.dat", "touch");
    fs::remove(dir_.Path("_Temp/touch.dat"));
    Capacity(c.capacity);
    Sparse("SD_CARD/SYSTEM/App/huge.bin", c.package - 24);
    Put("SD_CARD/SYSTEM/App/tail.bin", std::string(24, 't'));
    Dialog<JudgedPackage>().Update();
    EXPECT_EQ(Messages(), (std::vector<std::string>{platform::ToUtf8(messages::kPackageTooLarge)}));
    EXPECT_EQ(Ending(), "launcher");
    EXPECT_EQ(Read("NAND_FLASH/App/Main.exe"), "the launcher");
    EXPECT_EQ(Read("NAND_FLASH/touch.dat"), "touch");
    EXPECT_FALSE(Has("_Temp/touch.dat"));
    EXPECT_TRUE(Has("SD_CARD/SYSTEM/App/tail.bin"));
  }
}
