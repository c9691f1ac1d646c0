// The stand-ins for the host's file system: the memory file system, held step
// by step against the host's own on a temporary unit root, and the wrapper
// that makes calls fail or cuts the power.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <latch>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/error.h"
#include "platform/file_system.h"
#include "platform/text.h"
#include "platform/unit_root.h"
#include "tests/support/faulty_file_system.h"
#include "tests/support/memory_file_system.h"
#include "tests/support/pattern_bytes.h"
#include "tests/support/unit_fixture.h"
#include "tests/support/unprivileged.h"

namespace testing_support {
namespace {

using platform::DirEntry;
using platform::EntryType;
using platform::Error;
using platform::ErrorName;
using platform::File;
using platform::FileSystem;
using platform::OpenMode;
using platform::ToUtf8;
using Op = FaultyFileSystem::Op;

// Appends n in decimal, with no padding: \x and 2 give \x2.
std::u16string Numbered(std::u16string_view prefix, int n) {
  return std::u16string(prefix) + platform::FromUtf8(std::to_string(n));
}

// Bytes between quotes, control bytes as \xHH.
std::string Quoted(const std::string& bytes) {
  // The text built here goes into expected answers and into the trees compared between file
  // systems, so unequal control bytes stay visible in a failure message and a line feed in a file
  // cannot break the one-line-per-entry form of a tree.
  std::string text = "'";
  for (const char c : bytes) {
    // The cast matters where char is signed: a byte of 0x80 or more would be negative there,
    // compare below 0x20 and be escaped. With it, the bytes of UTF-8 text pass through as they
    // are.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
      static const char kHex[] = "0123456789ABCDEF";
      // The high half comes first, then the low half, so a line feed (0x0A) gives \x0A and 0x7F
      // gives \x7F. The mask drops the sign bits that the shift may bring in.
      text += {'\\', 'x', kHex[(c >> 4) & 15], kHex[c & 15]};
    } else {
      text += c;
    }
  }
  return text + "'";
}

// Reads from the start until a read yields nothing. When the open fails, `bytes` keeps its old
// value; when a later read fails, it holds what was read up to then, so callers use it on kOk
// alone.
Error ReadBytes(FileSystem& files, std::u16string_view path, std::string* bytes) {
  std::unique_ptr<File> file;
  if (const Error error = files.Open(path, OpenMode::kRead, &file); error != Error::kOk) {
    return error;
  }
  bytes->clear();
  for (;;) {
    char buffer[5];  // small, so that a file takes several reads
    size_t n = 0;
    if (const Error error = file->Read(buffer, sizeof buffer, &n); error != Error::kOk) {
      return error;
    }
    // A successful read of zero bytes is the end of the file, so each complete reading ends with
    // one extra call: "xy" takes a read of 2 and a read of 0. The log test counts on those two
    // reads.
    if (n == 0) return Error::kOk;
    bytes->append(buffer, n);
  }
}

// "ok 'bytes'", or the error.
std::string ReadAll(FileSystem& files, std::u16string_view path) {
  std::string bytes;
  const Error error = ReadBytes(files, path, &bytes);
  return error != Error::kOk ? ErrorName(error) : "ok " + Quoted(bytes);
}

// Opens for writing, which makes the file or empties it, and writes in a single call, even for
// empty bytes. A success is therefore two mutating calls to the fault wrapper, a number the thread
// test relies on. The file closes on return.
std::string WriteAll(FileSystem& files, std::u16string_view path, const std::string& bytes) {
  std::unique_ptr<File> file;
  Error error = files.Open(path, OpenMode::kWrite, &file);
  // After a failed open there is no file to write to, so the open's error is the one reported.
  if (error == Error::kOk) error = file->Write(bytes.data(), bytes.size());
  return ErrorName(error);
}

// The size is shown for files alone; for the other types the name and the type are what gets
// compared.
std::string Describe(const DirEntry& entry) {
  const std::string name = ToUtf8(entry.name);
  switch (entry.type) {
    case EntryType::kFile:
      return name + " file " + std::to_string(entry.size);
    case EntryType::kDirectory:
      return name + " folder";
    case EntryType::kLink:
      return name + " link";
    case EntryType::kOther:
      // There is no default case, so that a compiler can warn when a new entry type is not handled
      // here.
      break;
  }
  return name + " other";
}

// Takes its argument by value and sorts that copy, leaving the caller's order alone. Names compare
// by UTF-16 code unit, not ignoring case: capitals come before small letters, so "Inner" and
// "Link" precede "a.txt", then "Été", "été" and the Hangul name. Expected listings must be written
// in this order.
std::vector<DirEntry> ByName(std::vector<DirEntry> entries) {
  std::sort(entries.begin(), entries.end(),
            [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return entries;
}

// "ok [entry, ...]" in name order, as the host lists in an order of its own;
// or the error.
std::string Listing(FileSystem& files, std::u16string_view folder) {
  std::vector<DirEntry> entries;
  if (const Error error = files.List(folder, &entries); error != Error::kOk) {
    return ErrorName(error);
  }
  std::string text = "ok [";
  for (const DirEntry& entry : ByName(entries)) {
    // "ok [" is four characters long, so a longer text means that an entry has been added and a
    // comma is due.
    text += (text.size() > 4 ? ", " : "") + Describe(entry);
  }
  return text + "]";
}

// Everything below `folder`, a line per entry in name order, files with
// their content.
std::string Tree(FileSystem& files, const std::u16string& folder = u"") {
  // The root is passed as the empty string, not as a backslash, because each path is made as
  // folder, backslash, name; "\" would give paths with two backslashes in front. An empty disk
  // gives an empty text.
  std::vector<DirEntry> entries;
  if (const Error error = files.List(folder, &entries); error != Error::kOk) {
    // An error becomes part of the text instead of stopping the test, so two trees differ where
    // one file system can list a folder and the other cannot.
    return "cannot list " + ToUtf8(folder) + ": " + ErrorName(error) + "\n";
  }
  std::string text;
  for (const DirEntry& entry : ByName(entries)) {
    const std::u16string path = folder + u"\\" + entry.name;
    text += ToUtf8(path);
    if (entry.type == EntryType::kDirectory) {
      // The folder's own line comes before the lines of what it holds, which the nested call gives
      // with full paths.
      text += " folder\n" + Tree(files, path);
    } else if (entry.type == EntryType::kFile) {
      std::string bytes;
      const Error error = ReadBytes(files, path, &bytes);
      // A file that cannot be read shows the error's name in place of its content, without quotes,
      // so it cannot pass for a file that holds those words.
      text += " " + (error == Error::kOk ? Quoted(bytes) : ErrorName(error)) + "\n";
    } else {
      // Links are not followed, so a link to a folder above cannot make the recursion endless. An
      // entry of type kOther is written as a link too.
      text += " link\n";
    }
  }
  return text;
}

// ---------------------------------------------------------------------------
// The memory file system against the host's

// A file system with the test's hand for what the interface cannot make, and
// two files that steps keep open.
class Side {
 public:
  // The steps work through this base class, so one and the same step can be run on either side.
  virtual ~Side() = default;
  virtual FileSystem& files() = 0;
  virtual void AddLink(std::u16string_view path) = 0;
  virtual void SetReadOnly(std::u16string_view path) = 0;

  // Members of a base class are destroyed after those of the derived class, so a file left here
  // would outlive the side's file system. The step table therefore follows its use of a slot with
  // a Close.
  std::unique_ptr<File> open[2];
};

// Runs the steps on real files below a temporary root. The two methods that add a link and take
// away write permission go round the file system under test and call the host directly, on the
// host path that the root gives for a unit path.
class HostSide : public Side {
 public:
  FileSystem& files() override { return files_; }
  // A link pointing nowhere, as the memory's links do.
  void AddLink(std::u16string_view path) override {
    const std::string host = root_.HostPath(path);
    // A failed ASSERT leaves this method only. The step that called it still answers "ok", but the
    // test is marked as failed.
    ASSERT_EQ(symlink("nowhere", host.c_str()), 0) << host;
  }
  void SetReadOnly(std::u16string_view path) override {
    const std::string host = root_.HostPath(path);
    // Mode 0444 takes the write permission from everybody, the owner included. The super-user is
    // not bound by it, which is why some steps are marked with UsersOnly.
    ASSERT_EQ(chmod(host.c_str(), 0444), 0) << host;
  }

 private:
  // Members are built in the order of their declaration, and each needs the one before it: the
  // root takes its folder from the fixture, the file system takes the root. Another order would
  // use a member before it is built.
  UnitFixture unit_;
  platform::UnitRoot root_{unit_.root()};
  platform::PosixFileSystem files_{root_};
};

// Runs the same steps in memory. It must be made from the host's file system before the first
// step, so that both sides begin with the same entries.
class MemorySide : public Side {
 public:
  // Starts with the folders and files `host` holds.
  explicit MemorySide(FileSystem& host) { Copy(host, u""); }

  FileSystem& files() override { return files_; }
  void AddLink(std::u16string_view path) override { files_.AddLink(path); }
  void SetReadOnly(std::u16string_view path) override { files_.SetReadOnly(path, true); }

 private:
  // Walks the host's folders and rebuilds them here. This is a method of its own because ASSERT
  // needs a function returning void and cannot stand in a constructor. A failure in a nested call
  // ends that call alone; the comparison of the two trees before the first step then catches what
  // is left out.
  void Copy(FileSystem& host, const std::u16string& folder) {
    std::vector<DirEntry> entries;
    ASSERT_EQ(host.List(folder, &entries), Error::kOk);
    for (const DirEntry& entry : entries) {
      const std::u16string path = folder + u"\\" + entry.name;
      if (entry.type == EntryType::kDirectory) {
        // The folder is made before its content is copied, so that the nested calls find their
        // parent.
        ASSERT_EQ(files_.CreateDirectory(path), Error::kOk);
        Copy(host, path);
      } else {
        // Links are not carried over: a starting root that held one would fail here instead of
        // being copied in part.
        ASSERT_EQ(entry.type, EntryType::kFile) << ToUtf8(path);
        std::string bytes;
        ASSERT_EQ(ReadBytes(host, path, &bytes), Error::kOk);
        files_.WriteFile(path, bytes);
      }
    }
  }

  MemoryFileSystem files_;
};

// One line of the comparison: what to do, and the text it must answer. Errors, contents and
// listings all become text, so that one loop can check every kind of step.
struct Step {
  std::string what;
  std::function<std::string(Side&)> run;
  std::string expected;
  // Refused to the unit's user but not to the super-user: the host side
  // takes it unable to pass over permissions, as the unit's user is.
  bool users_only = false;
};

// Makes a step of a call whose whole result is an Error. The lambda holds its own copy of `call`,
// since it runs long after this function has returned; the other builders capture their arguments
// by value for the same reason.
Step Call(std::string what, std::function<Error(FileSystem&)> call, std::string expected) {
  return {what, [call](Side& side) { return ErrorName(call(side.files())); }, expected};
}

Step Exists(std::u16string path, std::string expected) {
  return {"exists " + ToUtf8(path),
          [path](Side& side) { return side.files().Exists(path) ? "true" : "false"; }, expected};
}

Step MakeFolder(std::u16string path, std::string expected) {
  return Call(
      "create-directory " + ToUtf8(path),
      [path](FileSystem& files) { return files.CreateDirectory(path); }, expected);
}

Step RemoveFolder(std::u16string path, std::string expected) {
  return Call(
      "remove-directory " + ToUtf8(path),
      [path](FileSystem& files) { return files.RemoveDirectory(path); }, expected);
}

Step Delete(std::u16string path, std::string expected) {
  return Call(
      "delete " + ToUtf8(path), [path](FileSystem& files) { return files.DeleteFile(path); },
      expected);
}

// With to_exact the target's whole path is taken as spelled. After \Box\copy.txt exists, an exact
// copy to \Box\COPY.TXT makes a second file beside it, and one to \box\x.txt finds no folder,
// while the plain copy to that same path succeeds.
Step Copy(std::u16string from, std::u16string to, std::string expected, bool fail_if_exists = false,
          bool to_exact = false) {
  return Call(
      "copy " + ToUtf8(from) + " " + ToUtf8(to) + (fail_if_exists ? " new" : "") +
          (to_exact ? " exact" : ""),
      [=](FileSystem& files) { return files.CopyFile(from, to, fail_if_exists, to_exact); },
      expected);
}

Step Replace(std::u16string from, std::u16string to, std::string expected) {
  return Call(
      "replace " + ToUtf8(from) + " " + ToUtf8(to),
      [=](FileSystem& files) { return files.ReplaceFile(from, to); }, expected);
}

Step Rename(std::u16string from, std::u16string to, std::string expected) {
  return Call(
      "rename " + ToUtf8(from) + " " + ToUtf8(to),
      [=](FileSystem& files) { return files.Rename(from, to); }, expected);
}

Step Sync(std::u16string path, std::string expected) {
  return Call(
      "sync " + ToUtf8(path), [=](FileSystem& files) { return files.Sync(path); }, expected);
}

// Asks for a new target. Where the target is a link, a folder or a read-only file, the expected
// answer is "already exists", whereas the plain copy gets "access denied": the check for existence
// has to come first.
Step CopyNew(std::u16string from, std::u16string to, std::string expected) {
  return Copy(from, to, expected, true, false);
}

Step CopyExact(std::u16string from, std::u16string to, std::string expected) {
  return Copy(from, to, expected, false, true);
}

// The answer holds the content as well as the outcome, so the step also proves that an earlier
// copy, replacement or write put the right bytes there.
Step Read(std::u16string path, std::string expected) {
  return {"read " + ToUtf8(path), [path](Side& side) { return ReadAll(side.files(), path); },
          expected};
}

Step Write(std::u16string path, std::string bytes, std::string expected) {
  return {"write " + ToUtf8(path) + " " + Quoted(bytes),
          [path, bytes](Side& side) { return WriteAll(side.files(), path, bytes); }, expected};
}

Step List(std::u16string path, std::string expected) {
  return {"list " + ToUtf8(path), [path](Side& side) { return Listing(side.files(), path); },
          expected};
}

// AddLink returns nothing, so "ok" says just that the step was run. Whether the link is there
// shows in the comparison of the trees that follows.
Step Link(std::u16string path) {
  return {"link " + ToUtf8(path),
          [path](Side& side) {
            side.AddLink(path);
            return "ok";
          },
          "ok"};
}

// As with Link, the answer tells nothing of the outcome, and a tree shows no read-only marks. The
// steps after it have to prove the mark, by a delete or a copy that is refused.
Step ReadOnly(std::u16string path) {
  return {"read-only " + ToUtf8(path),
          [path](Side& side) {
            side.SetReadOnly(path);
            return "ok";
          },
          "ok"};
}

// Takes the step by value and gives back the marked copy, so it can be wrapped round any builder
// in the table.
Step UsersOnly(Step step) {
  step.users_only = true;
  return step;
}

// Steps on the files held open, by slot.
Step Open(int slot, std::u16string path, OpenMode mode, std::string expected) {
  return {"open " + std::to_string(slot) + " " + ToUtf8(path),
          [=](Side& side) {
            // Closes what the slot held before the new open, so that the old file is not still
            // open while the path is opened again.
            side.open[slot].reset();
            return ErrorName(side.files().Open(path, mode, &side.open[slot]));
          },
          expected};
}

// Makes a single read, without a loop, from where the slot's last read ended. A size larger than
// what is left gives the rest: asking for 10 bytes with five left answers those five. The slot
// must have been opened by an earlier step, as the pointer is not checked.
Step ReadSome(int slot, size_t size, std::string expected) {
  return {"read some " + std::to_string(slot),
          [=](Side& side) {
            std::string bytes(size, '\0');
            size_t n = 0;
            const Error error = side.open[slot]->Read(bytes.data(), size, &n);
            // Cuts the buffer to the n bytes read; without that the zeros it was filled with would
            // show up as content.
            return error != Error::kOk ? ErrorName(error) : "ok " + Quoted(bytes.substr(0, n));
          },
          expected};
}

// Writes at the slot's own position, not at the end of the file. An empty string still makes the
// call, which is how the table checks that writing nothing to a file opened for reading is
// accepted.
Step WriteSome(int slot, std::string bytes, std::string expected) {
  return {"write some " + std::to_string(slot) + " " + Quoted(bytes),
          [=](Side& side) { return ErrorName(side.open[slot]->Write(bytes.data(), bytes.size())); },
          expected};
}

// Asks the open file, not the path, so it works after the file was deleted under its name.
Step Size(int slot, std::string expected) {
  return {"size " + std::to_string(slot),
          [=](Side& side) {
            uint64_t size = 0;
            const Error error = side.open[slot]->Size(&size);
            return error != Error::kOk ? ErrorName(error) : "ok " + std::to_string(size);
          },
          expected};
}

Step Close(int slot) {
  return {"close " + std::to_string(slot),
          [=](Side& side) {
            // Destroying the File closes it; there is no separate close call whose error could be
            // reported.
            side.open[slot].reset();
            return "ok";
          },
          "ok"};
}

TEST(MemoryFileSystemSeam, MatchesTheHostStepByStep) {
  const std::vector<Step> steps = {
      // Folders. A name that exists is found ignoring the case of ASCII letters.
      MakeFolder(u"\\Box", "ok"),
      MakeFolder(u"\\BOX", "already exists"),
      MakeFolder(u"\\box\\Inner", "ok"),
      MakeFolder(u"\\BOX\\INNER\\Deep", "ok"),
      MakeFolder(u"\\", "already exists"),
      MakeFolder(u"\\Missing\\New", "not found"),
      Exists(u"\\box\\inner\\DEEP", "true"),
      Exists(u"\\", "true"),
      Exists(u"Box/Inner", "true"),
      Write(u"\\Box\\a.txt", "alpha", "ok"),
      Read(u"\\Box\\..\\.\\A.TXT", "ok 'alpha'"),
      MakeFolder(u"\\Box\\a.txt", "already exists"),
      MakeFolder(u"\\Box\\a.txt\\x", "not a folder"),
      Exists(u"\\Box\\a.txt\\x", "false"),
      List(u"\\BOX", "ok [Inner folder, a.txt file 5]"),
      List(u"\\Box\\a.txt", "not a folder"),
      List(u"\\Missing", "not found"),
      RemoveFolder(u"\\Box\\Inner", "not empty"),
      RemoveFolder(u"\\Box\\a.txt", "not a folder"),
      RemoveFolder(u"\\Box\\Inner\\DEEP", "ok"),
      RemoveFolder(u"\\Box\\Inner\\Deep", "not found"),
      RemoveFolder(u"\\Missing\\Inner", "not found"),
      RemoveFolder(u"\\", "not empty"),
      // Letters beyond ASCII keep their case.
      MakeFolder(u"\\Box\\Été", "ok"),
      MakeFolder(u"\\Box\\été", "ok"),
      Write(u"\\Box\\업그레이드.bin", "k", "ok"),
      Exists(u"\\box\\업그레이드.BIN", "true"),
      List(u"\\Box",
           "ok [Inner folder, a.txt file 5, Été folder, été folder, 업그레이드.bin file 1]"),
      // A name the unit cannot have is there, but no listing shows it.
      Write(u"\\Box\\cr\rlf\n", "x", "ok"),
      Exists(u"\\Box\\cr\rlf\n", "true"),
      List(u"\\Box",
           "ok [Inner folder, a.txt file 5, Été folder, été folder, 업그레이드.bin file 1]"),
      Delete(u"\\Box\\cr\rlf\n", "ok"),
      // A link is an entry of its own, never read, written or walked through.
      Link(u"\\Box\\Link"),
      Exists(u"\\box\\LINK", "true"),
      Exists(u"\\Box\\Link\\below", "false"),
      List(u"\\Box\\Link", "not a folder"),
      Read(u"\\Box\\Link", "access denied"),
      Write(u"\\Box\\link", "x", "access denied"),
      MakeFolder(u"\\Box\\Link", "already exists"),
      MakeFolder(u"\\Box\\Link\\below", "not found"),
      RemoveFolder(u"\\Box\\Link", "not a folder"),
      Copy(u"\\Box\\Link", u"\\Box\\c.txt", "access denied"),
      Copy(u"\\Box\\a.txt", u"\\Box\\Link", "access denied"),
      CopyNew(u"\\Box\\a.txt", u"\\Box\\Link", "already exists"),
      Copy(u"\\Box\\a.txt", u"\\Box\\Link\\c.txt", "not found"),
      List(u"\\Box",
           "ok [Inner folder, Link link, a.txt file 5, Été folder, été folder, "
           "업그레이드.bin file 1]"),
      Delete(u"\\Box\\LINK", "ok"),
      Exists(u"\\Box\\Link", "false"),
      // On the card a link is not there to be found or read.
      Link(u"\\SD_CARD\\Link"),
      Exists(u"\\sd_card\\LINK", "false"),
      Read(u"\\SD_CARD\\Link", "not found"),
      Write(u"\\SD_CARD\\Link", "x", "access denied"),
      Delete(u"\\SD_CARD\\Link", "ok"),
      Exists(u"\\SD_CARD", "true"),
      // Deleting.
      Delete(u"\\Box", "is a folder"),
      Delete(u"\\", "is a folder"),
      Delete(u"\\Box\\nothing", "not found"),
      Delete(u"\\Missing\\nothing", "not found"),
      Delete(u"\\Box\\a.txt\\x", "not a folder"),
      Write(u"\\Box\\b.bin", "bravo", "ok"),
      Delete(u"\\BOX\\B.BIN", "ok"),
      Exists(u"\\Box\\b.bin", "false"),
      // A read-only file is read and copied, never deleted or replaced; a new
      // copy of it is read-only too.
      Write(u"\\Box\\ro.txt", "frozen", "ok"),
      ReadOnly(u"\\Box\\ro.txt"),
      Delete(u"\\Box\\RO.TXT", "access denied"),
      Read(u"\\Box\\ro.txt", "ok 'frozen'"),
      Copy(u"\\Box\\a.txt", u"\\Box\\ro.txt", "access denied"),
      CopyNew(u"\\Box\\a.txt", u"\\Box\\ro.txt", "already exists"),
      Copy(u"\\Box\\ro.txt", u"\\Box\\ro2.txt", "ok"),
      Read(u"\\Box\\ro2.txt", "ok 'frozen'"),
      Delete(u"\\Box\\ro2.txt", "access denied"),
      Copy(u"\\Box\\a.txt", u"\\Box\\ro2.txt", "access denied"),
      Write(u"\\Box\\empty.ro", "", "ok"),
      ReadOnly(u"\\Box\\empty.ro"),
      UsersOnly(Write(u"\\Box\\empty.ro", "", "access denied")),
      // Copying.
      Copy(u"\\BOX\\A.TXT", u"\\Box\\copy.txt", "ok"),
      Read(u"\\Box\\copy.txt", "ok 'alpha'"),
      Write(u"\\Box\\b.txt", "bravo!", "ok"),
      Copy(u"\\Box\\b.txt", u"\\box\\COPY.TXT", "ok"),
      Read(u"\\Box\\copy.txt", "ok 'bravo!'"),
      CopyNew(u"\\Box\\a.txt", u"\\Box\\copy.txt", "already exists"),
      CopyExact(u"\\Box\\a.txt", u"\\Box\\COPY.TXT", "ok"),
      Read(u"\\Box\\COPY.TXT", "ok 'alpha'"),
      Read(u"\\Box\\copy.txt", "ok 'bravo!'"),
      CopyExact(u"\\Box\\a.txt", u"\\box\\x.txt", "not found"),
      Copy(u"\\Box\\a.txt", u"\\box\\x.txt", "ok"),
      Copy(u"\\Box\\x.txt", u"\\Box\\X.TXT", "ok"),
      Read(u"\\Box\\x.txt", "ok ''"),
      Copy(u"\\Box\\nothing", u"\\Box\\y.txt", "not found"),
      Copy(u"\\Box\\a.txt\\y", u"\\Box\\y.txt", "not a folder"),
      Copy(u"\\Box", u"\\Box\\y.txt", "access denied"),
      Copy(u"\\Box\\a.txt", u"\\Box", "access denied"),
      CopyNew(u"\\Box\\a.txt", u"\\Box", "already exists"),
      Copy(u"\\Box\\a.txt", u"\\Missing\\y.txt", "not found"),
      Copy(u"\\Box\\a.txt", u"\\Box\\a.txt\\y", "not a folder"),
      // Replacing whole: under the name found ignoring case, never a folder,
      // a link or a read-only file; a read-only source gives a read-only copy.
      Write(u"\\Box\\r.txt", "old", "ok"),
      Replace(u"\\Box\\b.txt", u"\\box\\R.TXT", "ok"),
      Read(u"\\Box\\r.txt", "ok 'bravo!'"),
      Exists(u"\\Box\\r.txt.tmp", "false"),
      Replace(u"\\Box\\a.txt", u"\\Box\\new.txt", "ok"),
      Read(u"\\Box\\NEW.txt", "ok 'alpha'"),
      Replace(u"\\Box\\a.txt", u"\\Box\\ro.txt", "access denied"),
      Read(u"\\Box\\ro.txt", "ok 'frozen'"),
      Replace(u"\\Box\\ro.txt", u"\\Box\\ro3.txt", "ok"),
      Delete(u"\\Box\\ro3.txt", "access denied"),
      Replace(u"\\Box\\a.txt", u"\\Box", "access denied"),
      Link(u"\\Box\\Link2"),
      Replace(u"\\Box\\a.txt", u"\\Box\\Link2", "access denied"),
      Replace(u"\\Box\\Link2", u"\\Box\\y.txt", "access denied"),
      Replace(u"\\Box", u"\\Box\\y.txt", "access denied"),
      Replace(u"\\Box\\nothing", u"\\Box\\y.txt", "not found"),
      Replace(u"\\Box\\a.txt", u"\\Missing\\y.txt", "not found"),
      Exists(u"\\Box\\y.txt", "false"),
      // Renaming a plain file, never onto a name there in any case or form.
      Rename(u"\\Box\\NEW.TXT", u"\\Box\\renamed.txt", "ok"),
      Read(u"\\Box\\renamed.txt", "ok 'alpha'"),
      Exists(u"\\Box\\new.txt", "false"),
      Rename(u"\\Box\\renamed.txt", u"\\Box\\R.TXT", "already exists"),
      Rename(u"\\Box\\renamed.txt", u"\\Box\\Inner", "already exists"),
      Rename(u"\\Box\\renamed.txt", u"\\Box\\Link2", "already exists"),
      Rename(u"\\Box\\renamed.txt", u"\\Box\\Inner\\moved.txt", "ok"),
      Read(u"\\Box\\Inner\\moved.txt", "ok 'alpha'"),
      Rename(u"\\Box\\Inner\\moved.txt", u"\\Box\\new.txt", "ok"),
      Rename(u"\\Box\\ro3.txt", u"\\Box\\ro4.txt", "ok"),
      Read(u"\\Box\\ro4.txt", "ok 'frozen'"),
      Rename(u"\\Box\\Link2", u"\\Box\\y.txt", "not a plain file"),
      Rename(u"\\Box\\Inner", u"\\Box\\y.txt", "is a folder"),
      Rename(u"\\Box\\nothing", u"\\Box\\y.txt", "not found"),
      Rename(u"\\Box\\new.txt", u"\\Missing\\y.txt", "not found"),
      Exists(u"\\Box\\y.txt", "false"),
      Sync(u"\\Box", "ok"),
      Sync(u"\\Box\\a.txt", "ok"),
      Sync(u"\\Missing", "not found"),
      // Opening.
      Read(u"\\Box", "is a folder"),
      Read(u"\\", "is a folder"),
      Write(u"\\Box", "x", "is a folder"),
      Read(u"\\Box\\nothing", "not found"),
      Write(u"\\Missing\\f", "x", "not found"),
      Write(u"\\Box\\a.txt\\f", "x", "not a folder"),
      // Open files: emptied under a reader, used the wrong way, deleted while
      // open.
      Open(0, u"\\Box\\a.txt", OpenMode::kRead, "ok"),
      ReadSome(0, 3, "ok 'alp'"),
      Open(1, u"\\Box\\A.TXT", OpenMode::kWrite, "ok"),
      Size(0, "ok 0"),
      ReadSome(0, 3, "ok ''"),
      WriteSome(1, "0123456789", "ok"),
      Size(0, "ok 10"),
      ReadSome(0, 4, "ok '3456'"),
      WriteSome(0, "x", "input/output error"),
      WriteSome(0, "", "ok"),
      ReadSome(1, 1, "input/output error"),
      Delete(u"\\Box\\a.txt", "ok"),
      Exists(u"\\Box\\a.txt", "false"),
      WriteSome(1, "ab", "ok"),
      ReadSome(0, 10, "ok '789ab'"),
      Size(1, "ok 12"),
      Close(0),
      Close(1),
      // Two writers: the one behind leaves a gap of zeros.
      Open(0, u"\\Box\\gap.bin", OpenMode::kWrite, "ok"),
      WriteSome(0, "abcdef", "ok"),
      Open(1, u"\\Box\\gap.bin", OpenMode::kWrite, "ok"),
      WriteSome(1, "XY", "ok"),
      WriteSome(0, "gh", "ok"),
      Close(0),
      Close(1),
      Read(u"\\Box\\gap.bin", "ok 'XY\\x00\\x00\\x00\\x00gh'"),
      // A copy onto an open file shows through it.
      Open(0, u"\\Box\\copy.txt", OpenMode::kRead, "ok"),
      Copy(u"\\Box\\COPY.TXT", u"\\Box\\copy.txt", "ok"),
      ReadSome(0, 10, "ok 'alpha'"),
      Close(0),
      RemoveFolder(u"\\Box\\Inner", "ok"),
  };

  HostSide host;
  MemorySide memory(host.files());
  ASSERT_EQ(Tree(memory.files()), Tree(host.files()));
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    const std::string on_memory = step.run(memory);
    // The override is off for the host's step alone.
    std::optional<testing_support::PermissionOverrideOff> bound;
    if (step.users_only) {
      bound.emplace();
      ASSERT_TRUE(bound->off());
    }
    const std::string on_host = step.run(host);
    bound.reset();
    EXPECT_EQ(on_memory, step.expected);
    EXPECT_EQ(on_memory, on_host);
    ASSERT_EQ(Tree(memory.files()), Tree(host.files()));
  }
}

// The order goes c, a, b, d at first. Rewriting a and copying onto c move nothing; removing b and
// making it again puts it behind d; Dup and DUP follow. The entries are described straight from
// List, as Listing would sort them and hide the order.
TEST(MemoryFileSystemSeam, ListsEntriesInTheOrderTheyWereMade) {
  MemoryFileSystem files;
  files.WriteFile(u"\\c", "c");
  files.WriteFile(u"\\a", "a");
  ASSERT_EQ(files.CreateDirectory(u"\\b"), Error::kOk);
  files.AddLink(u"\\d");
  // Rewritten and replaced files keep their places; a folder made anew goes
  // last.
  ASSERT_EQ(WriteAll(files, u"\\A", "again"), "ok");
  // The target \C is found as the existing "c", which keeps its spelling and takes the five bytes
  // of "again".
  ASSERT_EQ(files.CopyFile(u"\\a", u"\\C", false, false), Error::kOk);
  ASSERT_EQ(files.RemoveDirectory(u"\\b"), Error::kOk);
  ASSERT_EQ(files.CreateDirectory(u"\\b"), Error::kOk);
  // Of two names that differ in case only, a third spelling finds the one
  // made first.
  files.WriteFile(u"\\Dup", "first");
  // The last argument asks for the exact spelling; without it this copy would overwrite Dup.
  ASSERT_EQ(files.CopyFile(u"\\a", u"\\DUP", false, true), Error::kOk);

  std::vector<DirEntry> entries;
  ASSERT_EQ(files.List(u"\\", &entries), Error::kOk);
  std::vector<std::string> described;
  for (const DirEntry& entry : entries) described.push_back(Describe(entry));
  EXPECT_EQ(described, (std::vector<std::string>{"c file 5", "a file 5", "d link", "b folder",
                                                 "Dup file 5", "DUP file 5"}));
  // All files here are five bytes long, so the sizes cannot tell Dup from DUP; the contents do.
  // The spelling "dup" fits neither exactly and gets the older one, while "DUP" gets its exact
  // match although Dup was made first.
  EXPECT_EQ(ReadAll(files, u"\\dup"), "ok 'first'");
  EXPECT_EQ(ReadAll(files, u"\\DUP"), "ok 'again'");
}

// A power cut keeps of each volume what was last made durable: a Sync of
// any path on it, a replacement into a durable folder, or the test's hand.
TEST(MemoryFileSystemSeam, APowerCutKeepsWhatWasMadeDurable) {
  MemoryFileSystem files;
  files.WriteFile(u"\\A\\kept", "kept");
  files.WriteFile(u"\\B\\old", "old");
  ASSERT_EQ(files.CreateDirectory(u"\\A\\Sub"), Error::kOk);
  files.WriteFile(u"\\B\\source", "new");  // the hand makes B durable, Sub stays not
  // Sub was made after the last thing that made \A durable, so a replacement into it does not
  // last, and Sub itself is gone after the cut.
  ASSERT_EQ(files.ReplaceFile(u"\\B\\source", u"\\A\\Sub\\lost"), Error::kOk);
  // The root folder of \A is durable, so this file lasts. It does not carry the rest of its volume
  // along: Sub is still lost.
  ASSERT_EQ(files.ReplaceFile(u"\\B\\source", u"\\A\\replaced"), Error::kOk);
  ASSERT_EQ(files.DeleteFile(u"\\B\\old"), Error::kOk);
  ASSERT_EQ(files.CopyFile(u"\\A\\kept", u"\\B\\copy", false, false), Error::kOk);
  // Syncing one file makes the whole of \B durable as it now stands, so the deletion of "old" and
  // the new "copy" last as well.
  ASSERT_EQ(files.Sync(u"\\B\\source"), Error::kOk);
  // Nothing makes \C durable, so the cut takes the folder away.
  ASSERT_EQ(files.CreateDirectory(u"\\C"), Error::kOk);
  files.LoseUnsyncedChanges();

  EXPECT_EQ(Tree(files),
            "\\A folder\n\\A\\kept 'kept'\n\\A\\replaced 'new'\n"
            "\\B folder\n\\B\\copy 'kept'\n\\B\\source 'new'\n");
}

// A volume given a room holds no more than it: what would take more fails
// and changes nothing; a replacement needs room for the whole new file.
TEST(MemoryFileSystemSeam, AVolumeHoldsNoMoreThanItsRoom) {
  MemoryFileSystem files;
  files.WriteFile(u"\\T\\old", "123456");
  files.WriteFile(u"\\B\\six", "abcdef");
  files.SetRoom(u"\\t", 10);
  uint64_t free_bytes = 0;
  ASSERT_EQ(files.FreeBytes(u"\\T\\old", &free_bytes), Error::kOk);
  EXPECT_EQ(free_bytes, 4u);
  ASSERT_EQ(files.FreeBytes(u"\\B", &free_bytes), Error::kOk);
  EXPECT_EQ(free_bytes, uint64_t{1} << 40);
  EXPECT_EQ(files.FreeBytes(u"\\T\\missing", &free_bytes), Error::kNotFound);

  EXPECT_EQ(files.CopyFile(u"\\B\\six", u"\\T\\copy", false, false), Error::kNoSpace);
  EXPECT_EQ(files.ReplaceFile(u"\\B\\six", u"\\T\\old"), Error::kNoSpace);
  EXPECT_EQ(files.CopyFile(u"\\B\\six", u"\\T\\old", false, false), Error::kOk);  // in place
  std::unique_ptr<File> file;
  ASSERT_EQ(files.Open(u"\\T\\new", OpenMode::kWrite, &file), Error::kOk);
  EXPECT_EQ(file->Write("wxyz", 4), Error::kOk);
  EXPECT_EQ(file->Write("!", 1), Error::kNoSpace);
  EXPECT_EQ(Tree(files),
            "\\B folder\n\\B\\six 'abcdef'\n\\T folder\n\\T\\new 'wxyz'\n\\T\\old 'abcdef'\n");
  ASSERT_EQ(files.FreeBytes(u"\\T", &free_bytes), Error::kOk);
  EXPECT_EQ(free_bytes, 0u);
}

// Shows the rules of the helpers that tests use to set up a disk: missing parent folders are made,
// an existing name is found ignoring case and keeps its first spelling, and a request that makes
// no sense throws instead of returning an error that a test might overlook.
TEST(MemoryFileSystemSeam, HelpersMakeWhatTheyAreAskedOrThrow) {
  MemoryFileSystem files;
  files.WriteFile(u"\\SD_CARD\\SYSTEM\\App\\a.bin", "one");
  files.WriteFile(u"\\sd_card\\system\\APP\\A.BIN", "two");
  files.SetReadOnly(u"\\SD_CARD\\SYSTEM\\App\\a.bin", true);
  files.WriteFile(u"\\SD_CARD\\SYSTEM\\App\\a.bin", "three");
  files.AddLink(u"\\SD_CARD\\Links\\l");
  EXPECT_EQ(Tree(files),
            "\\SD_CARD folder\n"
            "\\SD_CARD\\Links folder\n"
            "\\SD_CARD\\Links\\l link\n"
            "\\SD_CARD\\SYSTEM folder\n"
            "\\SD_CARD\\SYSTEM\\App folder\n"
            "\\SD_CARD\\SYSTEM\\App\\a.bin 'three'\n");
  // The hand wrote past the read-only mark and left it.
  EXPECT_EQ(files.DeleteFile(u"\\SD_CARD\\SYSTEM\\App\\a.bin"), Error::kAccessDenied);
  // Clearing the mark makes the same deletion succeed, so it was the mark that refused it.
  files.SetReadOnly(u"\\SD_CARD\\SYSTEM\\App\\a.bin", false);
  EXPECT_EQ(files.DeleteFile(u"\\SD_CARD\\SYSTEM\\App\\a.bin"), Error::kOk);

  // An empty file, to be told apart from no file below; two of the misuses also need it as a
  // parent that is not a folder.
  files.WriteFile(u"\\f", "");
  for (const std::u16string path : {u"\\SD_CARD", u"\\SD_CARD\\Links\\l", u"\\Missing"}) {
    EXPECT_FALSE(files.ReadFile(path).has_value()) << ToUtf8(path);
  }
  // A missing value does not equal "", so this proves that the file was found, ignoring case, and
  // is empty.
  EXPECT_EQ(files.ReadFile(u"\\F"), "");
  // Covers a wrong target (the root, a folder, a link, a missing path), a parent that is a file or
  // a link, and a link whose name is taken under another case.
  const std::function<void()> misuses[] = {
      [&] { files.WriteFile(u"\\", "x"); },
      [&] { files.WriteFile(u"\\SD_CARD", "x"); },
      [&] { files.WriteFile(u"\\SD_CARD\\Links\\l", "x"); },
      [&] { files.WriteFile(u"\\f\\x", "x"); },
      [&] { files.WriteFile(u"\\SD_CARD\\Links\\l\\x", "x"); },
      [&] { files.AddLink(u"\\SD_CARD\\links\\L"); },
      [&] { files.AddLink(u"\\f\\l"); },
      [&] { files.SetReadOnly(u"\\SD_CARD", true); },
      [&] { files.SetReadOnly(u"\\SD_CARD\\Links\\l", true); },
      [&] { files.SetReadOnly(u"\\Missing", true); },
  };
  for (size_t i = 0; i < std::size(misuses); ++i) {
    EXPECT_THROW(misuses[i](), std::invalid_argument) << "misuse " << i;
  }
}

// ---------------------------------------------------------------------------
// The fault wrapper

TEST(FaultyFileSystemSeam, LogsEveryCallWithItsPaths) {
  MemoryFileSystem disk;
  disk.WriteFile(u"\\A\\b", "xy");
  FaultyFileSystem files(disk);
  // Counting starts at 1, so the very first delete fails. It still has to appear in the log.
  files.FailNth(Op::kDelete, 1, Error::kBusy);

  EXPECT_TRUE(files.Exists(u"\\A\\b"));
  EXPECT_EQ(files.CreateDirectory(u"\\A\\c"), Error::kOk);
  std::vector<DirEntry> entries;
  EXPECT_EQ(files.List(u"\\a", &entries), Error::kOk);
  EXPECT_EQ(files.CopyFile(u"\\A\\b", u"\\A\\d", true, false), Error::kOk);
  // Gives one open and two reads in the log: the first read takes both bytes, the second finds the
  // end.
  EXPECT_EQ(ReadAll(files, u"\\A\\b"), "ok 'xy'");
  std::unique_ptr<File> file;
  ASSERT_EQ(files.Open(u"\\A\\e", OpenMode::kWrite, &file), Error::kOk);
  EXPECT_EQ(file->Write("z", 1), Error::kOk);
  uint64_t size = 0;
  EXPECT_EQ(file->Size(&size), Error::kOk);
  EXPECT_EQ(files.DeleteFile(u"\\A\\d"), Error::kBusy);
  EXPECT_EQ(files.RemoveDirectory(u"\\A\\c"), Error::kOk);

  EXPECT_EQ(files.Log(), (std::vector<std::string>{
                             "exists \\A\\b",
                             "create-directory \\A\\c",
                             "list \\a",
                             "copy \\A\\b \\A\\d",
                             "open-read \\A\\b",
                             "read \\A\\b",
                             "read \\A\\b",
                             "open-write \\A\\e",
                             "write \\A\\e",
                             "size \\A\\e",
                             "delete \\A\\d",
                             "remove-directory \\A\\c",
                         }));
  // The failed delete was not passed on.
  EXPECT_EQ(files.Mutations(), 5);
  EXPECT_EQ(disk.ReadFile(u"\\A\\d"), "xy");
}

// Each kind of call, made three times over on a fresh disk; `file` is a file
// a run keeps open for the calls on open files.
struct KindCase {
  Op op;
  // The argument i is 0, 1 or 2 and mostly picks a path of its own for each call, so that leaving
  // out the middle one does not change what the others should answer.
  std::function<std::string(FileSystem& files, std::unique_ptr<File>& file, int i)> call;
};

// Gives the cases what they use up: three bytes in \f for one-byte reads, and three files and
// three folders to remove, one for each value of i.
void LayOutDisk(MemoryFileSystem& disk) {
  disk.WriteFile(u"\\f", "abc");
  for (int i = 0; i < 3; ++i) {
    disk.WriteFile(Numbered(u"\\x", i), "x");
    ASSERT_EQ(disk.CreateDirectory(Numbered(u"\\d", i)), Error::kOk);
  }
}

// Opens on the first call and leaves `file` alone afterwards, so the later calls go on from the
// same position. It throws because its callers return text, where ASSERT cannot be used. Opening
// is another kind of call than the one being failed, so it does not disturb the count.
void OpenOnce(FileSystem& files, std::unique_ptr<File>& file, const char16_t* path, OpenMode mode) {
  if (file == nullptr && files.Open(path, mode, &file) != Error::kOk) {
    throw std::runtime_error("cannot open " + ToUtf8(path));
  }
}

TEST(FaultyFileSystemSeam, FailsTheNthCallOfAKindAndChangesNothing) {
  const KindCase cases[] = {
      {Op::kExists,
       [](FileSystem& files, auto&, int) { return files.Exists(u"\\f") ? "true" : "false"; }},
      {Op::kCreateDirectory,
       [](FileSystem& files, auto&, int i) {
         return ErrorName(files.CreateDirectory(Numbered(u"\\n", i)));
       }},
      {Op::kRemoveDirectory,
       [](FileSystem& files, auto&, int i) {
         return ErrorName(files.RemoveDirectory(Numbered(u"\\d", i)));
       }},
      {Op::kDelete, [](FileSystem& files, auto&,
                       int i) { return ErrorName(files.DeleteFile(Numbered(u"\\x", i))); }},
      {Op::kCopy,
       [](FileSystem& files, auto&, int i) {
         return ErrorName(files.CopyFile(u"\\f", Numbered(u"\\c", i), true, false));
       }},
      {Op::kOpenRead, [](FileSystem& files, auto& file,
                         int) { return ErrorName(files.Open(u"\\f", OpenMode::kRead, &file)); }},
      {Op::kOpenWrite,
       [](FileSystem& files, auto& file, int i) {
         return ErrorName(files.Open(Numbered(u"\\w", i), OpenMode::kWrite, &file));
       }},
      {Op::kList, [](FileSystem& files, auto&, int) { return Listing(files, u"\\"); }},
      {Op::kRead,
       [](FileSystem& files, auto& file, int) {
         OpenOnce(files, file, u"\\f", OpenMode::kRead);
         char c = 0;
         size_t n = 0;
         const Error error = file->Read(&c, 1, &n);
         return error != Error::kOk ? ErrorName(error) : "ok " + Quoted(std::string(n, c));
       }},
      {Op::kWrite,
       [](FileSystem& files, auto& file, int i) {
         OpenOnce(files, file, u"\\w", OpenMode::kWrite);
         return ErrorName(file->Write(&"abc"[i], 1));
       }},
      {Op::kSize,
       [](FileSystem& files, auto& file, int) {
         OpenOnce(files, file, u"\\f", OpenMode::kRead);
         uint64_t size = 0;
         const Error error = file->Size(&size);
         return error != Error::kOk ? ErrorName(error) : "ok " + std::to_string(size);
       }},
  };
  for (const KindCase& c : cases) {
    // What the first and third calls give, and what the disk holds, when the
    // second is never made.
    MemoryFileSystem reference;
    LayOutDisk(reference);
    std::unique_ptr<File> reference_file;
    const std::string first = c.call(reference, reference_file, 0);
    const std::string third = c.call(reference, reference_file, 2);

    MemoryFileSystem disk;
    LayOutDisk(disk);
    FaultyFileSystem files(disk);
    files.FailNth(c.op, 2, Error::kNoSpace);
    std::unique_ptr<File> file;
    const std::string calls[] = {c.call(files, file, 0), c.call(files, file, 1),
                                 c.call(files, file, 2)};
    SCOPED_TRACE(files.Log().back());
    EXPECT_TRUE(first.starts_with("ok") || first == "true") << first;
    EXPECT_EQ(calls[0], first);
    EXPECT_EQ(calls[1], c.op == Op::kExists ? "false" : "no space");
    EXPECT_EQ(calls[2], third);
    EXPECT_EQ(Tree(disk), Tree(reference));
  }
}

// A job as a step of the tool does one, stopping at the first error.
std::string Job(FileSystem& files) {
  std::unique_ptr<File> file;
  // The list holds functions rather than results, so nothing runs before its turn. The writes use
  // `file` without a check, which is sound because the loop ends at the first error and a failed
  // open is not followed by a write.
  const std::function<Error()> calls[] = {
      [&] { return files.CreateDirectory(u"\\D"); },
      [&] { return files.Open(u"\\D\\f", OpenMode::kWrite, &file); },
      [&] { return file->Write("ab", 2); },
      [&] { return file->Write("cd", 2); },
      [&] { return files.CopyFile(u"\\D\\f", u"\\D\\g", false, false); },
      [&] { return files.DeleteFile(u"\\D\\f"); },
  };
  for (const auto& call : calls) {
    if (const Error error = call(); error != Error::kOk) return ErrorName(error);
  }
  return "ok";
}

// First runs the job without a cut to learn how many mutating calls it makes, then runs it on a
// fresh disk for each possible point. What was done before the cut stays, synced or not, unlike
// with the memory file system's LoseUnsyncedChanges.
TEST(FaultyFileSystemSeam, PowerCutAtEveryPointKeepsWhatWasDoneBefore) {
  // What the disk holds after a cut after n mutating calls.
  const std::string kDisk[] = {
      "",
      "\\D folder\n",
      "\\D folder\n\\D\\f ''\n",
      "\\D folder\n\\D\\f 'ab'\n",
      // The copy ended part-way leaves its target, emptied.
      "\\D folder\n\\D\\f 'abcd'\n\\D\\g ''\n",
      "\\D folder\n\\D\\f 'abcd'\n\\D\\g 'abcd'\n",
      "\\D folder\n\\D\\g 'abcd'\n",
  };
  MemoryFileSystem counting_disk;
  FaultyFileSystem counting(counting_disk);
  ASSERT_EQ(Job(counting), "ok");
  // Seven states belong to six calls. A call added to Job without a new state fails here, before
  // the table could be read past its end.
  ASSERT_EQ(counting.Mutations(), static_cast<int>(std::size(kDisk)) - 1);

  // Includes the full count: there the whole job succeeds, and the first call to be refused is the
  // CreateDirectory at the end of the loop.
  for (int n = 0; n <= counting.Mutations(); ++n) {
    SCOPED_TRACE("cut after " + std::to_string(n));
    MemoryFileSystem disk;
    FaultyFileSystem files(disk);
    files.CutPowerAfter(n);
    EXPECT_EQ(Job(files), n < counting.Mutations() ? "input/output error" : "ok");
    // Calls refused after the cut are not counted, and neither is the copy that was interrupted.
    EXPECT_EQ(files.Mutations(), n);
    EXPECT_EQ(Tree(disk), kDisk[n]);
    // Reading through the wrapper still works and finds the same.
    EXPECT_EQ(Tree(files), kDisk[n]);
    // The cut is lasting: further changes fail too, and the check on the disk itself shows that
    // nothing slipped through.
    EXPECT_EQ(files.CreateDirectory(u"\\E"), Error::kIo);
    EXPECT_FALSE(disk.Exists(u"\\E"));
  }
}

TEST(FaultyFileSystemSeam, ServesSeveralThreadsOverTheMemoryFileSystem) {
  // The threads start together and add to one folder, so that unguarded
  // tables would change under each other's hands.
  constexpr int kThreads = 4;
  // Should be a multiple of kListEvery, or the division in the expected log size below would round
  // down and miss a listing: 201 files would give 26 listings per thread, but 201 / 8 is 25.
  constexpr int kFiles = 200;
  constexpr int kListEvery = 8;
  MemoryFileSystem disk;
  ASSERT_EQ(disk.CreateDirectory(u"\\T"), Error::kOk);
  FaultyFileSystem files(disk);
  // Thread 3 and file 17 give \T\f3_17, so no two threads write the same file.
  const auto path = [](int t, int i) { return Numbered(Numbered(u"\\T\\f", t) + u"_", i); };
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value, because the loop goes on changing t while the
    // threads run.
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      for (int i = 0; i < kFiles; ++i) {
        // Length and pattern depend on i and t, so bytes that ended up in another thread's file
        // would be noticed in the final check.
        EXPECT_EQ(WriteAll(files, path(t, i), PatternBytes(10 + i, t)), "ok");
        std::vector<DirEntry> entries;
        if (i % kListEvery == 0) {
          EXPECT_EQ(files.List(u"\\T", &entries), Error::kOk);
        }
      }
    });
  }
  // All threads must have ended before the counts and the files are checked.
  for (std::thread& thread : threads) thread.join();

  // Each file takes an open and a write: 4 * 200 * 2 = 1600.
  EXPECT_EQ(files.Mutations(), kThreads * kFiles * 2);
  // Listings are logged though they change nothing: 25 per thread, so 4 * (400 + 25) = 1700 lines.
  // A lost update to the log or to the counter would make one of these numbers fall short.
  EXPECT_EQ(files.Log().size(), static_cast<size_t>(kThreads * (kFiles * 2 + kFiles / kListEvery)));
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kFiles; ++i) {
      // Reads from the disk below the wrapper, to see what was really stored.
      EXPECT_EQ(disk.ReadFile(path(t, i)), PatternBytes(10 + i, t)) << ToUtf8(path(t, i));
    }
  }
}

}  // namespace
}  // namespace testing_support
