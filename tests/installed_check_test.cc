// The read-back of an install against the application manifest: what a
// manifest line may be, and each way an installed file can fail.

#include "integrity/installed_check.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "integrity/crc_manifest.h"
#include "platform/codepage.h"
#include "platform/error.h"
#include "platform/text.h"
#include "tests/support/faulty_file_system.h"
#include "tests/support/memory_file_system.h"
#include "tests/support/pattern_bytes.h"

namespace {

using integrity::InstallCheck;
using integrity::InstallFault;
using integrity::ListedFile;
using testing_support::FaultyFileSystem;
using testing_support::MemoryFileSystem;

constexpr integrity::InstallLayout kLayout{u"\\SD_CARD\\SYSTEM\\App",
                                           u"\\SD_CARD\\SYSTEM\\App\\Kivelstone",
                                           u"\\NAND_FLASH\\App", u"\\NAND_FLASH\\App\\Kivelstone"};

TEST(InstalledCheckManifest, TakesTheLinesTheGateWritesAndRefusesAnyOther) {
  const struct {
    const char* text;
    size_t files;     // when it parses
    size_t bad_line;  // when it does not
  } cases[] = {
      {"", 0, 0},
      {"0x0000ABCD\\SD_CARD\\SYSTEM\\App\\main.exe\r", 1, 0},
      {"0x0000abcd\\SD_CARD\\SYSTEM\\App\\a\r\n\r\n0x00000001\\SD_CARD\\SYSTEM\\App\\"
       "Kivelstone\\b\n0x00000002\\SD_CARD\\SYSTEM\\App\\c",
       3, 0},
      {"0x00000001\\SD_CARD\\SYSTEM\\App\\a\r0x0000001\\SD_CARD\\SYSTEM\\App\\b\r", 0, 2},
      {"0x0000000G\\SD_CARD\\SYSTEM\\App\\a\r", 0, 1},
      {"00000000ab\\SD_CARD\\SYSTEM\\App\\a\r", 0, 1},
      {"0x00000000\\SD_CARD\\SYSTEM\\nk.bin\r", 0, 1},                   // not an application
      {"0x00000000\\SD_CARD\\SYSTEM\\App\\Data\\deep.bin\r", 0, 1},      // not listed so deep
      {"0x00000000\\SD_CARD\\SYSTEM\\App\\\r", 0, 1},                    // no name
      {"0x00000000\\SD_CARD\\SYSTEM\\App\\..\\..\\Windows\\x\r", 0, 1},  // out of the folder
      {"0x00000000\r", 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<ListedFile> files;
    size_t bad_line = 0;
    EXPECT_EQ(integrity::ParseAppManifest(c.text, kLayout, &files, &bad_line), c.bad_line == 0);
    EXPECT_EQ(bad_line, c.bad_line);
    if (c.bad_line == 0) {
      EXPECT_EQ(files.size(), c.files);
    }
  }
  std::vector<ListedFile> files;
  size_t bad_line = 0;
  ASSERT_TRUE(integrity::ParseAppManifest("0xDEADbeef\\SD_CARD\\SYSTEM\\App\\x.y\r", kLayout,
                                          &files, &bad_line));
  EXPECT_EQ(files[0].crc, 0xDEADBEEFu);
  EXPECT_EQ(files[0].path, "\\SD_CARD\\SYSTEM\\App\\x.y");
}

// A package, its manifest as the gate makes it, and an install of it.
struct Install {
  Install() {
    // "갂" is 0x81 0x41 in the unit's code page: lower-casing makes its second
    // byte another character, so the listed name cannot be turned back.
    for (const char16_t* name : {u"Main.exe", u"갂.dat", u"Kivelstone\\north.map"}) {
      const std::string bytes = testing_support::PatternBytes(1000 + names_.size(), 7);
      disk_.WriteFile(std::u16string(kLayout.package_apps) + u"\\" + name, bytes);
      disk_.WriteFile(std::u16string(kLayout.installed_apps) + u"\\" + name, bytes);
      names_.push_back(name);
    }
    disk_.WriteFile(u"\\NAND_FLASH\\App\\gccache.dat", "the unit's own, not listed");
    std::string manifest;
    ForEachAppManifestLine(disk_, kLayout.package_apps, kLayout.package_kivelstone,
                           [&](const std::string& line) { manifest += line; });
    size_t bad_line = 0;
    EXPECT_TRUE(integrity::ParseAppManifest(manifest, kLayout, &listed_, &bad_line));
  }

  InstallCheck Check(platform::FileSystem& files) {
    verified_calls_ = 0;
    return integrity::CheckInstalledFiles(files, kLayout, listed_, package_settles_,
                                          [&] { ++verified_calls_; });
  }

  std::u16string Installed(size_t i) {
    return std::u16string(kLayout.installed_apps) + u"\\" + names_[i];
  }

  MemoryFileSystem disk_;
  std::vector<std::u16string> names_;
  std::vector<ListedFile> listed_;
  int verified_calls_ = 0;
  bool package_settles_ = false;
};

TEST(InstalledCheck, AWholeInstallPassesWhateverItsNames) {
  Install install;
  ASSERT_EQ(install.listed_.size(), 3u);
  const InstallCheck check = install.Check(install.disk_);
  EXPECT_EQ(check.fault, InstallFault::kNone) << check.file;
  EXPECT_EQ(check.verified, 3u);
  EXPECT_EQ(install.verified_calls_, 3);
}

TEST(InstalledCheck, TheFirstFileThatFailsIsNamedWithWhy) {
  Install names;  // the installed paths, the same in every fresh install
  const auto Installed = [&](size_t i) { return names.Installed(i); };
  const struct {
    const char* name;
    std::function<void(MemoryFileSystem&, FaultyFileSystem&)> damage;
    InstallFault fault;
    size_t verified;
  } cases[] = {
      {"a changed byte",
       [&](MemoryFileSystem& d, FaultyFileSystem&) {
         std::string bytes = *d.ReadFile(Installed(1));
         bytes[500] ^= 1;
         d.WriteFile(Installed(1), bytes);
       },
       InstallFault::kMismatch, 1},
      {"a file cut short",
       [&](MemoryFileSystem& d, FaultyFileSystem&) { d.WriteFile(Installed(2), "short"); },
       InstallFault::kMismatch, 2},
      {"a file gone",
       [&](MemoryFileSystem& d, FaultyFileSystem&) {
         ASSERT_EQ(d.DeleteFile(Installed(0)), platform::Error::kOk);
       },
       InstallFault::kMissing, 0},
      {"a link in a file's place",
       [&](MemoryFileSystem& d, FaultyFileSystem&) {
         ASSERT_EQ(d.DeleteFile(Installed(1)), platform::Error::kOk);
         d.AddLink(Installed(1));
       },
       InstallFault::kMissing, 1},
      {"a read that fails",
       [&](MemoryFileSystem&, FaultyFileSystem& f) {
         f.FailNth(FaultyFileSystem::Op::kRead, 1, platform::Error::kIo);
       },
       InstallFault::kUnreadable, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Install fresh;
    FaultyFileSystem files(fresh.disk_);
    c.damage(fresh.disk_, files);
    const InstallCheck check = fresh.Check(files);
    EXPECT_EQ(check.fault, c.fault);
    EXPECT_EQ(check.verified, c.verified);
    EXPECT_EQ(check.file, platform::ToUtf8(platform::FromAnsi(fresh.listed_[c.verified].path)));
    EXPECT_EQ(check.listed, fresh.listed_[c.verified].crc);
    // Read back from the medium, not through the cache.
    bool from_medium = false;
    for (const std::string& call : files.Log()) from_medium |= call.starts_with("open-read");
    EXPECT_EQ(from_medium, c.fault != InstallFault::kMissing || c.verified > 0);
  }
}

}  // namespace

namespace {

// A manifest nobody held against the package: where it is out of date, the
// package's own file decides; a damaged install still fails.
TEST(InstalledCheck, AnUncheckedManifestIsSettledByThePackage) {
  Install install;
  install.package_settles_ = true;
  install.listed_[0].crc ^= 1;  // out of date for Main.exe
  install.listed_.push_back({0x12345678, "\\SD_CARD\\SYSTEM\\App\\removed.dll"});
  InstallCheck check = install.Check(install.disk_);
  EXPECT_EQ(check.fault, InstallFault::kNone) << check.file;
  EXPECT_EQ(check.verified, 4u);
  EXPECT_EQ(check.stale, 2u);

  std::string bytes = *install.disk_.ReadFile(install.Installed(0));
  bytes[10] ^= 1;
  install.disk_.WriteFile(install.Installed(0), bytes);
  check = install.Check(install.disk_);
  EXPECT_EQ(check.fault, InstallFault::kMismatch);
  EXPECT_EQ(check.file, "\\SD_CARD\\SYSTEM\\App\\main.exe");

  install.package_settles_ = false;
  install.disk_.WriteFile(install.Installed(0),
                          *install.disk_.ReadFile(u"\\SD_CARD\\SYSTEM\\App\\Main.exe"));
  EXPECT_EQ(install.Check(install.disk_).fault, InstallFault::kMismatch);  // the gate's own: no say
}

}  // namespace
