// Tests of refirm-pack on temporary package folders, its commands run in
// process: the CRC manifests it writes (byte for byte as the unit makes
// them), the unit's check and version decision as verify reports them; and
// the built program itself, for its command line, errors and exit statuses.

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json_string.h"
#include "tests/support/json_value.h"
#include "tests/support/pack_run.h"
#include "tests/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using testing_support::PackRun;
using testing_support::ReadHostFile;
using testing_support::RunPack;
using testing_support::RunPackHere;
using testing_support::WriteHostFile;

// Compares bytes, so it serves for the UTF-8 reports and for manifests that hold CP949 bytes
// alike.
bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// A temporary folder with the package folder SYSTEM inside it; the run's
// captured output lives next to SYSTEM, outside the package.
class PackFolder {
 public:
  // SYSTEM exists from the start but is empty, so a test can use a new object as a folder that is
  // not a package yet.
  PackFolder() : base_("pack") { fs::create_directories(Path("")); }
  // An object stands for one folder on the disk, so it is not copied; helpers and cases take it by
  // reference.
  PackFolder(const PackFolder&) = delete;
  PackFolder& operator=(const PackFolder&) = delete;

  // The folder around SYSTEM, for files that must not become part of the package, such as the
  // installed version manifest.
  const std::string& base() const { return base_.path(); }
  std::string dir() const { return base_.Path("SYSTEM"); }
  std::string Path(const std::string& relative) const {
    // An empty path gives the package folder itself, without a slash at its end.
    return relative.empty() ? dir() : dir() + "/" + relative;
  }
  void Write(const std::string& relative, const std::string& content) {
    WriteHostFile(Path(relative), content);
  }
  std::string Read(const std::string& relative) const { return ReadHostFile(Path(relative)); }
  bool Exists(const std::string& relative) const {
    // lstat does not follow links, so a link counts as present even if its target is gone. Any
    // error of the call reads as absent.
    struct stat st;
    return lstat(Path(relative).c_str(), &st) == 0;
  }
  // Takes a file or a whole folder, and a name that does not exist is no error.
  void Remove(const std::string& relative) { fs::remove_all(Path(relative)); }

  // Runs refirm-pack's command `args` in process, or as the built program.
  PackRun Run(const std::vector<std::string>& args) const { return RunPackHere(args); }
  PackRun RunProgram(const std::vector<std::string>& args) const {
    return RunPack(args, base_.path());
  }
  PackRun Manifests() const { return Run({"manifests", dir()}); }
  PackRun Verify() const { return Run({"verify", dir()}); }

 private:
  testing_support::TempFolder base_;
};

// The names of the plain files of a host folder, in the order it lists them.
std::vector<std::string> ListedFiles(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = opendir(folder.c_str());
  // A folder that cannot be opened gives an empty list, the same as an empty folder.
  if (dir == nullptr) return names;
  while (dirent* entry = readdir(dir)) {
    struct stat st;
    // The name is copied at once, since the next readdir may overwrite the entry it came from.
    const std::string name = entry->d_name;
    // This keeps plain files alone: it drops sub-folders, links, and the entries "." and "..". The
    // names are not sorted, because the application manifest follows the order in which the folder
    // lists its files.
    if (lstat((folder + "/" + name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      names.push_back(name);
    }
  }
  closedir(dir);
  return names;
}

// A file of the package with what its manifest line must hold.
struct PackageFile {
  std::string relative;  // host path under SYSTEM (UTF-8)
  std::string content;
  // Holds the raw bytes of the line: the name in CP949, not UTF-8, and the closing CR included. A
  // manifest can thus be compared with lines simply put one after another.
  std::string line;  // its exact line in the manifest; empty: in no manifest
};

// CRC-32 values of the contents below, known independently of the program.
const std::vector<PackageFile> kBootFiles = {
    // The check value of CRC-32/ISO-HDLC.
    {"Ostrane_Boot.bin", "123456789", "0xCBF43926\\SD_CARD\\SYSTEM\\Ostrane_Boot.bin\r"},
};
// The CRC-32 of no bytes is 0, as the initial value and the final inversion cancel out. The line
// still has to be written, with its eight zeros.
const std::vector<PackageFile> kOsFiles = {
    {"nk.bin", "", "0x00000000\\SD_CARD\\SYSTEM\\nk.bin\r"},  // an empty file
};
// The first five entries have a line and the last two have none. Their order here means nothing,
// as the expected manifest follows the folder's listing. In the Korean name the literal is split
// after \x81: joined, the letter a would be read as one more hex digit of the escape.
const std::vector<PackageFile> kAppFiles = {
    // The name lower-cased, the prefix keeping its capitals.
    {"App/README.TXT", "hello", "0x3610A686\\SD_CARD\\SYSTEM\\App\\readme.txt\r"},
    // U+AC02 is 0x81 0x41 in CP949: its second byte 'A' becomes 'a' as well.
    {"App/갂지도.DAT", "x",
     "0x8CDC1683\\SD_CARD\\SYSTEM\\App\\\x81"
     "a\xC1\xF6\xB5\xB5.dat\r"},
    {"App/Main.exe", "123456789", "0xCBF43926\\SD_CARD\\SYSTEM\\App\\main.exe\r"},
    {"App/Kivelstone/Map.DB", "k", "0x0862575D\\SD_CARD\\SYSTEM\\App\\Kivelstone\\map.db\r"},
    {"App/Kivelstone/a.bin", "hello", "0x3610A686\\SD_CARD\\SYSTEM\\App\\Kivelstone\\a.bin\r"},
    // Neither another sub-folder nor a deeper level is listed.
    {"App/Other/other.txt", "o", ""},
    {"App/Kivelstone/Deep/deep.txt", "d", ""},
};

// Five fields parted by '|'. The first two are the product VD4 and version 2, which the version
// tests below compare with the installed file.
const char kVersion[] = "VD4|2|B1|O1|A1";

// A package with all three parts and a version manifest.
void FillPackage(PackFolder& package) {
  // Makes no CRC manifests: a test runs Manifests() itself, before or after its own changes, and
  // that order decides whether a change is a difference.
  for (const auto* files : {&kBootFiles, &kOsFiles, &kAppFiles}) {
    for (const PackageFile& file : *files) package.Write(file.relative, file.content);
  }
  package.Write("version_VD4.ini", kVersion);
}

// The application manifest the unit makes: the files of App in listing
// order, then those of App/Kivelstone.
std::string ExpectedAppManifest(const PackFolder& package) {
  std::string text;
  // The order of the two folders is part of the format: the files of App come first, whatever
  // their names, then those of App/Kivelstone.
  for (const std::string folder : {"App", "App/Kivelstone"}) {
    // The folder is read again at the time of the call, so the expected text has the order this
    // file system gives. It must be called with the same files in place as when the manifest was
    // made.
    for (const std::string& name : ListedFiles(package.Path(folder))) {
      const auto file = std::find_if(kAppFiles.begin(), kAppFiles.end(), [&](const auto& f) {
        return f.relative == folder + "/" + name;
      });
      EXPECT_NE(file, kAppFiles.end()) << name;
      // The check above does not stop the function, so this test keeps it from reading past the
      // table when a file is not in it.
      if (file != kAppFiles.end()) text += file->line;
    }
  }
  return text;
}

// The manifest's lines, each with its CR.
std::vector<std::string> SplitAtCr(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    // Without a further CR the rest of the text becomes the last line: "a\rb" gives "a\r" and then
    // "b". Empty text never enters the loop, so size() - 1 does not wrap around.
    const size_t end = std::min(text.find('\r', start), text.size() - 1);
    lines.push_back(text.substr(start, end + 1 - start));
    start = end + 1;
  }
  return lines;
}

// Undoes SplitAtCr: since the lines keep their CR, joining them in the same order gives back the
// same bytes.
std::string Join(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line;
  return text;
}

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  // The search goes on after the inserted text, not inside it. Replacing "\r" with "\r\n" would
  // otherwise find the new CR again and never end. `from` must not be empty.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// ---------------------------------------------------------------------------
// manifests

TEST(PackManifests, WritesEveryManifestByteForByteAsTheUnit) {
  PackFolder package;
  FillPackage(package);
  const PackRun run = package.Manifests();
  ASSERT_EQ(run.exit_code, 0) << run.Describe();

  EXPECT_EQ(package.Read("crcNOR.ini"), kBootFiles[0].line);
  EXPECT_EQ(package.Read("crcOS.ini"), kOsFiles[0].line);
  const std::string app = package.Read("crcApp.ini");
  // The whole text is compared, so a line out of order, a wrong letter case or a byte too many
  // fails. The five lines are three files of App and two of App/Kivelstone.
  EXPECT_EQ(app, ExpectedAppManifest(package));
  EXPECT_EQ(SplitAtCr(app).size(), 5u);
  // Lines end with CR alone, so a line feed anywhere would mean line ends the unit does not write.
  EXPECT_FALSE(Contains(app, "\n"));
  EXPECT_FALSE(Contains(app, "other.txt"));
  EXPECT_FALSE(Contains(app, "deep.txt"));

  // The count follows the word: "1 line" but "5 lines".
  for (const char* name : {"crcNOR.ini (1 line)", "crcOS.ini (1 line)", "crcApp.ini (5 lines)"}) {
    EXPECT_TRUE(Contains(run.out, "wrote " + package.Path(name))) << name << "\n" << run.Describe();
  }
  // The files under App/Other are left out of the manifest without failing the run, so the report
  // has to name the folder.
  EXPECT_TRUE(Contains(run.out, package.Path("App/Other") + " is in no CRC manifest"))
      << run.Describe();
}

TEST(PackManifests, WritesOnlyThePartsThePackageHoldsAndKeepsEverythingElse) {
  // These two ignore the package, since a manifest of one image has a fixed line. They take it to
  // fit the same function type as ExpectedAppManifest, which needs it.
  const auto os = [](const PackFolder&) { return kOsFiles[0].line; };
  const auto boot = [](const PackFolder&) { return kBootFiles[0].line; };
  struct Case {
    const char* name;
    std::vector<PackageFile> files;  // besides the untouched files below
    std::string written;             // the host name of the one manifest written
    // A function and not a text, because the order of the application lines is known only once the
    // files are on the disk.
    std::function<std::string(const PackFolder&)> expected;
    // Names that must not exist after the run. In the upper-case case crcOS.ini is among them,
    // which shows that CRCOS.INI was rewritten and no second file made beside it.
    std::vector<std::string> not_written;
  };
  // In the last case the image is NK.BIN, yet the expected line is the one for nk.bin: the line
  // carries the unit's own spelling, not that of the host file.
  const std::vector<Case> cases = {
      {"OS image only", kOsFiles, "crcOS.ini", os, {"crcNOR.ini", "crcApp.ini"}},
      {"boot loader only", kBootFiles, "crcNOR.ini", boot, {"crcOS.ini", "crcApp.ini"}},
      {"applications only",
       kAppFiles,
       "crcApp.ini",
       ExpectedAppManifest,
       {"crcNOR.ini", "crcOS.ini"}},
      // The image found and named as the unit does; the existing manifest
      // found ignoring case and rewritten in place.
      {"upper-case names",
       {{"NK.BIN", "", ""}, {"CRCOS.INI", "old", ""}},
       "CRCOS.INI",
       os,
       {"crcNOR.ini", "crcApp.ini", "crcOS.ini"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PackFolder package;
    for (const PackageFile& file : c.files) package.Write(file.relative, file.content);
    package.Write("notes.txt", "keep me");
    package.Write("체크하지마", "");

    const PackRun run = package.Manifests();
    ASSERT_EQ(run.exit_code, 0) << run.Describe();
    // The files are still as the run saw them, so the listing gives the order in which the
    // manifest was made.
    EXPECT_EQ(package.Read(c.written), c.expected(package));
    EXPECT_TRUE(Contains(run.out, "wrote " + package.Path(c.written))) << run.Describe();
    for (const std::string& name : c.not_written) {
      EXPECT_FALSE(package.Exists(name)) << name;
    }
    // Files that belong to no part, the marker among them, must come through the run with name and
    // content unchanged.
    EXPECT_EQ(package.Read("notes.txt"), "keep me");
    EXPECT_TRUE(package.Exists("체크하지마"));
  }
}

TEST(PackManifests, LeavesAManifestOfAMissingPartAsItIs) {
  PackFolder package;
  package.Write("nk.bin", "");
  package.Write("crcNOR.ini", "stale");
  // With nk.bin present this is a package, so the run succeeds. The absent boot loader makes it
  // pass over crcNOR.ini, and the stale text must survive and be mentioned.
  const PackRun run = package.Manifests();
  ASSERT_EQ(run.exit_code, 0) << run.Describe();
  EXPECT_EQ(package.Read("crcNOR.ini"), "stale");
  EXPECT_TRUE(Contains(run.out, "not written: crcNOR.ini (the package has no Ostrane_Boot.bin)"))
      << run.Describe();
  EXPECT_TRUE(Contains(run.out, "stays as it is")) << run.Describe();
}

// ---------------------------------------------------------------------------
// verify: the CRC check

TEST(PackVerify, PassesRightAfterManifests) {
  PackFolder package;
  FillPackage(package);
  // Nothing is changed between the two commands, so this is the base for the next test: what fails
  // there comes from its one change.
  ASSERT_EQ(package.Manifests().exit_code, 0);
  const PackRun run = package.Verify();
  EXPECT_EQ(run.exit_code, 0) << run.Describe();
  EXPECT_TRUE(Contains(run.out, "crcNOR.ini: matches (1 line)")) << run.Describe();
  EXPECT_TRUE(Contains(run.out, "crcOS.ini: matches (1 line)")) << run.Describe();
  EXPECT_TRUE(Contains(run.out, "crcApp.ini: matches (5 lines)")) << run.Describe();
  EXPECT_TRUE(Contains(run.out, "CRC check: passes")) << run.Describe();
}

TEST(PackVerify, NamesEachDifferenceAndFailsAsTheUnit) {
  struct Case {
    const char* name;
    std::function<void(PackFolder&)> change;
    bool passes;
    std::vector<std::string> words;  // in the standard output
  };
  // Builds a change that reads a manifest, passes its text through `how` and writes it back,
  // leaving the files themselves alone. The captures are copies, because the returned function
  // runs long after this call has ended.
  const auto edit = [](const char* manifest, std::function<std::string(std::string)> how) {
    return [=](PackFolder& p) { p.Write(manifest, how(p.Read(manifest))); };
  };
  // The comparison is by exact bytes, so another order, CR LF or lower-case hex fails even though
  // the CRC values are right, and the report must tell these apart from a changed file. The last
  // two cases pass: one file is covered by no manifest, and a manifest without its part is not
  // needed.
  const std::vector<Case> cases = {
      {"a changed file",
       [](PackFolder& p) { p.Write("App/README.TXT", "hello!"); },
       false,
       {"crcApp.ini: differs", "changed: \\SD_CARD\\SYSTEM\\App\\readme.txt"}},
      {"a changed image",
       [](PackFolder& p) { p.Write("nk.bin", "now with content"); },
       false,
       {"crcOS.ini: differs", "changed: \\SD_CARD\\SYSTEM\\nk.bin"}},
      {"lines in another order",
       edit("crcApp.ini",
            [](std::string text) {
              // The lines keep their CR, so the reversed text has the same lines and the same
              // length, and the order is the one thing that differs.
              std::vector<std::string> lines = SplitAtCr(text);
              std::reverse(lines.begin(), lines.end());
              return Join(lines);
            }),
       false,
       {"crcApp.ini: differs", "other order"}},
      {"CR LF line ends",
       edit("crcOS.ini", [](std::string text) { return Replace(text, "\r", "\r\n"); }),
       false,
       {"crcOS.ini: differs", "line ends"}},
      {"lower-case hex",
       edit("crcNOR.ini", [](std::string text) { return Replace(text, "CBF", "cbf"); }),
       false,
       {"crcNOR.ini: differs", "hex case"}},
      {"a line removed",
       edit("crcApp.ini",
            [](std::string text) {
              // The CR goes with the line; left behind, it would stand as an empty line and be a
              // second difference.
              return Replace(text, "0x0862575D\\SD_CARD\\SYSTEM\\App\\Kivelstone\\map.db\r", "");
            }),
       false,
       {"crcApp.ini: differs",
        "in the package but not in crcApp.ini: \\SD_CARD\\SYSTEM\\App\\Kivelstone\\map.db"}},
      {"a line too many",
       edit("crcApp.ini",
            [](std::string text) { return text + "0x12345678\\SD_CARD\\SYSTEM\\App\\gone.txt\r"; }),
       false,
       {"crcApp.ini: differs",
        "in crcApp.ini but not in the package: \\SD_CARD\\SYSTEM\\App\\gone.txt"}},
      {"a missing manifest",
       [](PackFolder& p) { p.Remove("crcNOR.ini"); },
       false,
       {"crcNOR.ini: missing from the package"}},
      {"an empty manifest",
       [](PackFolder& p) { p.Write("crcApp.ini", ""); },
       false,
       {"crcApp.ini: differs", "missing or empty"}},
      {"a changed file in a folder no manifest covers",
       [](PackFolder& p) { p.Write("App/Other/other.txt", "changed"); },
       true,
       {"crcApp.ini: matches"}},
      {"an extra boot-loader manifest in a package without a boot loader",
       [](PackFolder& p) { p.Remove("Ostrane_Boot.bin"); },
       true,
       {"crcNOR.ini: not needed"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PackFolder package;
    FillPackage(package);
    ASSERT_EQ(package.Manifests().exit_code, 0);
    // The change has to follow the making of the manifests, or they would simply describe the
    // changed package and match.
    c.change(package);
    const PackRun run = package.Verify();
    EXPECT_EQ(run.exit_code, c.passes ? 0 : 1) << run.Describe();
    EXPECT_TRUE(Contains(run.out, c.passes ? "CRC check: passes" : "CRC check: fails"))
        << run.Describe();
    // The Korean message is expected with each failing case, whatever the kind of difference.
    if (!c.passes) {
      EXPECT_TRUE(Contains(run.out, "파일을 다시 받으십시오.")) << run.Describe();
    }
    for (const std::string& word : c.words) {
      EXPECT_TRUE(Contains(run.out, word)) << word << "\n" << run.Describe();
    }
  }
}

TEST(PackVerify, ComparesTheWholeManifests) {
  PackFolder package;
  // The files all hold the same byte, so their lines share one CRC. The last line can then be
  // changed below without knowing which file the folder lists last.
  for (int i = 0; i < 150; ++i) package.Write("App/file" + std::to_string(i) + ".bin", "x");
  package.Write("version_VD4.ini", kVersion);
  ASSERT_EQ(package.Manifests().exit_code, 0);

  // A difference in the last line, well beyond the first few kilobytes.
  std::vector<std::string> lines = SplitAtCr(package.Read("crcApp.ini"));
  // Checks that the premise holds. A line has 39 characters plus the digits of its number, so the
  // 150 lines come to 10 x 40 + 90 x 41 + 50 x 42 = 6190 bytes, and the last one starts beyond
  // 6100.
  ASSERT_GT(Join(lines).size() - lines.back().size(), 5000u);
  lines.back() = Replace(lines.back(), "0x8CDC1683", "0x00000000");
  package.Write("crcApp.ini", Join(lines));
  const PackRun run = package.Verify();
  EXPECT_EQ(run.exit_code, 1) << run.Describe();
  EXPECT_TRUE(Contains(run.out, "crcApp.ini: differs")) << run.Describe();
  // The expected words stop before the number, since the last line depends on the listing order.
  EXPECT_TRUE(Contains(run.out, "changed: \\SD_CARD\\SYSTEM\\App\\file")) << run.Describe();
}

TEST(PackVerify, TheNoCheckMarkerSwitchesTheCheckOff) {
  PackFolder package;
  FillPackage(package);
  package.Write("체크하지마", "");
  // No manifest was ever made, so the check would fail without the marker. The report still names
  // the missing manifests but calls the check off, and the status is 0.
  const PackRun run = package.Verify();  // no manifests at all
  EXPECT_EQ(run.exit_code, 0) << run.Describe();
  EXPECT_TRUE(Contains(run.out, "the marker 체크하지마 is in the package")) << run.Describe();
  EXPECT_TRUE(Contains(run.out, "crcApp.ini: missing from the package")) << run.Describe();
  EXPECT_TRUE(Contains(run.out, "CRC check: off")) << run.Describe();
  // Verify reports the missing manifest and must not make it.
  EXPECT_FALSE(package.Exists("crcApp.ini"));
}

// ---------------------------------------------------------------------------
// verify: the report of each file, its counts, its verdict and its JSON form

// A strict reader of one JSON value: true when `text` is exactly one value
// (white space around it aside).
std::string JsonText(const std::string& utf8) {
  // Gives the text as a JSON string with its quotes and escapes, made by the platform's own
  // function, so the expected parts below need not spell out how a backslash or an é is written.
  std::string out;
  platform::AppendJsonString(out, utf8);
  return out;
}

TEST(PackVerify, ReportsEachFileWithCountsAndTheVerdictAlsoInJson) {
  const std::string app = "\\SD_CARD\\SYSTEM\\App\\";
  using Counts = std::array<int, 4>;  // not listed, not in the package, changed, names
  // Builds the expected counts line, in the order of Counts. For {1, 0, 0, 0} it starts
  // "differences: 1 file in the package but not in its manifest, 0 files in a manifest but not in
  // the package". The last two counts are fixed at 0, as no case here breaks a whole manifest or
  // has a signature.
  const auto counts_line = [](const Counts& c) {
    const auto n = [](int count, const char* one, const char* many) {
      // One alone takes the singular; zero is written with the plural, as in "0 changed files".
      return std::to_string(count) + " " + (count == 1 ? one : many);
    };
    return "differences: " +
           n(c[0], "file in the package but not in its manifest",
             "files in the package but not in their manifest") +
           ", " +
           n(c[1], "file in a manifest but not in the package",
             "files in a manifest but not in the package") +
           ", " + n(c[2], "changed file", "changed files") + ", " +
           n(c[3], "name the unit's code page cannot hold",
             "names the unit's code page cannot hold") +
           ", 0 faults of a whole manifest, 0 signature problems";
  };
  const auto counts_json = [](const Counts& c) {
    // The same four numbers in the same order, under the names the JSON report gives them. The
    // names of the first three are also the "kind" values of the differences.
    return "\"counts\":{\"not-in-manifest\":" + std::to_string(c[0]) +
           ",\"not-in-package\":" + std::to_string(c[1]) + ",\"changed\":" + std::to_string(c[2]) +
           ",\"unrepresentable-name\":" + std::to_string(c[3]) +
           ",\"manifest-fault\":0,\"signature-problem\":0}";
  };
  // The verdict's lines; a refusal ends with what to do next.
  const std::string refuse =
      "the unit would refuse the package\nnext: if the files named above are as they should be, "
      "make the package again (refirm-pack make DIR, with --key PRIVATE.pem when it is signed); "
      "if not, copy the package onto the card again";
  const std::string cannot_install =
      "the unit would take the package but could not install it: the read-back of the "
      "installed files fails on a name its code page cannot hold, at every start\nnext: rename "
      "the files named above so that no two names differ only in characters the code page "
      "lacks, then run refirm-pack make DIR";
  // Turns the verdict into further items of the "lines" array, a comma before each: "A\nB" becomes
  // ,"A","B". The comma can lead because the counts line is already the first item.
  const auto json_lines = [](const std::string& lines) {
    std::string out;
    std::istringstream in(lines);
    // Appended piece by piece: GCC's optimiser takes `"," + text` for an
    // overlapping copy.
    for (std::string line; std::getline(in, line);) out.append(",").append(JsonText(line));
    return out;
  };
  // The two names differ in one letter, and CP949 has neither é nor è, so both are listed as
  // caf?.txt. That is what makes them clash.
  const std::string cafe_e = app + "café.txt", cafe_grave = app + "cafè.txt";
  const std::string clash_tail =
      ", which holds other bytes: the unit's read-back of the installed files fails on them at "
      "every start)";

  struct Case {
    const char* name;
    // What `before` writes is listed in the manifests and gives no CRC difference; what `after`
    // does is what verify has to find.
    std::function<void(PackFolder&)> before;  // before the manifests are made
    std::function<void(PackFolder&)> after;
    // Lines of the text report, each entry's lines consecutive.
    std::vector<std::string> blocks;
    Counts counts;
    std::string verdict, verdict_name;
    int exit_code;
    std::vector<std::string> json;  // exact parts of the JSON document
  };
  const auto nothing = [](PackFolder&) {};
  // A changed or added file is named in JSON as the host spells it (App/README.TXT). A removed one
  // exists in the manifest alone, so its name comes in lower case (App/main.exe). The CRC of the
  // side that lacks the file is null.
  const std::vector<Case> cases = {
      {"a file added",
       nothing,
       [](PackFolder& p) { p.Write("App/new.txt", "x"); },
       {"crcApp.ini: differs\n  in the package but not in crcApp.ini: " + app +
        "new.txt (the file is 0x8CDC1683)"},
       Counts{1, 0, 0, 0},
       refuse,
       "refuses",
       1,
       {std::string("{\"kind\":\"not-in-manifest\",\"file\":\"App/new.txt\"") +
        ",\"package_crc\":null,\"unit_crc\":\"0x8CDC1683\",\"text\":" +
        JsonText("in the package but not in crcApp.ini: " + app +
                 "new.txt (the file is 0x8CDC1683)") +
        "}"}},
      {"a file removed",
       nothing,
       [](PackFolder& p) { p.Remove("App/Main.exe"); },
       {"crcApp.ini: differs\n  in crcApp.ini but not in the package: " + app +
        "main.exe (crcApp.ini says 0xCBF43926)"},
       Counts{0, 1, 0, 0},
       refuse,
       "refuses",
       1,
       {std::string("{\"kind\":\"not-in-package\",\"file\":\"App/main.exe\"") +
        ",\"package_crc\":\"0xCBF43926\",\"unit_crc\":null,"}},
      {"a file changed",
       nothing,
       [](PackFolder& p) { p.Write("App/README.TXT", "123456789"); },
       {"crcApp.ini: differs\n  changed: " + app +
        "readme.txt (crcApp.ini says 0x3610A686, the file is 0xCBF43926)"},
       Counts{0, 0, 1, 0},
       refuse,
       "refuses",
       1,
       {std::string("{\"kind\":\"changed\",\"file\":\"App/README.TXT\"") +
        ",\"package_crc\":\"0x3610A686\",\"unit_crc\":\"0xCBF43926\","}},
      {"an image changed",
       nothing,
       [](PackFolder& p) { p.Write("Ostrane_Boot.bin", "hello"); },
       {"crcNOR.ini: differs\n  changed: \\SD_CARD\\SYSTEM\\Ostrane_Boot.bin (crcNOR.ini says "
        "0xCBF43926, the file is 0x3610A686)\ncrcOS.ini: matches (1 line)"},
       Counts{0, 0, 1, 0},
       refuse,
       "refuses",
       1,
       {"{\"part\":\"boot-loader\",\"manifest\":\"crcNOR.ini\",\"result\":\"differs\","
        "\"text\":\"crcNOR.ini: differs\",\"differences\":[{\"kind\":\"changed\",\"file\":"
        "\"Ostrane_Boot.bin\",\"package_crc\":\"0xCBF43926\",\"unit_crc\":\"0x3610A686\""}},
      // The unit checksums and installs the file by its own name; only its
      // line carries '?'.
      {"a name the code page cannot hold",
       [](PackFolder& p) { p.Write("App/café.txt", "x"); },
       nothing,
       {"crcApp.ini: matches (6 lines)\n  a name the unit's code page cannot hold: " + cafe_e +
        " (crcApp.ini lists it as " + app + "caf?.txt; the unit installs it under its own name)"},
       Counts{0, 0, 0, 1},
       "the unit would take the package",
       "takes",
       0,
       {"{\"kind\":\"unrepresentable-name\",\"file\":" + JsonText("App/café.txt") +
        ",\"package_crc\":null,\"unit_crc\":null,\"listed\":" + JsonText(app + "caf?.txt") +
        ",\"clash\":null,"}},
      // Two such names on one line with other bytes: the read-back finds one
      // installed file for both lines.
      {"two names the code page cannot hold on one line",
       [](PackFolder& p) {
         // The contents must differ: the clash reported is that the other name on the same line
         // holds other bytes.
         p.Write("App/café.txt", "x");
         p.Write("App/cafè.txt", "hello");
       },
       nothing,
       {"  a name the unit's code page cannot hold: " + cafe_e + " (crcApp.ini lists it as " + app +
            "caf?.txt, as it does " + cafe_grave + clash_tail,
        "  a name the unit's code page cannot hold: " + cafe_grave + " (crcApp.ini lists it as " +
            app + "caf?.txt, as it does " + cafe_e + clash_tail},
       Counts{0, 0, 0, 2},
       cannot_install,
       "cannot-install",
       1,
       {"\"clash\":" + JsonText("App/cafè.txt"), "\"clash\":" + JsonText("App/café.txt")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PackFolder package;
    FillPackage(package);
    c.before(package);
    ASSERT_EQ(package.Manifests().exit_code, 0);
    c.after(package);

    const PackRun text = package.Verify();
    EXPECT_EQ(text.exit_code, c.exit_code) << text.Describe();
    for (const std::string& block : c.blocks) {
      // The line feeds on both sides make the block match whole lines, so a longer line that
      // merely contains it does not count.
      EXPECT_TRUE(Contains(text.out, "\n" + block + "\n")) << block << "\n" << text.Describe();
    }
    const std::string counts = counts_line(c.counts);
    // The counts and the verdict close the report, with nothing after them and nothing between.
    EXPECT_TRUE(text.out.ends_with("\n" + counts + "\n" + c.verdict + "\n")) << text.Describe();

    const PackRun json = package.Run({"verify", package.dir(), "--json"});
    EXPECT_EQ(json.exit_code, c.exit_code) << json.Describe();
    EXPECT_TRUE(testing_support::JsonValue::Parse(json.out).has_value()) << json.Describe();
    // The document is one line: the single line feed is the one at its end.
    EXPECT_EQ(std::count(json.out.begin(), json.out.end(), '\n'), 1) << json.Describe();
    // The start and the end are compared as text, which also fixes the order of the members;
    // parsing alone would not show it.
    EXPECT_TRUE(json.out.starts_with(
        "{\"schema\":1,\"command\":\"verify\",\"package\":" + JsonText(package.dir()) + ","))
        << json.Describe();
    EXPECT_TRUE(json.out.ends_with(",\"verdict\":\"" + c.verdict_name + "\",\"lines\":[" +
                                   JsonText(counts) + json_lines(c.verdict) +
                                   "],\"exit_status\":" + std::to_string(c.exit_code) + "}\n"))
        << json.Describe();
    EXPECT_TRUE(Contains(json.out, counts_json(c.counts))) << json.Describe();
    for (const std::string& part : c.json) {
      EXPECT_TRUE(Contains(json.out, part)) << part << "\n" << json.Describe();
    }
    // Every line of the text report's differences is in the document too.
    for (const std::string& block : c.blocks) {
      std::istringstream lines(block);
      for (std::string line; std::getline(lines, line);) {
        // Lines indented by two spaces are the differences. The others in a block are the result
        // lines of the manifests, which are no entries of their own in the document.
        if (!line.starts_with("  ")) continue;
        // The indentation belongs to the text report alone, so it is cut off before the line is
        // looked up as an entry's "text".
        EXPECT_TRUE(Contains(json.out, "\"text\":" + JsonText(line.substr(2)))) << line << "\n"
                                                                                << json.Describe();
      }
    }
  }
}

// ---------------------------------------------------------------------------
// verify: the version manifests

TEST(PackVerify, RefusesAPackageWithoutAUsableVersionManifest) {
  // The empty text stands for no version manifest at all. The second has an empty fourth field and
  // the third has four fields where five are needed.
  for (const char* text : {"", "VD4|2|B1||A1", "VD4|2|B1|O1"}) {
    SCOPED_TRACE(text);
    PackFolder package;
    FillPackage(package);
    ASSERT_EQ(package.Manifests().exit_code, 0);
    if (*text == '\0') {
      package.Remove("version_VD4.ini");
    } else {
      package.Write("version_VD4.ini", text);
    }
    // The installed file does not exist either, which by itself lets a package through, as the
    // next test shows. The refusal must therefore come from the package's own manifest.
    const PackRun run = package.Run({"verify", package.dir(), "--installed", "/nonexistent"});
    EXPECT_EQ(run.exit_code, 1) << run.Describe();
    EXPECT_TRUE(Contains(run.out, "업그레이드 버전정보가 없습니다.")) << run.Describe();
    // The CRC check passes, so the missing version is the sole reason for the status 1.
    EXPECT_TRUE(Contains(run.out, "CRC check: passes")) << run.Describe();
  }
}

TEST(PackVerify, TakesTheUnitsVersionDecision) {
  struct Case {
    const char* name;
    const char* installed;  // nullptr: no installed file
    bool forced;
    int exit_code;
    std::vector<std::string> words;
  };
  // The package is version 2 of VD4, so an installed 1 makes it newer and an installed 3 older.
  // Same and older bring up the unit's message but still give 0; another product gives 1. The
  // marker lets the older version and the other product through without asking, while the same
  // version still brings its message.
  const std::vector<Case> cases = {
      {"newer", "VD4|1|B0|O0|A0", false, 0, {"newer package", "goes on without asking"}},
      {"same", "VD4|2|B0|O0|A0", false, 0, {"same version", "펌웨어가 동일 버전입니다."}},
      {"older", "VD4|3|B0|O0|A0", false, 0, {"older package", "펌웨어가 이전 버전입니다."}},
      {"another product",
       "VD5|1|B0|O0|A0",
       false,
       1,
       {"another product", "제품에 해당하는 펌웨어가 아닙니다", "would refuse"}},
      {"no installed manifest",
       nullptr,
       false,
       0,
       {"no installed version", "goes on without asking"}},
      {"suffixes removed", "VD4_TPEG_RAT|1|B0|O0|A0", false, 0, {"newer package"}},
      {"forced older",
       "VD4|3|B0|O0|A0",
       true,
       0,
       {"older package", "the marker 업그레이드", "goes on without asking"}},
      {"forced another product",
       "VD5|1|B0|O0|A0",
       true,
       0,
       {"another product", "the marker 업그레이드", "goes on without asking"}},
      {"forced same",
       "VD4|2|B0|O0|A0",
       true,
       0,
       {"the marker 업그레이드", "펌웨어가 동일 버전입니다."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PackFolder package;
    FillPackage(package);
    ASSERT_EQ(package.Manifests().exit_code, 0);
    // The marker is added after the manifests were made and is in none of them, so it does not
    // disturb the CRC check.
    if (c.forced) package.Write("업그레이드", "");
    const std::string installed = package.base() + "/installed_version_VD4.ini";
    // For a null the file is not written, and --installed then names a file that does not exist,
    // which is how a unit without a version is given.
    if (c.installed != nullptr) WriteHostFile(installed, c.installed);
    const PackRun run = package.Run({"verify", package.dir(), "--installed", installed});
    EXPECT_EQ(run.exit_code, c.exit_code) << run.Describe();
    for (const std::string& word : c.words) {
      EXPECT_TRUE(Contains(run.out, word)) << word << "\n" << run.Describe();
    }
    EXPECT_TRUE(Contains(run.out, "version_VD4.ini: product VD4, version 2")) << run.Describe();
  }
}

// ---------------------------------------------------------------------------
// the program

// The built program runs each command as it runs in process: the same
// report, messages and exit status, a refusal included.
TEST(PackProgram, RunsEachCommandAsTheTestsDo) {
  PackFolder package;
  for (const PackageFile& file : kAppFiles) package.Write(file.relative, file.content);
  package.Write("version_VD4.ini", kVersion);
  PackFolder empty;
  // The runs share one folder and their order matters: `manifests` comes first, so that the verify
  // runs after it find what it wrote. The last one is a refusal, on the empty folder.
  const std::vector<std::vector<std::string>> runs = {
      {"manifests", package.dir()},
      {"verify", package.dir()},
      {"verify", package.dir(), "--json", "--installed", package.base() + "/none"},
      {"show", package.dir(), "--capacity", "1048576"},
      {"make", package.dir(), "--json"},
      {"verify", empty.dir()},
  };
  for (const std::vector<std::string>& args : runs) {
    // The third argument is added where there is one, to tell the two verify runs on the full
    // package apart.
    SCOPED_TRACE(args[0] + (args.size() > 2 ? " " + args[2] : ""));
    // Both runs work on the same folder one after the other, so a command that writes must give
    // the same report when it is repeated on its own result.
    const PackRun program = package.RunProgram(args);
    const PackRun here = package.Run(args);
    EXPECT_EQ(program.exit_code, here.exit_code) << program.Describe();
    EXPECT_EQ(program.out, here.out);
    EXPECT_EQ(program.err, here.err);
  }
}

// ---------------------------------------------------------------------------
// errors

TEST(PackErrors, ExitsWithAClearMessage) {
  PackFolder package;
  package.Write("nk.bin", "");
  PackFolder empty;
  PackFolder broken;
  // The folder has the name of the OS image, so the package is recognised but its image cannot be
  // read, also when the tests run with full rights.
  fs::create_directories(broken.Path("nk.bin"));  // an image that cannot be read
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string words;  // in the standard error
  };
  // Status 2 is for a command line the program cannot use, and 1 for folders and files that turn
  // out to be missing, of the wrong kind or unreadable. An option before the command is refused by
  // its name and not taken for a command.
  const std::vector<Case> cases = {
      {{}, 2, "no command"},
      {{"pack"}, 2, "unknown command pack"},
      {{"manifests"}, 2, "no package folder"},
      {{"verify"}, 2, "no package folder"},
      {{"manifests", package.dir(), empty.dir()}, 2, "one package folder only"},
      {{"manifests", package.dir(), "--installed", "x"}, 2, "unknown option '--installed'"},
      {{"verify", package.dir(), "--installed"}, 2, "option '--installed' needs a value"},
      {{"verify", package.dir(), "--fast"}, 2, "unknown option '--fast'"},
      {{"verify", package.dir(), "--keys", "a", "--keys", "b"},
       2,
       "'--keys' needs to be given once"},
      {{"--fast", "verify", package.dir()}, 2, "unknown option '--fast'"},
      {{"manifests", package.base() + "/nonexistent"}, 1, "cannot use the folder"},
      {{"verify", package.Path("nk.bin")}, 1, "is not a folder"},
      {{"manifests", empty.dir()}, 1, "is not a package"},
      {{"verify", empty.dir()}, 1, "is not a package"},
      {{"manifests", broken.dir()}, 1, "cannot read " + broken.Path("nk.bin")},
      {{"verify", broken.dir()}, 1, "cannot read " + broken.Path("nk.bin")},
      {{"verify", package.dir(), "--installed", empty.dir()}, 1, "cannot read " + empty.dir()},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const std::string& arg : c.args) line += " " + arg;
    SCOPED_TRACE(line);
    // The built program is used for the whole table, since the command line is its own part of the
    // work.
    const PackRun run = package.RunProgram(c.args);
    EXPECT_EQ(run.exit_code, c.exit_code) << run.Describe();
    EXPECT_TRUE(Contains(run.err, c.words)) << c.words << "\n" << run.Describe();
    // The pointer to the help is expected for a wrong command line, where it can be of use.
    if (c.exit_code == 2) {
      EXPECT_TRUE(Contains(run.err, "Try 'refirm-pack --help'")) << run.Describe();
    }
  }
  // The broken package must not be left with a partly made manifest. The good one was named in
  // several refused `manifests` commands, and no crcOS.ini in it shows that the arguments are
  // checked before anything is written.
  EXPECT_FALSE(broken.Exists("crcOS.ini"));
  EXPECT_FALSE(package.Exists("crcOS.ini"));
}

}  // namespace
