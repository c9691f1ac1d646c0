// Tests of the POSIX file system on a unit root: files, folders and links,
// replacement, reads from the medium, entries that are no plain file, links
// on the card, and names the unit cannot have.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/app_volume.h"
#include "platform/error.h"
#include "platform/file_system.h"
#include "platform/text.h"
#include "platform/unit_root.h"
#include "tests/support/host_entries.h"
#include "tests/support/temp_folder.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using testing_support::IsDir;
using testing_support::IsLink;
using testing_support::LExists;
using testing_support::MakeDir;
using testing_support::MakeLink;
using testing_support::ReadFile;
using testing_support::TempFolder;
using testing_support::WriteFile;

// The fixture builds a small tree with host calls, then the tests act through `fs_` with unit
// paths (backslashes, case ignored) and check the outcome through `dir_` with host paths. Checking
// on the host keeps a mistake in path lookup from hiding itself. googletest makes a new fixture
// object for each test, so what one test deletes is there again for the next.
class PlatformFileSystem : public testing::Test {
 protected:
  void SetUp() override {
    MakeDir(dir_.Path("Folder/Inner"));
    WriteFile(dir_.Path("Folder/Inner/data.bin"), "payload");
    WriteFile(dir_.Path("File.txt"), "text");
    MakeLink(dir_.Path("File.txt"), dir_.Path("LinkToFile"));
    MakeLink(dir_.Path("Folder"), dir_.Path("LinkToFolder"));
    // Nothing creates "gone", so this link has no target. Tests that must not create anything
    // through a link check that "gone" is still absent.
    MakeLink(dir_.Path("gone"), dir_.Path("Dangling"));
  }

  // The order of these three members matters: `root_` is built from the folder's path and `fs_`
  // from `root_`, and members are initialized in the order they are declared.
  TempFolder dir_{"platform"};
  UnitRoot root_{dir_.path()};
  PosixFileSystem fs_{root_};
};

// An entry counts as existing by itself, whatever it points to, so the dangling link is there. A
// path below a plain file is simply absent here, while DeleteFile tells that case apart with
// kNotDirectory.
TEST_F(PlatformFileSystem, ExistsForEveryKindOfEntry) {
  const struct {
    std::u16string path;
    bool exists;
  } cases[] = {
      {u"\\File.txt", true},         {u"\\file.TXT", true},
      {u"\\Folder", true},           {u"\\folder\\inner\\DATA.BIN", true},
      {u"\\LinkToFile", true},       {u"\\LinkToFolder", true},
      {u"\\Dangling", true},         {u"\\dangling", true},
      {u"\\Missing", false},         {u"\\Missing\\File.txt", false},
      {u"\\File.txt\\below", false}, {u"\\", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fs_.Exists(c.path), c.exists) << ToUtf8(c.path);
  }
}

// The unit's name differs from the host's in case and must still find File.txt. The second delete
// shows that a file already gone is reported as kNotFound, not as success.
TEST_F(PlatformFileSystem, DeleteFileRemovesAFile) {
  EXPECT_EQ(fs_.DeleteFile(u"\\file.txt"), Error::kOk);
  EXPECT_FALSE(LExists(dir_.Path("File.txt")));
  EXPECT_FALSE(fs_.Exists(u"\\File.txt"));
  EXPECT_EQ(fs_.DeleteFile(u"\\File.txt"), Error::kNotFound);
}

// Both folders hold something, yet the answer is kIsDirectory rather than kNotEmpty: the kind of
// entry decides, not its contents.
TEST_F(PlatformFileSystem, DeleteFileRefusesAFolder) {
  EXPECT_EQ(fs_.DeleteFile(u"\\Folder"), Error::kIsDirectory);
  EXPECT_EQ(fs_.DeleteFile(u"\\Folder\\Inner"), Error::kIsDirectory);
  EXPECT_TRUE(IsDir(dir_.Path("Folder/Inner")));
  EXPECT_EQ(ReadFile(dir_.Path("Folder/Inner/data.bin")), "payload");
}

// LinkToFolder is deleted as a file although it leads to a folder, because the link itself is what
// the path names. The last two checks would fail if a delete had gone through to the target.
TEST_F(PlatformFileSystem, DeleteFileRemovesLinksNeverTheirTargets) {
  EXPECT_EQ(fs_.DeleteFile(u"\\LinkToFile"), Error::kOk);
  EXPECT_EQ(fs_.DeleteFile(u"\\LinkToFolder"), Error::kOk);
  EXPECT_EQ(fs_.DeleteFile(u"\\Dangling"), Error::kOk);
  EXPECT_FALSE(LExists(dir_.Path("LinkToFile")));
  EXPECT_FALSE(LExists(dir_.Path("LinkToFolder")));
  EXPECT_FALSE(LExists(dir_.Path("Dangling")));
  EXPECT_EQ(ReadFile(dir_.Path("File.txt")), "text");
  EXPECT_EQ(ReadFile(dir_.Path("Folder/Inner/data.bin")), "payload");
}

// A missing parent gives kNotFound, but a parent that is a plain file gives kNotDirectory. Callers
// that treat "not there" as harmless need to know the two differ.
TEST_F(PlatformFileSystem, DeleteFileOfMissingPaths) {
  EXPECT_EQ(fs_.DeleteFile(u"\\Missing"), Error::kNotFound);
  EXPECT_EQ(fs_.DeleteFile(u"\\Missing\\x"), Error::kNotFound);
  EXPECT_EQ(fs_.DeleteFile(u"\\File.txt\\x"), Error::kNotDirectory);
}

TEST_F(PlatformFileSystem, CreateDirectory) {
  EXPECT_EQ(fs_.CreateDirectory(u"\\New"), Error::kOk);
  EXPECT_TRUE(IsDir(dir_.Path("New")));
  // The parent is matched without regard to case, so the new folder lands in the existing
  // "Folder". The last name has no match yet and keeps the spelling it was given, "NEW".
  EXPECT_EQ(fs_.CreateDirectory(u"\\folder\\NEW"), Error::kOk);
  EXPECT_TRUE(IsDir(dir_.Path("Folder/NEW")));
  // The UTF-16 name must reach the host as UTF-8, which is how the host path in the next check
  // spells it.
  EXPECT_EQ(fs_.CreateDirectory(u"\\업그레이드"), Error::kOk);
  EXPECT_TRUE(IsDir(dir_.Path("업그레이드")));
}

// A name is taken as soon as an entry of whatever kind holds it, so a file and a dangling link
// give kExists just as a folder does. Parents are not created on the way: `\Missing\New` fails and
// leaves no "Missing".
TEST_F(PlatformFileSystem, CreateDirectoryFailures) {
  const struct {
    std::u16string path;
    Error error;
  } cases[] = {
      {u"\\Folder", Error::kExists},
      {u"\\FOLDER", Error::kExists},  // the same folder on the unit
      {u"\\File.txt", Error::kExists},
      {u"\\Dangling", Error::kExists},
      {u"\\Missing\\New", Error::kNotFound},
      {u"\\File.txt\\New", Error::kNotDirectory},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fs_.CreateDirectory(c.path), c.error) << ToUtf8(c.path);
  }
  // A host that tells case apart would accept "FOLDER" beside "Folder", giving two entries the
  // unit sees as one name. The check on "gone" shows that the dangling link was not followed to
  // make its target.
  EXPECT_FALSE(LExists(dir_.Path("FOLDER")));
  EXPECT_FALSE(LExists(dir_.Path("Missing")));
  EXPECT_FALSE(LExists(dir_.Path("gone")));
}

TEST_F(PlatformFileSystem, RemoveDirectory) {
  MakeDir(dir_.Path("Empty"));
  EXPECT_EQ(fs_.RemoveDirectory(u"\\EMPTY"), Error::kOk);
  EXPECT_FALSE(LExists(dir_.Path("Empty")));
  EXPECT_EQ(fs_.RemoveDirectory(u"\\Empty"), Error::kNotFound);
}

// LinkToFolder gives kNotDirectory because the link is not followed. It must survive the attempt,
// and so must the contents of the folders that were refused as not empty.
TEST_F(PlatformFileSystem, RemoveDirectoryFailures) {
  const struct {
    std::u16string path;
    Error error;
  } cases[] = {
      {u"\\Folder", Error::kNotEmpty},           {u"\\Folder\\Inner", Error::kNotEmpty},
      {u"\\Missing", Error::kNotFound},          {u"\\File.txt", Error::kNotDirectory},
      {u"\\LinkToFolder", Error::kNotDirectory},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fs_.RemoveDirectory(c.path), c.error) << ToUtf8(c.path);
  }
  EXPECT_EQ(ReadFile(dir_.Path("Folder/Inner/data.bin")), "payload");
  EXPECT_EQ(ReadFile(dir_.Path("File.txt")), "text");
  EXPECT_TRUE(IsLink(dir_.Path("LinkToFolder")));
}

// A folder of the unit's own may be a link the unit maker set up: listed
// through it on request, while nothing inside it is followed.
TEST_F(PlatformFileSystem, ListThroughLinkFollowsTheLinkAtThePathAlone) {
  // This link sits inside the folder being listed. It must come back as kLink, although its target
  // is a plain file, which shows that following stops at the listed path itself.
  MakeLink(dir_.Path("File.txt"), dir_.Path("Folder/InnerLink"));
  const struct {
    std::u16string path;
    Error error;
  } cases[] = {
      {u"\\Folder", Error::kOk},
      {u"\\LinkToFolder", Error::kOk},
      {u"\\linktofolder", Error::kOk},
      {u"\\Dangling", Error::kNotFound},
      {u"\\LinkToFile", Error::kNotDirectory},
      {u"\\File.txt", Error::kNotDirectory},
      {u"\\Missing", Error::kNotFound},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(ToUtf8(c.path));
    std::vector<DirEntry> entries;
    EXPECT_EQ(fs_.ListThroughLink(c.path, &entries, nullptr), c.error);
    if (c.error != Error::kOk) {
      // `entries` is new for each case, so this shows that a failed listing hands back no partial
      // result.
      EXPECT_TRUE(entries.empty());
      continue;
    }
    // Directory order is not fixed, so the entries go into a map, which compares names and types
    // without depending on it.
    std::map<std::string, EntryType> listed;
    for (const DirEntry& entry : entries) listed[ToUtf8(entry.name)] = entry.type;
    EXPECT_EQ(listed, (std::map<std::string, EntryType>{{"Inner", EntryType::kDirectory},
                                                        {"InnerLink", EntryType::kLink}}));
  }
  // The plain List refuses the same link that ListThroughLink accepted above, so a caller has to
  // ask for following explicitly.
  std::vector<DirEntry> entries;
  EXPECT_EQ(fs_.List(u"\\LinkToFolder", &entries), Error::kNotDirectory);
}

// A replacement overwrites what an interrupted one left, whatever its
// permissions, takes the source's permissions, and leaves nothing beside.
TEST_F(PlatformFileSystem, ReplaceFileOverwritesALeftoverTemporaryFile) {
  WriteFile(dir_.Path("Folder/cal.dat"), "old calibration");
  WriteFile(dir_.Path("Folder/cal.dat.tmp"), "half a calib");
  // Mode 0444 makes the leftover read-only: for an ordinary user, simply opening it for writing
  // would fail, so the replacement has to cope with that rather than stop at the old file.
  ASSERT_EQ(chmod(dir_.Path("Folder/cal.dat.tmp").c_str(), 0444), 0);
  // 0640 differs from 0644, the mode new files get under the common umask 022, so finding it on
  // the target later shows that it was taken from the source.
  ASSERT_EQ(chmod(dir_.Path("File.txt").c_str(), 0640), 0);

  // Both paths differ from the host in case. The target must keep its host spelling "cal.dat"; a
  // new "CAL.DAT" beside it would be a second file under one unit name.
  ASSERT_EQ(fs_.ReplaceFile(u"\\file.txt", u"\\FOLDER\\CAL.DAT"), Error::kOk);
  EXPECT_EQ(ReadFile(dir_.Path("Folder/cal.dat")), "text");
  EXPECT_FALSE(fs::exists(dir_.Path("Folder/cal.dat.tmp")));
  EXPECT_FALSE(fs::exists(dir_.Path("Folder/CAL.DAT")));
  struct stat st;
  ASSERT_EQ(stat(dir_.Path("Folder/cal.dat").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);

  // A source that cannot be read leaves the target as it was.
  EXPECT_EQ(fs_.ReplaceFile(u"\\LinkToFile", u"\\Folder\\cal.dat"), Error::kAccessDenied);
  // Both failing calls aim at a target that already holds "text" from the replacement above, so
  // the unchanged contents show that the source is checked before the target is touched.
  EXPECT_EQ(fs_.ReplaceFile(u"\\Missing", u"\\Folder\\cal.dat"), Error::kNotFound);
  EXPECT_EQ(ReadFile(dir_.Path("Folder/cal.dat")), "text");
  EXPECT_TRUE(IsLink(dir_.Path("LinkToFile")));
  // Reading the whole folder on the host also catches a leftover under a name the test did not
  // foresee. The names are sorted because the iterator's order is unspecified; "Inner" comes first
  // since uppercase letters sort before lowercase ones.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir_.Path("Folder"))) {
    names.push_back(entry.path().filename());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Inner", "cal.dat"}));
}

TEST_F(PlatformFileSystem, SyncAndReadFromTheMedium) {
  EXPECT_EQ(fs_.Sync(u"\\Folder"), Error::kOk);
  EXPECT_EQ(fs_.Sync(u"\\File.txt"), Error::kOk);
  EXPECT_EQ(fs_.Sync(u"\\Missing"), Error::kNotFound);
  std::unique_ptr<platform::File> file;
  ASSERT_EQ(fs_.Open(u"\\folder\\inner\\data.bin", platform::OpenMode::kReadFromMedium, &file),
            Error::kOk);
  // The buffer is larger than the 7 bytes of "payload". Read must return kOk with `got` at 7, so a
  // short read at the end of the file is not an error.
  char bytes[16];
  size_t got = 0;
  ASSERT_EQ(file->Read(bytes, sizeof bytes, &got), Error::kOk);
  EXPECT_EQ(std::string(bytes, got), "payload");
  // The target of this link is readable, so kAccessDenied comes from the entry being a link.
  EXPECT_EQ(fs_.Open(u"\\LinkToFile", platform::OpenMode::kReadFromMedium, &file),
            Error::kAccessDenied);
}

// The free bytes are the host volume's, as statvfs gives them to the tool;
// a missing path has none.
TEST_F(PlatformFileSystem, FreeBytesAreTheHostVolumes) {
  struct statvfs vfs;
  ASSERT_EQ(statvfs(dir_.Path("Folder").c_str(), &vfs), 0);
  uint64_t free_bytes = 0;
  ASSERT_EQ(fs_.FreeBytes(u"\\folder", &free_bytes), Error::kOk);
  EXPECT_GT(free_bytes, 0u);
  // Free space can change between the two calls, so the amounts are not compared for equality.
  // Instead the result must be a whole number of the volume's fragments, as a block count
  // multiplied by `f_frsize` is.
  EXPECT_EQ(free_bytes % vfs.f_frsize, 0u);
  EXPECT_EQ(fs_.FreeBytes(u"\\Missing", &free_bytes), Error::kNotFound);
}

// Every way of reading leaves the access time as it was; an access time
// older than the change is one the kernel would otherwise update.
TEST_F(PlatformFileSystem, ReadsLeaveTheAccessTimeAlone) {
  const std::string host = dir_.Path("Folder/Inner/data.bin");
  // The first element is the access time and the second the modification time. UTIME_OMIT keeps
  // the recent modification time, which leaves the access time older than it: the case where even
  // a relatime mount updates on a read.
  const timespec times[2] = {{1000000000, 0}, {0, UTIME_OMIT}};  // 2001
  ASSERT_EQ(utimensat(AT_FDCWD, host.c_str(), times, 0), 0);
  // The lambda takes the file by value and so owns it; the file is closed once the call is over,
  // before the access time is looked at.
  auto read_whole = [](std::unique_ptr<platform::File> file) {
    char bytes[16];
    size_t got = 0;
    EXPECT_EQ(file->Read(bytes, sizeof bytes, &got), Error::kOk);
    EXPECT_EQ(std::string(bytes, got), "payload");
  };
  for (const platform::OpenMode mode :
       {platform::OpenMode::kRead, platform::OpenMode::kReadFromMedium}) {
    std::unique_ptr<platform::File> file;
    ASSERT_EQ(fs_.Open(u"\\Folder\\Inner\\data.bin", mode, &file), Error::kOk);
    read_whole(std::move(file));
  }
  std::unique_ptr<platform::Folder> inner, outer;
  ASSERT_EQ(fs_.OpenFolder(u"\\Folder\\Inner", &inner), Error::kOk);
  ASSERT_EQ(fs_.OpenFolder(u"\\Folder", &outer), Error::kOk);
  std::unique_ptr<platform::File> file;
  ASSERT_EQ(inner->Open(u"data.bin", platform::OpenMode::kRead, &file), Error::kOk);
  read_whole(std::move(file));
  EXPECT_EQ(inner->CopyFileTo(u"data.bin", *outer, u"copy.bin"), Error::kOk);
  EXPECT_EQ(fs_.CopyFile(u"\\Folder\\Inner\\data.bin", u"\\Folder\\other.bin", false, false),
            Error::kOk);
  // The copy is read back, not data.bin: reading the original with an ordinary helper could itself
  // move the access time under test.
  EXPECT_EQ(ReadFile(dir_.Path("Folder/other.bin")), "payload");
  struct stat st;
  ASSERT_EQ(stat(host.c_str(), &st), 0);
  // This one check covers the reads and copies above together, since they all had the same file as
  // their source. stat itself does not change the access time.
  EXPECT_EQ(st.st_atim.tv_sec, 1000000000);
}

// Where a file should be, a FIFO, a socket, a link or a folder is refused at
// once by every call that reads a file: an open of a FIFO that nobody writes
// to would otherwise wait forever.
class PlatformOddEntries : public PlatformFileSystem {
 protected:
  // The base SetUp has to run first, as it creates the File.txt that "Odd/link" points to. An
  // ASSERT failing inside MakeSocket leaves just that helper, but googletest still skips the test
  // body after a fatal failure in SetUp.
  void SetUp() override {
    PlatformFileSystem::SetUp();
    MakeDir(dir_.Path("Odd/folder"));
    ASSERT_EQ(mkfifo(dir_.Path("Odd/fifo").c_str(), 0644), 0);
    MakeSocket(dir_.Path("Odd/socket"));
    MakeLink(dir_.Path("gone"), dir_.Path("Odd/dangling"));
    MakeLink(dir_.Path("File.txt"), dir_.Path("Odd/link"));
  }
  // googletest calls TearDown even when SetUp failed, so the socket may not have been opened; -1
  // stands for that. Closing the descriptor does not remove the entry that bind made in the
  // folder.
  void TearDown() override {
    if (socket_ >= 0) close(socket_);
  }

  // Binding is what creates the socket entry on the host; it needs no listener. The descriptor is
  // kept in `socket_` for TearDown to close.
  void MakeSocket(const std::string& path) {
    socket_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(socket_, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The strict comparison leaves room for the terminating zero. `copy` does not write one, so it
    // comes from the zeroed `address`: with a `sun_path` of 108 bytes, as on Linux, the path may
    // have at most 107.
    ASSERT_LT(path.size(), sizeof address.sun_path);
    path.copy(address.sun_path, path.size());
    ASSERT_EQ(bind(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  }

  // One row gives the name of an entry under Odd and the errors expected for it. Opening and
  // copying have separate columns because a folder answers them differently: kIsDirectory to an
  // open, kAccessDenied to a copy.
  struct Kind {
    const char* name;
    Error open;  // to read
    Error copy;  // as the source of a copy or a replacement
  };
  static constexpr Kind kKinds[] = {
      {"fifo", Error::kNotFile, Error::kNotFile},
      {"socket", Error::kNotFile, Error::kNotFile},
      {"dangling", Error::kAccessDenied, Error::kAccessDenied},
      {"link", Error::kAccessDenied, Error::kAccessDenied},
      {"folder", Error::kIsDirectory, Error::kAccessDenied},
  };

  int socket_ = -1;
};

// The same refusal must come from the file system, which takes a full path, and from an opened
// Folder, which takes a bare name. For "folder" the four opens expect kIsDirectory, and the two
// copies and the replacement expect kAccessDenied. A call that waited on the FIFO would hang the
// test rather than fail it.
TEST_F(PlatformOddEntries, OnlyAPlainFileIsReadOrCopied) {
  std::unique_ptr<platform::Folder> odd, target;
  ASSERT_EQ(fs_.OpenFolder(u"\\Odd", &odd), Error::kOk);
  ASSERT_EQ(fs_.OpenFolder(u"\\Folder", &target), Error::kOk);
  for (const Kind& c : kKinds) {
    SCOPED_TRACE(c.name);
    const std::u16string name = FromUtf8(c.name);
    const std::u16string path = u"\\Odd\\" + name;
    std::unique_ptr<platform::File> file;
    EXPECT_EQ(fs_.Open(path, OpenMode::kRead, &file), c.open);
    EXPECT_EQ(fs_.Open(path, OpenMode::kReadFromMedium, &file), c.open);
    EXPECT_EQ(odd->Open(name, OpenMode::kRead, &file), c.open);
    EXPECT_EQ(odd->Open(name, OpenMode::kReadFromMedium, &file), c.open);
    EXPECT_EQ(fs_.CopyFile(path, u"\\Folder\\copy", false, false), c.copy);
    EXPECT_EQ(odd->CopyFileTo(name, *target, u"copy"), c.copy);
    EXPECT_EQ(fs_.ReplaceFile(path, u"\\File.txt"), c.copy);
  }
  // A refused copy must not leave an empty target behind, nor a refused replacement its temporary
  // file, and File.txt must keep its contents.
  EXPECT_FALSE(LExists(dir_.Path("Folder/copy")));
  EXPECT_FALSE(LExists(dir_.Path("File.txt.tmp")));
  EXPECT_EQ(ReadFile(dir_.Path("File.txt")), "text");
}

// On the card only a plain file or a folder is there: every other kind of
// entry, which off the card is one that cannot be read, is absent.
TEST_F(PlatformOddEntries, OnTheCardOnlyPlainFilesAndFoldersAreThere) {
  // A plain file is added so that the table also has an entry that opens; without it, a card
  // folder that could not be reached at all would look much like one that hides its odd entries.
  WriteFile(dir_.Path("Odd/file"), "plain");
  MakeDir(dir_.Path("SD_CARD/SYSTEM"));
  // The prepared folder is moved rather than rebuilt, so the same entries now stand below SD_CARD.
  // The target of "link", File.txt, stays where it was, so its kNotFound does not come from a
  // missing target.
  fs::rename(dir_.Path("Odd"), dir_.Path("SD_CARD/SYSTEM/Odd"));
  const struct {
    const char* name;
    bool exists;
    Error open;  // to read
  } cases[] = {
      {"file", true, Error::kOk},        {"folder", true, Error::kIsDirectory},
      {"fifo", false, Error::kNotFound}, {"socket", false, Error::kNotFound},
      {"link", false, Error::kNotFound}, {"dangling", false, Error::kNotFound},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::u16string path = u"\\SD_CARD\\SYSTEM\\Odd\\" + FromUtf8(c.name);
    EXPECT_EQ(fs_.Exists(path), c.exists);
    std::unique_ptr<platform::File> file;
    EXPECT_EQ(fs_.Open(path, OpenMode::kRead, &file), c.open);
    EXPECT_EQ(fs_.Open(path, OpenMode::kReadFromMedium, &file), c.open);
  }
}

// The application volume's capacity file is read only when it is a plain
// file; anything else there is a capacity file that cannot be used.
TEST_F(PlatformOddEntries, CapacityFileMustBeAPlainFile) {
  MakeDir(dir_.Path("NAND_FLASH"));
  MakeDir(dir_.Path("dev"));
  PosixAppVolume volume(root_);
  std::string error;
  // "dev" is still empty here: having no capacity file is a valid state and passes the check,
  // unlike an entry that is present but unusable.
  EXPECT_TRUE(volume.CheckCapacityFile(&error)) << error;  // none: the host's space counts
  WriteFile(dir_.Path("capacity"), "1048576\n");
  // The link leads to a capacity file with a valid number, so its refusal below can come just from
  // its being a link, not from what it holds.
  MakeLink(dir_.Path("capacity"), dir_.Path("Odd/capacity-link"));
  std::vector<std::string> kinds = {"capacity-link"};
  for (const Kind& c : kKinds) kinds.push_back(c.name);
  for (const std::string& kind : kinds) {
    SCOPED_TRACE(kind);
    // The odd entries take turns as `dev/DSK1`, and the error must name that path. FreeBytes and
    // CapacityBytes must fail as well, rather than fall back to the host's space as they may when
    // no file is there.
    fs::rename(dir_.Path("Odd/" + kind), dir_.Path("dev/DSK1"));
    EXPECT_FALSE(volume.CheckCapacityFile(&error));
    EXPECT_NE(error.find("dev/DSK1"), std::string::npos) << error;
    uint64_t bytes = 0;
    EXPECT_FALSE(volume.FreeBytes(&bytes));
    EXPECT_FALSE(volume.CapacityBytes(&bytes));
    // The place must be emptied before the next kind moves in: renaming a folder onto an existing
    // file fails, for instance.
    fs::rename(dir_.Path("dev/DSK1"), dir_.Path("Odd/" + kind));
  }
  // The same contents as a plain file are accepted, and the text "1048576" followed by a newline
  // reads as 1048576 bytes.
  fs::copy_file(dir_.Path("capacity"), dir_.Path("dev/DSK1"));
  uint64_t bytes = 0;
  EXPECT_TRUE(volume.CheckCapacityFile(&error)) << error;
  EXPECT_TRUE(volume.CapacityBytes(&bytes));
  EXPECT_EQ(bytes, 1048576u);
}

// Below the card's folder no link is followed, wherever it stands in a path;
// the unit's own folders, and the card's folder itself, may be links the
// unit maker set up.
TEST(PlatformCard, NothingOnTheCardIsFollowed) {
  TempFolder dir("platform");
  MakeDir(dir.Path("Card/SYSTEM/App"));
  WriteFile(dir.Path("Card/SYSTEM/App/a.bin"), "a");
  MakeDir(dir.Path("Elsewhere/sub"));
  WriteFile(dir.Path("Elsewhere/y"), "y");
  WriteFile(dir.Path("Elsewhere/sub/z"), "z");
  MakeDir(dir.Path("NandReal/App"));
  WriteFile(dir.Path("NandReal/App/f"), "f");
  // These two links stand for folders set up by the unit maker and must be followed. The two after
  // them lie below the card's folder and lead out of it to "Elsewhere", so they must not be.
  MakeLink(dir.Path("Card"), dir.Path("SD_CARD"));
  MakeLink(dir.Path("NandReal"), dir.Path("NAND_FLASH"));
  MakeLink(dir.Path("Elsewhere"), dir.Path("Card/SYSTEM/x1"));
  MakeLink(dir.Path("Elsewhere"), dir.Path("Card/Linked"));
  // On the host this is one file name containing a backslash, yet it is spelled like the unit path
  // of `y` inside `x1`. That path must reach neither this file nor the one behind the link.
  WriteFile(dir.Path("Card/SYSTEM/x1\\y"), "a name of two names");
  UnitRoot root(dir.path());
  std::vector<std::string> left_out;
  // The callback writes into `left_out`, which is declared before `files` and so outlives it. An
  // entry is the folder's unit path, a space and the host name.
  PosixFileSystem files(root, [&](std::string_view folder, std::string_view name) {
    left_out.push_back(std::string(folder).append(" ").append(name));
  });

  EXPECT_TRUE(files.Exists(u"\\SD_CARD\\SYSTEM\\App\\a.bin"));
  EXPECT_TRUE(files.Exists(u"\\NAND_FLASH\\App\\f"));
  EXPECT_TRUE(files.Exists(u"\\SD_CARD"));
  EXPECT_TRUE(files.Exists(u"\\NAND_FLASH"));
  EXPECT_FALSE(files.Exists(u"\\SD_CARD\\SYSTEM\\x1"));  // not even the link itself
  const struct {
    std::u16string path;
    bool as_on_the_host;  // in the host's case: what ExactHostPath reaches
  } cases[] = {
      {u"\\SD_CARD\\SYSTEM\\x1\\y", true},
      {u"\\sd_card\\system\\X1\\Y", false},
      {u"\\SD_CARD\\Linked\\sub\\z", true},
      {u"\\SD_CARD\\linked\\SUB", false},
  };
  for (const auto& c : cases) {
    const std::u16string& path = c.path;
    SCOPED_TRACE(ToUtf8(path));
    EXPECT_EQ(root.HostPath(path), "");
    if (c.as_on_the_host) {
      EXPECT_EQ(root.ExactHostPath(path), "");
    }
    EXPECT_FALSE(files.Exists(path));
    EXPECT_EQ(files.DeleteFile(path), Error::kNotFound);
    std::unique_ptr<platform::File> file;
    EXPECT_EQ(files.Open(path, platform::OpenMode::kRead, &file), Error::kNotFound);
    // Opening for writing could create or empty a file on the far side of the link; kNotFound has
    // to come before that happens. The same holds for the copy that has this path as its target.
    EXPECT_EQ(files.Open(path, platform::OpenMode::kWrite, &file), Error::kNotFound);
    EXPECT_EQ(files.CopyFile(u"\\SD_CARD\\SYSTEM\\App\\a.bin", path, false, false),
              Error::kNotFound);
    EXPECT_EQ(files.ReplaceFile(path, u"\\SD_CARD\\b.bin"), Error::kNotFound);
    std::vector<platform::DirEntry> entries;
    EXPECT_NE(files.List(path, &entries), Error::kOk);
  }
  // If the link were followed, these calls would change "Elsewhere", which lies outside the card.
  // The checks after them look there directly for a new folder or lost contents.
  EXPECT_EQ(files.CreateDirectory(u"\\SD_CARD\\Linked\\new"), Error::kNotFound);
  EXPECT_EQ(files.RemoveDirectory(u"\\SD_CARD\\Linked\\sub"), Error::kNotFound);
  EXPECT_EQ(ReadFile(dir.Path("Elsewhere/y")), "y");
  EXPECT_EQ(ReadFile(dir.Path("Elsewhere/sub/z")), "z");
  EXPECT_FALSE(fs::exists(dir.Path("Elsewhere/new")));

  // A listed name holding a backslash is left out, and the file system's
  // caller hears of it.
  std::vector<platform::DirEntry> entries;
  ASSERT_EQ(files.List(u"\\SD_CARD\\SYSTEM", &entries), Error::kOk);
  std::vector<std::string> names;
  for (const auto& entry : entries) names.push_back(ToUtf8(entry.name));
  std::sort(names.begin(), names.end());
  // The link `x1` is still listed, although Exists denies it above: a listing shows what the
  // folder holds, while a lookup of the same name finds nothing.
  EXPECT_EQ(names, (std::vector<std::string>{"App", "x1"}));
  for (const auto& entry : entries) {  // numbered as the file system numbers them
    struct stat st;
    // lstat does not follow the link, so the id expected for `x1` is the inode number of the link
    // itself, not that of "Elsewhere".
    ASSERT_EQ(lstat(dir.Path("SD_CARD/SYSTEM/" + ToUtf8(entry.name)).c_str(), &st), 0);
    EXPECT_EQ(entry.id, st.st_ino);
  }
  // `left_out` has been filling since `files` was made, so a single entry also shows that the
  // lookups and refused calls above reported nothing.
  EXPECT_EQ(left_out, std::vector<std::string>{"\\SD_CARD\\SYSTEM x1\\y"});
}

// A listed name the unit cannot have, one holding "\" or a control
// character, is left out of every listing, and the file system's caller
// hears of it as it is, with the folder's unit path.
TEST(PlatformListing, NamesTheUnitCannotHaveAreLeftOut) {
  // The rows probe the edges of the control range: 0x01 near its start, 0x1F as the last one
  // before the space, and 0x7F beyond the printable characters. A space, punctuation and non-ASCII
  // letters are kept.
  const struct {
    std::string name;
    bool kept;
  } cases[] = {
      {"plain.bin", true},  {"é 한글 ~!.txt", true}, {"a\\b", false},
      {"cr\r", false},      {"lf\nx", false},        {"tab\tx", false},
      {"\x01start", false}, {"unit\x1f", false},     {"del\x7f", false},
  };
  TempFolder dir("platform");
  MakeDir(dir.Path("Box"));
  std::set<std::string> kept;
  std::vector<std::string> left_out_names;
  for (const auto& c : cases) {
    WriteFile(dir.Path("Box/" + c.name), "x");
    if (c.kept) {
      kept.insert(c.name);
    } else {
      left_out_names.push_back(c.name);
    }
  }
  UnitRoot root(dir.path());
  std::vector<std::string> left_out;
  PosixFileSystem files(root, [&](std::string_view folder, std::string_view name) {
    left_out.push_back(std::string(folder).append(" ").append(name));
  });
  // The listing is turned into a set of UTF-8 names, so it can be compared with `kept` in whatever
  // order the folder was read.
  const auto names = [](const std::vector<platform::DirEntry>& entries) {
    std::set<std::string> out;
    for (const auto& entry : entries) out.insert(ToUtf8(entry.name));
    return out;
  };

  std::vector<platform::DirEntry> entries;
  ASSERT_EQ(files.List(u"\\Box", &entries), Error::kOk);
  EXPECT_EQ(names(entries), kept);
  std::unique_ptr<platform::Folder> folder;
  ASSERT_EQ(files.OpenFolder(u"\\Box", &folder), Error::kOk);  // lists once more
  // The filter must hold whether or not sizes are asked for, so both forms of the call are
  // compared with the same names.
  for (const bool sizes : {true, false}) {
    ASSERT_EQ(folder->List(&entries, sizes), Error::kOk);
    EXPECT_EQ(names(entries), kept);
  }

  // A multiset ignores the order of the reports but counts repeats: 7 unusable names, expected 3
  // times each, make 21 entries. Names are compared raw, control characters included, after the
  // folder's path and a space.
  std::multiset<std::string> expected;
  for (int listing = 0; listing < 3; ++listing) {
    for (const std::string& name : left_out_names) expected.insert("\\Box " + name);
  }
  EXPECT_EQ(std::multiset<std::string>(left_out.begin(), left_out.end()), expected);
}

}  // namespace
}  // namespace platform
