// Folder tree walks on a disk that fails: a copy stops at its first failing
// file, a delete passes a file it cannot delete over, and after a power cut
// at any point of either, the unit's next run of the same walk finishes the
// job.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "platform/file_system.h"
#include "platform/text.h"
#include "platform/unit_root.h"
#include "storage/file_tree.h"
#include "tests/support/faulty_file_system.h"
#include "tests/support/memory_file_system.h"
#include "tests/support/pattern_bytes.h"

namespace {

using platform::EntryType;
using testing_support::FaultyFileSystem;
using testing_support::MemoryFileSystem;
using Op = FaultyFileSystem::Op;

constexpr char16_t kCard[] = u"\\Card\\App";
constexpr char16_t kUnit[] = u"\\Unit\\App";
constexpr std::u16string_view kCaches[] = {u"gccache.dat", u"sccache.dat"};

// A file's size and a digest of its bytes, short enough to read in a failure.
std::string Digest(const std::string& bytes) {
  uint32_t hash = 2166136261u;  // FNV-1a
  for (const char c : bytes) hash = (hash ^ static_cast<uint8_t>(c)) * 16777619u;
  char text[32];
  std::snprintf(text, sizeof text, " %zu bytes #%08x", bytes.size(), hash);
  return text;
}

void Walk(MemoryFileSystem& disk, std::u16string_view folder, const std::string& prefix,
          std::vector<std::string>* out) {
  std::vector<platform::DirEntry> entries;
  if (disk.List(folder, &entries) != platform::Error::kOk) return;
  for (const platform::DirEntry& entry : entries) {
    const std::u16string path = std::u16string(folder) + u"\\" + entry.name;
    const std::string name = prefix + platform::FoldedUnitName(entry.name);
    if (entry.type == EntryType::kDirectory) {
      out->push_back(name + "\\");
      Walk(disk, path, name + "\\", out);
    } else {
      const std::optional<std::string> bytes = disk.ReadFile(path);
      out->push_back(name + (bytes ? Digest(*bytes) : " (not a file)"));
    }
  }
}

// Every entry under `folder`, sorted: "sub\" for a folder, "sub\name N bytes
// #digest" for a file. Names are folded: the unit's file system ignores case.
std::vector<std::string> Tree(MemoryFileSystem& disk, std::u16string_view folder) {
  std::vector<std::string> out;
  Walk(disk, folder, "", &out);
  std::sort(out.begin(), out.end());
  return out;
}

// The files of a tree listing alone.
std::vector<std::string> Files(const std::vector<std::string>& tree) {
  std::vector<std::string> files;
  for (const std::string& line : tree) {
    if (line.back() != '\\') files.push_back(line);
  }
  return files;
}

// The package on the card, and the unit's folder holding an older copy of a
// file (under another case) and a file of its own.
std::unique_ptr<MemoryFileSystem> CopyDisk() {
  auto disk = std::make_unique<MemoryFileSystem>();
  disk->WriteFile(u"\\Card\\App\\Main.exe", testing_support::PatternBytes(3000, 1));
  disk->WriteFile(u"\\Card\\App\\Maps\\north.dat", testing_support::PatternBytes(700, 2));
  EXPECT_EQ(disk->CreateDirectory(u"\\Card\\App\\Maps\\Empty"), platform::Error::kOk);
  disk->WriteFile(u"\\Card\\App\\Maps\\Deep\\south.dat", "south");
  disk->WriteFile(u"\\Card\\App\\readme.txt", "");
  disk->WriteFile(u"\\Card\\App\\gccache.dat", "new cache");
  disk->WriteFile(u"\\Unit\\App\\MAIN.EXE", "older main");
  disk->WriteFile(u"\\Unit\\App\\extra.bin", "the unit's own");
  return disk;
}

// What the unit's folder holds after a whole copy: the package's tree, and
// the unit's own file.
std::vector<std::string> Copied(MemoryFileSystem& disk) {
  std::vector<std::string> tree = Tree(disk, kCard);
  tree.push_back("extra.bin" + Digest("the unit's own"));
  std::sort(tree.begin(), tree.end());
  return tree;
}

// The paths of a log's copies, in order: each file is copied under a
// temporary name, then renamed to its own, which is given where the log
// has the rename.
std::vector<std::pair<std::string, std::string>> Copies(const std::vector<std::string>& log) {
  std::vector<std::pair<std::string, std::string>> copies;
  for (const std::string& line : log) {
    const bool copy = line.starts_with("copy ");
    if (!copy && !line.starts_with("rename ")) continue;
    const size_t from = line.find(' ') + 1;
    const size_t space = line.find(' ', from);
    const std::string source = line.substr(from, space - from);
    const std::string target = line.substr(space + 1);
    if (copy) {
      copies.emplace_back(source, target);
    } else if (!copies.empty() && copies.back().second == source) {
      copies.back().second = target;
    }
  }
  return copies;
}

TEST(StorageFaults, CopyStopsAtTheFirstFailingFileAndKeepsWhatItCopied) {
  int copies = 0;
  {
    const auto disk = CopyDisk();
    FaultyFileSystem counting(*disk);
    ASSERT_TRUE(storage::CopyTree(counting, kCard, kUnit, [] {}).copied());
    copies = static_cast<int>(Copies(counting.Log()).size());
  }
  ASSERT_EQ(copies, 5);
  for (int nth = 1; nth <= copies; ++nth) {
    SCOPED_TRACE("copy " + std::to_string(nth) + " fails");
    const auto disk = CopyDisk();
    FaultyFileSystem files(*disk);
    files.FailNth(Op::kCopy, nth, platform::Error::kNoSpace);
    int copied = 0;
    EXPECT_FALSE(storage::CopyTree(files, kCard, kUnit, [&] { ++copied; }).copied());
    EXPECT_EQ(copied, nth - 1);
    const auto tried = Copies(files.Log());
    ASSERT_EQ(tried.size(), static_cast<size_t>(nth)) << "the copy went on past the failure";
    // Each file copied before it holds its source's bytes; the one that
    // failed and those after it are not there, nor anything else new.
    std::set<std::string> expected = {"extra.bin" + Digest("the unit's own")};
    const auto log = files.Log();
    if (std::find(log.begin(), log.end(), "delete \\Unit\\App\\MAIN.EXE") == log.end()) {
      expected.insert("main.exe" + Digest("older main"));  // not reached: untouched
    }
    for (int i = 0; i + 1 < nth; ++i) {
      const std::u16string from = platform::FromUtf8(tried[i].first);
      const std::u16string to = platform::FromUtf8(tried[i].second);
      EXPECT_EQ(disk->ReadFile(to), disk->ReadFile(from)) << tried[i].second;
      expected.insert(platform::FoldedUnitName(to.substr(std::u16string_view(kUnit).size() + 1)) +
                      Digest(*disk->ReadFile(from)));
    }
    const auto files_now = Files(Tree(*disk, kUnit));
    EXPECT_EQ(std::set<std::string>(files_now.begin(), files_now.end()), expected);
  }
}

TEST(StorageFaults, CopyGetsOverAFolderThatFailsToBeMadeOnce) {
  const auto clean = CopyDisk();
  FaultyFileSystem counting(*clean);
  ASSERT_TRUE(storage::CopyTree(counting, kCard, kUnit, [] {}).copied());
  const auto expected = Copied(*clean);
  ASSERT_EQ(Tree(*clean, kUnit), expected);
  int creates = 0;
  for (const std::string& line : counting.Log()) creates += line.starts_with("create-directory ");
  ASSERT_GE(creates, 4);
  // Each sub-folder is made before its copy and again by it.
  for (int nth = 1; nth <= creates; ++nth) {
    SCOPED_TRACE("folder " + std::to_string(nth) + " fails");
    const auto disk = CopyDisk();
    FaultyFileSystem files(*disk);
    files.FailNth(Op::kCreateDirectory, nth, platform::Error::kIo);
    EXPECT_TRUE(storage::CopyTree(files, kCard, kUnit, [] {}).copied());
    EXPECT_EQ(Tree(*disk, kUnit), expected);
  }
}

// A folder of the package that cannot be opened or listed fails the copy,
// which would otherwise install the package without it. Each folder is
// opened and then listed, each a list call of its own.
TEST(StorageFaults, CopyFailsOnAFolderOfThePackageItCannotOpenOrList) {
  std::vector<std::string> lists;
  {
    const auto disk = CopyDisk();
    FaultyFileSystem counting(*disk);
    ASSERT_TRUE(storage::CopyTree(counting, kCard, kUnit, [] {}).copied());
    for (const std::string& line : counting.Log()) {
      if (line.starts_with("list ")) lists.push_back(line.substr(5));
    }
  }
  std::vector<std::string> failed;
  for (int nth = 1; nth <= static_cast<int>(lists.size()); ++nth) {
    const std::string& folder = lists[nth - 1];
    if (!folder.starts_with("\\Card\\App")) continue;  // the unit's side
    SCOPED_TRACE("list " + std::to_string(nth) + " fails: " + folder);
    const auto disk = CopyDisk();
    FaultyFileSystem files(*disk);
    files.FailNth(Op::kList, nth, platform::Error::kIo);
    EXPECT_FALSE(storage::CopyTree(files, kCard, kUnit, [] {}).copied());
    failed.push_back(folder);
  }
  std::sort(failed.begin(), failed.end());
  EXPECT_EQ(failed, (std::vector<std::string>{"\\Card\\App", "\\Card\\App", "\\Card\\App\\Maps",
                                              "\\Card\\App\\Maps", "\\Card\\App\\Maps\\Deep",
                                              "\\Card\\App\\Maps\\Deep", "\\Card\\App\\Maps\\Empty",
                                              "\\Card\\App\\Maps\\Empty"}));

  // Nothing there to copy: no failure.
  const auto disk = CopyDisk();
  disk->WriteFile(u"\\Card\\File", "a file where a folder might be");
  disk->AddLink(u"\\Card\\Link");
  for (const std::u16string_view from : {u"\\Card\\Missing", u"\\Card\\File", u"\\Card\\Link"}) {
    SCOPED_TRACE(platform::ToUtf8(from));
    EXPECT_TRUE(storage::CopyTree(*disk, from, u"\\Unit\\Other", [] {}).copied());
  }
}

// The unit runs the tool again after a power cut: the copy of the second run
// must give the whole tree, byte for byte, wherever the first stopped.
TEST(StorageFaults, CopyRunAgainAfterAPowerCutAnywhereGivesTheWholeTree) {
  const auto clean = CopyDisk();
  const auto source = Tree(*clean, kCard);
  FaultyFileSystem counting(*clean);
  ASSERT_TRUE(storage::CopyTree(counting, kCard, kUnit, [] {}).copied());
  const auto expected = Copied(*clean);
  ASSERT_EQ(Tree(*clean, kUnit), expected);
  ASSERT_EQ(Files(expected).size(), 6u);
  const int mutations = counting.Mutations();
  for (int cut = 0; cut <= mutations; ++cut) {
    SCOPED_TRACE("power cut after " + std::to_string(cut) + " of " + std::to_string(mutations));
    const auto disk = CopyDisk();
    bool finished = false;
    {
      FaultyFileSystem files(*disk);
      files.CutPowerAfter(cut);
      finished = storage::CopyTree(files, kCard, kUnit, [] {}).copied();
    }
    // A copy that says it finished has every file; a folder that holds no
    // file is no part of that promise.
    if (finished) {
      EXPECT_EQ(Files(Tree(*disk, kUnit)), Files(expected));
    }
    EXPECT_TRUE(storage::CopyTree(*disk, kCard, kUnit, [] {}).copied());
    EXPECT_EQ(Tree(*disk, kUnit), expected);
    EXPECT_EQ(Tree(*disk, kCard), source);
  }
}

// A card folder to tidy: files to delete at every level, the caches to keep
// at two, an empty folder and folders that the delete empties.
std::unique_ptr<MemoryFileSystem> DeleteDisk() {
  auto disk = std::make_unique<MemoryFileSystem>();
  disk->WriteFile(u"\\Card\\App\\a.exe", "a");
  disk->WriteFile(u"\\Card\\App\\gccache.dat", "gc");
  disk->WriteFile(u"\\Card\\App\\Sub\\b.dat", "b");
  disk->WriteFile(u"\\Card\\App\\Sub\\sccache.dat", "sc");
  disk->WriteFile(u"\\Card\\App\\Sub\\Deep\\c.dat", "c");
  EXPECT_EQ(disk->CreateDirectory(u"\\Card\\App\\Empty"), platform::Error::kOk);
  disk->WriteFile(u"\\Card\\App\\Gone\\d.dat", "d");
  disk->WriteFile(u"\\Card\\App\\z.ini", "z");
  return disk;
}

struct DeleteMode {
  const char* name;
  bool own_files_only;
  int deletable;
  std::vector<std::string> left;
};

const DeleteMode kDeleteModes[] = {
    {"whole tree",
     false,
     5,
     {"gccache.dat" + Digest("gc"), "sub\\", "sub\\sccache.dat" + Digest("sc")}},
    {"own files",
     true,
     2,
     {"empty\\", "gccache.dat" + Digest("gc"), "gone\\", "gone\\d.dat" + Digest("d"), "sub\\",
      "sub\\b.dat" + Digest("b"), "sub\\deep\\", "sub\\deep\\c.dat" + Digest("c"),
      "sub\\sccache.dat" + Digest("sc")}},
};

TEST(StorageFaults, DeletePassesOverAFileItCannotDelete) {
  for (const DeleteMode& mode : kDeleteModes) {
    for (int nth = 1; nth <= mode.deletable; ++nth) {
      SCOPED_TRACE(std::string(mode.name) + ", delete " + std::to_string(nth) + " fails");
      const auto disk = DeleteDisk();
      FaultyFileSystem files(*disk);
      files.FailNth(Op::kDelete, nth, platform::Error::kAccessDenied);
      int deleted = 0;
      storage::DeleteTree(files, kCard, mode.own_files_only, kCaches, [&] { ++deleted; });
      EXPECT_EQ(deleted, mode.deletable - 1);
      std::vector<std::string> tried;
      for (const std::string& line : files.Log()) {
        if (line.starts_with("delete ")) tried.push_back(line.substr(7));
      }
      ASSERT_GE(tried.size(), static_cast<size_t>(nth));
      const std::u16string failed = platform::FromUtf8(tried[nth - 1]);
      const std::optional<std::string> bytes = disk->ReadFile(failed);
      ASSERT_TRUE(bytes) << tried[nth - 1] << " went all the same";
      // Apart from it, what a delete without the failure leaves.
      auto left = Files(Tree(*disk, kCard));
      std::erase(left,
                 platform::FoldedUnitName(failed.substr(std::u16string_view(kCard).size() + 1)) +
                     Digest(*bytes));
      EXPECT_EQ(left, Files(mode.left)) << tried[nth - 1];
    }
  }
}

// A power cut at any point of a delete, and the same delete on the next run:
// only the spared files are left, and each file deleted was counted once.
TEST(StorageFaults, DeleteRunAgainAfterAPowerCutAnywhereLeavesOnlyTheSparedFiles) {
  for (const DeleteMode& mode : kDeleteModes) {
    const auto clean = DeleteDisk();
    FaultyFileSystem counting(*clean);
    int deleted = 0;
    storage::DeleteTree(counting, kCard, mode.own_files_only, kCaches, [&] { ++deleted; });
    ASSERT_EQ(deleted, mode.deletable) << mode.name;
    ASSERT_EQ(Tree(*clean, kCard), mode.left) << mode.name;
    const int mutations = counting.Mutations();
    for (int cut = 0; cut <= mutations; ++cut) {
      SCOPED_TRACE(std::string(mode.name) + ", power cut after " + std::to_string(cut) + " of " +
                   std::to_string(mutations));
      const auto disk = DeleteDisk();
      int counted = 0;
      {
        FaultyFileSystem files(*disk);
        files.CutPowerAfter(cut);
        storage::DeleteTree(files, kCard, mode.own_files_only, kCaches, [&] { ++counted; });
      }
      storage::DeleteTree(*disk, kCard, mode.own_files_only, kCaches, [&] { ++counted; });
      EXPECT_EQ(Tree(*disk, kCard), mode.left);
      EXPECT_EQ(counted, mode.deletable);
    }
  }
}

}  // namespace
