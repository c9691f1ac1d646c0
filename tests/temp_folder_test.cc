// The tests' temporary folder: where it is made, and that it goes whole at
// the end whatever a test left in it, without reaching through a link.

#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "tests/support/pack_run.h"

namespace {

namespace fs = std::filesystem;
using testing_support::TempFolder;

// Uses lstat, so a symbolic link would give its own mode and not that of what it points to. The
// mask drops the file type and keeps the permission bits with setuid, setgid and sticky.
mode_t Mode(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST(TempFolder, EachIsANewFolderNamedForItsArea) {
  const TempFolder a("area"), b("area");
  EXPECT_NE(a.path(), b.path());
  for (const TempFolder* folder : {&a, &b}) {
    EXPECT_TRUE(fs::is_directory(folder->path()));
    EXPECT_TRUE(fs::is_empty(folder->path()));
    EXPECT_EQ(fs::path(folder->path()).filename().string().rfind("refirm-area-", 0), 0u)
        << folder->path();
    // Holds only when the path is absolute and has no symbolic link in it, so tests can compare
    // paths as text.
    EXPECT_EQ(fs::canonical(folder->path()).string(), folder->path());
  }
  EXPECT_EQ(a.Path("SD_CARD/SYSTEM"), a.path() + "/SD_CARD/SYSTEM");
}

TEST(TempFolder, GoesWholeButLeavesWhatItsLinksReach) {
  const TempFolder outside("outside");
  testing_support::WriteHostFile(outside.Path("kept/file"), "kept");
  // An unusual mode on purpose: a removal that went through the link and loosened permissions on
  // its way would change it, which the last check would show.
  ASSERT_EQ(chmod(outside.Path("kept").c_str(), 0555), 0);
  std::string gone;
  {
    const TempFolder folder("inside");
    gone = folder.path();
    testing_support::WriteHostFile(folder.Path("locked/deeper/file"), "x");
    fs::create_directory_symlink(outside.Path("kept"), folder.Path("link"));
    fs::create_symlink(outside.Path("kept/file"), folder.Path("locked/file-link"));
    // Locked from the inside out: once "locked" has mode 0, a chmod of "locked/deeper" could no
    // longer reach it.
    ASSERT_EQ(chmod(folder.Path("locked/deeper").c_str(), 0500), 0);
    ASSERT_EQ(chmod(folder.Path("locked").c_str(), 0), 0);
    ASSERT_EQ(chmod(folder.path().c_str(), 0500), 0);
  }
  // symlink_status does not follow links, so a dangling link left at the path would count as still
  // there.
  EXPECT_FALSE(fs::exists(fs::symlink_status(gone)));
  EXPECT_EQ(testing_support::ReadHostFile(outside.Path("kept/file")), "kept");
  EXPECT_EQ(Mode(outside.Path("kept")), 0555u);
}

}  // namespace
