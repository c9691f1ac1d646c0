// The read-back of an install against the application manifest: what a
// manifest line may be, and each way an installed file can fail.

#include "integrity/installed_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "integrity/crc_manifest.h"
#include "integrity/sha256.h"
#include "integrity/signed_listing.h"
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

// The four folders are given by position: the package's App and its Kivelstone folder, then the
// same two as installed. A manifest line names a file by its package path, so the check has to
// carry such a path over from the first pair to the second.
constexpr integrity::InstallLayout kLayout{u"\\SD_CARD\\SYSTEM\\App",
                                           u"\\SD_CARD\\SYSTEM\\App\\Kivelstone",
                                           u"\\NAND_FLASH\\App", u"\\NAND_FLASH\\App\\Kivelstone"};
// Bare names directly under the installed App folder. The check passes these over only while the
// package brings no file of that name; once it lists or holds one, the installed file is judged
// like any other.
constexpr std::u16string_view kOwnFiles[] = {u"gccache.dat", u"sccache.dat"};

// A line is "0x", eight hex digits in either case, then the path with nothing between. Lines may
// end in CR, LF or both, the last may have no ending, and blank lines are skipped, so the third
// text gives 3 files. The path must lie directly in App or in Kivelstone and have a name.
TEST(InstalledCheckManifest, TakesTheLinesTheGateWritesAndRefusesAnyOther) {
  const struct {
    const char* text;
    size_t files;     // when it parses
    // Counted from 1, so 0 is free to mean that the text parses. In the fourth text the first line
    // is good and the second has only seven digits, which gives 2.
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
      // The count is compared only after a success; what a refused text leaves in the list is not
      // laid down here.
      EXPECT_EQ(files.size(), c.files);
    }
  }
  std::vector<ListedFile> files;
  size_t bad_line = 0;
  // Asserted rather than expected, because the lines below index the first entry.
  ASSERT_TRUE(integrity::ParseAppManifest("0xDEADbeef\\SD_CARD\\SYSTEM\\App\\x.y\r", kLayout,
                                          &files, &bad_line));
  EXPECT_EQ(files[0].crc, 0xDEADBEEFu);
  // The path starts right after the ten characters of the checksum and keeps its leading
  // backslash.
  EXPECT_EQ(files[0].path, "\\SD_CARD\\SYSTEM\\App\\x.y");
}

// FOLDER\NAME, built by appending: GCC's optimiser takes a literal added
// to a temporary string for an overlapping copy.
std::u16string Below(std::u16string_view folder, std::u16string_view name) {
  std::u16string path(folder);
  path += u'\\';
  path += name;
  return path;
}

// A package, its manifest as the gate makes it, and an install of it.
struct Install {
  Install() {
    // "갂" is 0x81 0x41 in the unit's code page: lower-casing makes its second
    // byte another character, so the listed name cannot be turned back.
    for (const char16_t* name : {u"Main.exe", u"갂.dat", u"Kivelstone\\north.map"}) {
      const std::string bytes = testing_support::PatternBytes(1000 + names_.size(), 7);
      disk_.WriteFile(Below(kLayout.package_apps, name), bytes);
      disk_.WriteFile(Below(kLayout.installed_apps, name), bytes);
      names_.push_back(name);
    }
    disk_.WriteFile(u"\\NAND_FLASH\\App\\gccache.dat", "the unit's own, not listed");
    std::string manifest;
    ForEachAppManifestLine(disk_, kLayout.package_apps, kLayout.package_kivelstone,
                           [&](const std::string& line) { manifest += line; });
    size_t bad_line = 0;
    EXPECT_TRUE(integrity::ParseAppManifest(manifest, kLayout, &listed_, &bad_line));
  }

  // The counter is cleared first so that one fixture can be checked several times. The first
  // callback, which is given the number of files, is ignored; the second runs once for each file
  // judged.
  InstallCheck Check(platform::FileSystem& files) {
    verified_calls_ = 0;
    return integrity::CheckInstalledFiles(files, kLayout, listed_, package_settles_, kOwnFiles,
                                          {[](size_t) {}, [&] { ++verified_calls_; }});
  }

  std::u16string Installed(size_t i) { return Below(kLayout.installed_apps, names_[i]); }

  MemoryFileSystem disk_;
  std::vector<std::u16string> names_;
  // Paths as the manifest spells them: lower-cased bytes in the unit's code page, not the spelling
  // in names_.
  std::vector<ListedFile> listed_;
  int verified_calls_ = 0;
  // False makes the manifest's checksum final. True lets the package's own file decide where the
  // manifest disagrees with the install.
  bool package_settles_ = false;
};

// The second file's listed name cannot be converted back to its real one, so three passes show
// that the check still pairs that line with its file.
TEST(InstalledCheck, AWholeInstallPassesWhateverItsNames) {
  Install install;
  ASSERT_EQ(install.listed_.size(), 3u);
  const InstallCheck check = install.Check(install.disk_);
  EXPECT_EQ(check.fault, InstallFault::kNone) << check.file;
  EXPECT_EQ(check.verified, 3u);
  EXPECT_EQ(install.verified_calls_, 3);
}

// The check stops at the first fault, so the number of files verified is also the index of the one
// that failed. With file 1 damaged, file 0 passes, verified is 1, and the result must name
// listed_[1].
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
         // One bit changes and the length stays at 1001 bytes, so only the contents can give the
         // damage away.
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
         // The link takes the path of the file just deleted. It is reported as missing, not
         // followed or read.
         d.AddLink(Installed(1));
       },
       InstallFault::kMissing, 1},
      {"a read that fails",
       [&](MemoryFileSystem&, FaultyFileSystem& f) {
         // Reads are counted by the fault layer, and the fixture wrote its files beneath it. Read
         // 1 is therefore the check's own first read, of file 0.
         f.FailNth(FaultyFileSystem::Op::kRead, 1, platform::Error::kIo);
       },
       InstallFault::kUnreadable, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Install fresh;
    FaultyFileSystem files(fresh.disk_);
    // The damage must be in place before the check runs. Changes to the disk go in beneath the
    // fault layer and so leave no calls in the log that is searched below.
    c.damage(fresh.disk_, files);
    const InstallCheck check = fresh.Check(files);
    EXPECT_EQ(check.fault, c.fault);
    EXPECT_EQ(check.verified, c.verified);
    // The expected name is converted from the listed path, not taken from names_, because
    // lower-casing has altered the bytes of the second one for good.
    EXPECT_EQ(check.file, platform::ToUtf8(platform::FromAnsi(fresh.listed_[c.verified].path)));
    EXPECT_EQ(check.listed, fresh.listed_[c.verified].crc);
    // Read back from the medium, not through the cache.
    bool from_medium = false;
    for (const std::string& call : files.Log()) from_medium |= call.starts_with("open-read");
    // With file 0 gone nothing has been opened when the check stops, so the log must hold no such
    // call. With a link at file 1, file 0 was read before it, so one is expected.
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
  // The installed and package copies still agree; only the manifest's checksum is wrong. The
  // package's copy settles it and the line counts as stale.
  install.listed_[0].crc ^= 1;  // out of date for Main.exe
  // Neither the package nor the install holds this file. Its line counts as verified and stale,
  // not as a missing file, which makes 4 verified (three real files and this one) and 2 stale.
  install.listed_.push_back({0x12345678, "\\SD_CARD\\SYSTEM\\App\\removed.dll"});
  InstallCheck check = install.Check(install.disk_);
  EXPECT_EQ(check.fault, InstallFault::kNone) << check.file;
  EXPECT_EQ(check.verified, 4u);
  EXPECT_EQ(check.stale, 2u);

  std::string bytes = *install.disk_.ReadFile(install.Installed(0));
  // Now the installed file differs from the package's copy as well as from the manifest, so the
  // package cannot excuse it.
  bytes[10] ^= 1;
  install.disk_.WriteFile(install.Installed(0), bytes);
  check = install.Check(install.disk_);
  EXPECT_EQ(check.fault, InstallFault::kMismatch);
  EXPECT_EQ(check.file, "\\SD_CARD\\SYSTEM\\App\\main.exe");

  install.package_settles_ = false;
  // The installed copy is made good again, which leaves the altered checksum as the only thing
  // against Main.exe. With the package no longer asked, that alone must fail the install.
  install.disk_.WriteFile(install.Installed(0),
                          *install.disk_.ReadFile(u"\\SD_CARD\\SYSTEM\\App\\Main.exe"));
  EXPECT_EQ(install.Check(install.disk_).fault, InstallFault::kMismatch);  // the gate's own: no say
}

}  // namespace

namespace {

// Passes every call on, noting each installed file opened other than to read
// it from the medium.
class MediumWatch : public platform::FileSystem {
 public:
  // The wrapped file system is held by reference and must outlive this object.
  explicit MediumWatch(platform::FileSystem& inner) : inner_(inner) {}

  bool Exists(std::u16string_view path) override { return inner_.Exists(path); }
  platform::Error CreateDirectory(std::u16string_view path) override {
    return inner_.CreateDirectory(path);
  }
  platform::Error RemoveDirectory(std::u16string_view path) override {
    return inner_.RemoveDirectory(path);
  }
  platform::Error DeleteFile(std::u16string_view path) override { return inner_.DeleteFile(path); }
  platform::Error CopyFile(std::u16string_view from, std::u16string_view to, bool fail_if_exists,
                           bool to_exact) override {
    return inner_.CopyFile(from, to, fail_if_exists, to_exact);
  }
  platform::Error ReplaceFile(std::u16string_view from, std::u16string_view to) override {
    return inner_.ReplaceFile(from, to);
  }
  platform::Error Rename(std::u16string_view from, std::u16string_view to) override {
    return inner_.Rename(from, to);
  }
  platform::Error Sync(std::u16string_view path) override { return inner_.Sync(path); }
  platform::Error FreeBytes(std::u16string_view path, uint64_t* bytes) override {
    return inner_.FreeBytes(path, bytes);
  }
  platform::Error Open(std::u16string_view path, platform::OpenMode mode,
                       std::unique_ptr<platform::File>* file) override {
    if (path.starts_with(u"\\NAND_FLASH") && mode != platform::OpenMode::kReadFromMedium) {
      cached.push_back(platform::ToUtf8(path));
    }
    return inner_.Open(path, mode, file);
  }
  platform::Error List(std::u16string_view folder,
                       std::vector<platform::DirEntry>* entries) override {
    return inner_.List(folder, entries);
  }

  std::vector<std::string> cached;

 private:
  platform::FileSystem& inner_;
};

// A package with files at every level, installed, beside the unit's two
// caches; its application manifest as the gate makes it, and its signed
// listing, which also names a file that is not installed.
struct Tree {
  // One file in App, one in Kivelstone and two deeper. The manifest covers only the first two; the
  // deeper ones have to be judged by the signed listing or against the package's copies. The
  // constructor picks out deep.bin by its index, 2, so the order matters.
  static constexpr const char16_t* kFiles[] = {u"Main.exe", u"Kivelstone\\north.map",
                                               u"Data\\deep.bin", u"Data\\Sub\\deeper.bin"};

  Tree() {
    // Each pass adds one entry to the listing, and the size is taken from that count: 2000, 2100
    // and 2300 bytes for the small files, with deep.bin third at its fixed size.
    for (const char16_t* name : kFiles) {
      // deep.bin takes more than one read.
      const size_t size = name == kFiles[2] ? 1'500'000 : 2000 + 100 * entries.size();
      const std::string bytes = testing_support::PatternBytes(size, 9);
      disk.WriteFile(Package(name), bytes);
      disk.WriteFile(Installed(name), bytes);
      List(Listed(name), bytes);
    }
    // This path has no "App/" in front, so it lies outside the part of the listing that the check
    // is asked about and must not be reported as missing.
    List("version_VD4.ini", "VD4|2|b2|o2|a2");
    for (const char16_t* cache : {u"gccache.dat", u"sccache.dat"}) {
      disk.WriteFile(Installed(cache), "the unit's own");
    }
    std::string manifest;
    ForEachAppManifestLine(disk, kLayout.package_apps, kLayout.package_kivelstone,
                           [&](const std::string& line) { manifest += line; });
    size_t bad_line = 0;
    EXPECT_TRUE(integrity::ParseAppManifest(manifest, kLayout, &listed, &bad_line));
  }

  static std::u16string Package(std::u16string_view name) {
    return Below(kLayout.package_apps, name);
  }
  static std::u16string Installed(std::u16string_view name) {
    return Below(kLayout.installed_apps, name);
  }
  static std::string Listed(std::u16string_view name) {
    std::string path = "App/" + platform::ToUtf8(name);
    for (char& c : path) c = c == '\\' ? '/' : c;
    return path;
  }
  void List(const std::string& path, std::string_view bytes) {
    integrity::SignedEntry entry{path, {}};
    integrity::Sha256 sha;
    sha.Add(bytes.data(), bytes.size());
    entry.digest = sha.Finish();
    entries.push_back(entry);
  }

  InstallCheck Check(platform::FileSystem& files, bool signed_listing) {
    const integrity::ReadBackProgress progress{[&](size_t files) { total = files; },
                                               [&] { ++checked; }};
    if (!signed_listing) {
      // The package does not settle disagreements with the manifest here. Its copies are still
      // what files without a manifest line are compared with.
      return integrity::CheckInstalledFiles(files, kLayout, listed, false, kOwnFiles, progress);
    }
    integrity::SignedListing listing;
    std::string clash;
    EXPECT_TRUE(integrity::SignedListing::Make(entries, "a.pem", &listing, &clash)) << clash;
    return integrity::CheckSignedInstall(files, kLayout.installed_apps, listing, "App", kOwnFiles,
                                         progress);
  }

  MemoryFileSystem disk;
  std::vector<integrity::SignedEntry> entries;
  std::vector<ListedFile> listed;
  // Neither counter is reset, so a Tree is good for one Check.
  size_t total = 0;
  size_t checked = 0;
};

// Each case changes a whole install, runs one of the two checks, and compares the result and what
// is left on the disk. The signed check judges all it finds and deletes what fails; the unsigned
// one stops at the first fault and deletes nothing.
TEST(InstalledTree, EveryInstalledFileIsHeldAgainstWhatVouchesForIt) {
  const auto corrupt = [](Tree& t, const char16_t* name) {
    std::string bytes = *t.disk.ReadFile(Tree::Installed(name));
    // Flips one bit in the middle and keeps the length, so the size cannot reveal it.
    bytes[bytes.size() / 2] ^= 0x10;
    t.disk.WriteFile(Tree::Installed(name), bytes);
  };
  const auto add = [](Tree& t, const char16_t* name) {
    t.disk.WriteFile(Tree::Installed(name), "nothing the package brought");
  };
  const struct {
    const char* name;
    bool signed_listing;
    std::function<void(Tree&, FaultyFileSystem&)> change;
    InstallFault fault;
    const char* file;
    // Files that passed, including those after a fault in the signed check: with one unlisted file
    // beside four good ones it is 4 of 5.
    size_t verified;
    // Counts the files found installed, so a missing one lowers it: with north.map deleted both
    // this and verified are 3.
    size_t total;  // files judged
    // Installed files that the check deleted.
    const char16_t* gone = nullptr;
    const char16_t* also_gone = nullptr;
  } cases[] = {
      {"signed: a whole install, the caches passed over", true, [](Tree&, FaultyFileSystem&) {},
       InstallFault::kNone, "", 4, 4},
      {"signed: a deep file the medium corrupted", true,
       [&](Tree& t, FaultyFileSystem&) { corrupt(t, u"Data\\Sub\\deeper.bin"); },
       InstallFault::kMismatch, "App/Data/Sub/deeper.bin", 3, 4, u"Data\\Sub\\deeper.bin"},
      {"signed: an unlisted file", true,
       [&](Tree& t, FaultyFileSystem&) { add(t, u"Data\\extra.dll"); }, InstallFault::kUnlisted,
       "App/Data/extra.dll", 4, 5, u"Data\\extra.dll"},
      {"signed: every failing file goes, the first is named", true,
       [&](Tree& t, FaultyFileSystem&) {
         // Two failures at different depths: both files must go, three of the five pass, and the
         // result names Main.exe.
         corrupt(t, u"Main.exe");
         add(t, u"Data\\Sub\\extra.dll");
       },
       InstallFault::kMismatch, "App/Main.exe", 3, 5, u"Main.exe", u"Data\\Sub\\extra.dll"},
      {"signed: a listed file missing", true,
       [](Tree& t, FaultyFileSystem&) {
         // Nothing is left to delete for this fault, so the case names no file as gone.
         ASSERT_EQ(t.disk.DeleteFile(Tree::Installed(u"Kivelstone\\north.map")),
                   platform::Error::kOk);
       },
       InstallFault::kMissing, "App/Kivelstone/north.map", 3, 3},
      {"signed: a listed cache that differs", true,
       [](Tree& t, FaultyFileSystem&) { t.List("App/gccache.dat", "the package's cache"); },
       InstallFault::kMismatch, "App/gccache.dat", 4, 5, u"gccache.dat"},
      {"signed: a file that cannot be read", true,
       [](Tree&, FaultyFileSystem& f) {
         f.FailNth(FaultyFileSystem::Op::kRead, 1, platform::Error::kIo);
       },
       InstallFault::kUnreadable, "App/Main.exe", 3, 4, u"Main.exe"},
      // Two reads for each small file before it; the second of deep.bin
      // fails: what it read is no part of the next file's digest.
      {"signed: a read that fails part-way", true,
       [](Tree&, FaultyFileSystem& f) {
         // Reads 1 to 4 go to two small files, and 5 and 6 to deep.bin. The remaining small file
         // must still pass, which it could not if the bytes of read 5 were carried into its
         // digest.
         f.FailNth(FaultyFileSystem::Op::kRead, 6, platform::Error::kIo);
       },
       InstallFault::kUnreadable, "App/Data/deep.bin", 3, 4, u"Data\\deep.bin"},
      {"unsigned: a whole install, the caches passed over", false, [](Tree&, FaultyFileSystem&) {},
       InstallFault::kNone, "", 4, 4},
      {"unsigned: a deep file other than the package's copy", false,
       [&](Tree& t, FaultyFileSystem&) { corrupt(t, u"Data\\Sub\\deeper.bin"); },
       InstallFault::kMismatch, "\\SD_CARD\\SYSTEM\\App\\Data\\Sub\\deeper.bin", 3, 4},
      {"unsigned: a file the package does not hold", false,
       [&](Tree& t, FaultyFileSystem&) { add(t, u"Data\\extra.dll"); }, InstallFault::kUnlisted,
       "\\SD_CARD\\SYSTEM\\App\\Data\\extra.dll", 4, 5},
      {"unsigned: a cache the package brings, other than installed", false,
       [](Tree& t, FaultyFileSystem&) {
         // The manifest was parsed before this file was added, so no line covers it and the
         // installed cache is compared with the package's copy.
         t.disk.WriteFile(Tree::Package(u"sccache.dat"), "the package's cache");
       },
       InstallFault::kMismatch, "\\SD_CARD\\SYSTEM\\App\\sccache.dat", 4, 5},
      {"unsigned without a manifest: a whole install", false,
       [](Tree& t, FaultyFileSystem&) { t.listed.clear(); }, InstallFault::kNone, "", 4, 4},
      {"unsigned without a manifest: a file in App the medium corrupted", false,
       [&](Tree& t, FaultyFileSystem&) {
         // Without a manifest line Main.exe is compared with the package's copy, and the result
         // spells its name as the folder does, not lower-cased.
         t.listed.clear();
         corrupt(t, u"Main.exe");
       },
       InstallFault::kMismatch, "\\SD_CARD\\SYSTEM\\App\\Main.exe", 0, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Tree tree;
    FaultyFileSystem faulty(tree.disk);
    c.change(tree, faulty);
    std::vector<std::u16string> gone;
    for (const char16_t* name : {c.gone, c.also_gone}) {
      if (name != nullptr) gone.push_back(name);
    }
    std::vector<std::u16string> names(std::begin(Tree::kFiles), std::end(Tree::kFiles));
    // A name may now stand in the list twice, such as Main.exe; that does no harm, as both entries
    // expect the same outcome.
    names.insert(names.end(), gone.begin(), gone.end());
    std::vector<bool> there;
    there.reserve(names.size());
    for (const std::u16string& name : names) {
      // Recorded after the case's change and before the check, so a file that the case itself
      // removed is not taken for one the check deleted.
      there.push_back(tree.disk.ReadFile(Tree::Installed(name)).has_value());
    }
    // The watch goes outermost, so it sees the mode the check asked for on each open.
    MediumWatch files(faulty);
    const InstallCheck check = tree.Check(files, c.signed_listing);
    EXPECT_EQ(check.fault, c.fault) << check.file << ": " << check.detail;
    EXPECT_EQ(check.file, c.file);
    EXPECT_EQ(check.verified, c.verified);
    EXPECT_EQ(tree.total, c.total);
    // Every file counted is judged, but the unsigned check ends at a fault.
    EXPECT_EQ(tree.checked,
              c.signed_listing || c.fault == InstallFault::kNone ? c.total : c.verified + 1);
    // For the unsigned cases the list is empty, which requires that they delete nothing.
    EXPECT_EQ(check.removed, gone.size());
    EXPECT_EQ(check.kept, 0u);
    EXPECT_EQ(files.cached, std::vector<std::string>{});
    // What failed the signed check is gone; everything else is as it was.
    for (size_t i = 0; i < names.size(); ++i) {
      const bool deleted = std::find(gone.begin(), gone.end(), names[i]) != gone.end();
      // Guards the table itself: a file named as deleted must have been there before the check.
      EXPECT_TRUE(there[i] || !deleted) << platform::ToUtf8(names[i]);
      EXPECT_EQ(tree.disk.ReadFile(Tree::Installed(names[i])).has_value(), there[i] && !deleted)
          << platform::ToUtf8(names[i]);
    }
    // No case lists this cache in the signed manifest, so its contents must survive all of them,
    // even where the package's differing copy makes the unsigned check fail.
    EXPECT_EQ(tree.disk.ReadFile(Tree::Installed(u"sccache.dat")), "the unit's own");
  }
}

}  // namespace
