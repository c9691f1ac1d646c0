// The CRC gate. Its verdicts are called directly: the manifests the unit
// makes, byte for byte, and every way the comparison with the package's can
// fail, on the memory file system (on the host's where links, other entries
// and the host's listing order matter) and with faults injected where a real
// disk would not fail on cue. Then what the dialog adds around it: the marker
// that switches the gate off, the message when the unit's application
// manifest cannot be made, the diagnostic print and the progress.

#include "integrity/crc_gate.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "app/paths.h"
#include "app/refirm_dlg.h"
#include "integrity/crc32.h"
#include "integrity/crc_manifest.h"
#include "platform/error.h"
#include "platform/file_system.h"
#include "platform/text.h"
#include "platform/unit_root.h"
#include "tests/support/dialog_rig.h"
#include "tests/support/faulty_file_system.h"
#include "tests/support/memory_file_system.h"
#include "tests/support/pattern_bytes.h"
#include "tests/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using integrity::GateResult;
using integrity::ManifestRead;
using integrity::ManifestVerdict;
using platform::Error;
using testing_support::DialogRig;
using testing_support::FaultyFileSystem;
using testing_support::MemoryFileSystem;
using Op = FaultyFileSystem::Op;

// Exercises a gate of two steps: WriteUnitManifests checksums the parts present on the card into
// manifests in \Temp, and CompareUnitManifests then sets these against the package's and reports
// the first part that fails. Many tests build a package, derive matching manifests from it, see it
// pass, then change one thing and check part, verdict and texts. Fault tests find the call to
// break with a counting run of the same gate, so both runs must make the same calls up to the
// fault. The dialog tests run CRCCheck in a DialogRig and read its recorded events.
const integrity::GatePaths& kPaths = paths::kGatePaths;
const std::array<integrity::GatePart, 3> kParts = integrity::GateParts(kPaths);
// Indexes into `kParts`, also compared with `failed_part`. They rely on the order GateParts
// returns: boot image, OS image, applications.
constexpr size_t kNor = 0, kOs = 1, kApp = 2;

// Wide forms serve as file-system paths, the narrow ones below as the text expected in manifest
// lines.
constexpr char16_t kAppDir[] = u"\\SD_CARD\\SYSTEM\\App\\";
constexpr char16_t kKivelstoneDir[] = u"\\SD_CARD\\SYSTEM\\App\\Kivelstone\\";
constexpr char kAppPrefix[] = "\\SD_CARD\\SYSTEM\\App\\";
constexpr char kKivelstonePrefix[] = "\\SD_CARD\\SYSTEM\\App\\Kivelstone\\";
constexpr char kManifestFailed[] = "CRC 파일 생성을 실패하였습니다.";

// A Korean name whose last syllable has an ASCII capital as its second CP949
// byte (갂 is 0x81 0x41): the byte-by-byte lowering turns it into 0x81 0x61.
constexpr char kKoreanName[] = "한글갂.DAT";
// The same name for the file-system calls, which take UTF-16.
constexpr char16_t kKoreanName16[] = u"한글갂.DAT";
// The first four bytes lie outside 0x41 to 0x5A, so lowering leaves them alone. The `\x61` escape
// ends at the dot; a hex digit there would be taken into it.
constexpr char kKoreanAnsiLower[] = "\xC7\xD1\xB1\xDB\x81\x61.dat";

// `name` may hold a backslash to reach a sub-folder, as in `Other\skipped.dat`.
std::u16string InApp(std::u16string_view name) {
  return kAppDir + std::u16string(name);
}
std::u16string InKivelstone(std::u16string_view name) {
  return kKivelstoneDir + std::u16string(name);
}

// CRC-32/ISO-HDLC, bit by bit.
uint32_t BitwiseCrc32(const std::string& bytes) {
  // Kept apart from the product's Crc32 so that the host test does not check that function against
  // itself. With no input the result is ~0xFFFFFFFF, which is why empty files are listed as
  // 0x00000000.
  uint32_t crc = 0xFFFFFFFFu;
  // Unsigned, because a negative char such as 0x81 would be sign-extended and disturb the upper 24
  // bits.
  for (unsigned char b : bytes) {
    crc ^= b;
    // `0u - (crc & 1u)` is all ones when the low bit is set and zero otherwise, so the polynomial
    // is applied without a branch.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// Ten characters of checksum ("0x" and eight upper-case digits), the path with no space between,
// and a lone CR. `hex` needs 11 bytes with its terminator.
std::string Line(uint32_t crc, const std::string& ansi_path) {
  char hex[16];
  snprintf(hex, sizeof hex, "0x%08X", crc);
  return hex + ansi_path + "\r";
}

// Keeps the CR with its line, so joining the pieces gives the text back: "a\rb" becomes "a\r" and
// "b". An empty text gives no lines.
std::vector<std::string> SplitAfterCr(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\r', start);
    // npos must be handled before adding 1: npos + 1 wraps to 0, which would send `start` back to
    // the beginning and never end the loop.
    end = end == std::string::npos ? text.size() : end + 1;
    lines.push_back(text.substr(start, end - start));
    start = end;
  }
  return lines;
}

// ---------------------------------------------------------------------------
// On the memory file system

// A content, or "<none>" for a path that holds no file.
std::string Content(MemoryFileSystem& disk, std::u16string_view path) {
  return disk.ReadFile(path).value_or("<none>");
}

// The names in the unit's \Temp, in listing order.
std::vector<std::string> TempNames(platform::FileSystem& files) {
  std::vector<platform::DirEntry> entries;
  // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and cannot be used
  // in a function that returns one.
  EXPECT_EQ(files.List(u"\\Temp", &entries), Error::kOk);
  std::vector<std::string> names;
  names.reserve(entries.size());
  for (const platform::DirEntry& entry : entries) names.push_back(platform::ToUtf8(entry.name));
  return names;
}

// The package's manifests as the unit makes them, for the parts present.
void AddPackageManifests(MemoryFileSystem& disk) {
  for (const integrity::GatePart& part : kParts) {
    if (disk.Exists(part.source)) {
      // UnitManifest returns the text without writing it to \Temp. As it is derived from the files
      // now on the disk, call this after the last file is placed; later changes are what the gate
      // should notice.
      disk.WriteFile(part.package_manifest, integrity::UnitManifest(disk, kPaths, part));
    }
  }
}

// The gate as the unit runs it: its manifests written, then compared.
GateResult RunGate(platform::FileSystem& files, int* lines = nullptr) {
  // Counts the callback, which comes once per file checksummed. A test in which WriteUnitManifests
  // should return false must call the two steps itself, since the expectation below would fail.
  int made = 0;
  EXPECT_TRUE(integrity::WriteUnitManifests(files, kPaths, [&] { ++made; }));
  if (lines != nullptr) *lines = made;
  return integrity::CompareUnitManifests(files, kPaths);
}

std::string Describe(const GateResult& result) {
  // The verdict appears as its enum number; the text serves failure output only.
  return std::string(result.passed ? "passed" : "failed") + ", part " +
         (result.failed_part ? std::to_string(*result.failed_part) : "none") + ", verdict " +
         std::to_string(static_cast<int>(result.verdict));
}

// Which call of its kind the `k`-th call `entry` (as FaultyFileSystem logs
// it, "read \Temp\crcApp.ini") is while the gate runs on `disk`; 0 when
// there is no such call.
int NthCallInGate(MemoryFileSystem& disk, const std::string& entry, int k = 1) {
  // The counting run really works on `disk` and leaves its manifests in \Temp, which a caller may
  // have to delete. The position holds for a second run only while that run makes the same calls.
  FaultyFileSystem counting(disk);
  RunGate(counting);
  // The space is kept as part of the kind, so that one kind cannot match another that merely
  // starts with the same word.
  const std::string kind = entry.substr(0, entry.find(' ') + 1);
  int nth = 0, seen = 0;
  for (const std::string& call : counting.Log()) {
    // Matches at the start of the entry only, so "write " does not count "open-write " calls.
    if (call.rfind(kind, 0) != 0) continue;
    ++nth;
    // `nth` counts calls of the kind, `seen` those on this very path. For the log "read a", "write
    // b", "read c", "read a", asking for the second "read a" gives 3.
    if (call == entry && ++seen == k) return nth;
  }
  return 0;
}

// Both images and three applications, with the package's manifests.
void PutPackage(MemoryFileSystem& disk) {
  disk.WriteFile(paths::kBootImage, "boot image");
  disk.WriteFile(paths::kOsImage, testing_support::PatternBytes(7000));
  disk.WriteFile(InApp(u"Main.exe"), "main");
  disk.WriteFile(InApp(u"Help.txt"), "help");
  disk.WriteFile(InKivelstone(u"Map.dat"), "map");
  // Last, because the manifests are computed from the files written above.
  AddPackageManifests(disk);
}

// `count` applications with long names: a manifest past one 64 KiB read.
void PutManyApplications(MemoryFileSystem& disk, int count) {
  // A line takes 68 bytes: 10 of checksum, 20 of folder, 37 of name and the CR. The 1200 files
  // used by the tests thus give 81,600 bytes, past the 65,536 of one read. Four padded digits keep
  // the lines equally long.
  for (int i = 0; i < count; ++i) {
    char name[64];
    snprintf(name, sizeof name, "file_with_a_fairly_long_name_%04d.dat", i);
    disk.WriteFile(InApp(platform::FromUtf8(name)), "content " + std::to_string(i));
  }
  AddPackageManifests(disk);
}

// gtest builds a new fixture for each test, so every disk starts empty but for \Temp. The aliases
// of this class only give the tests separate suite names.
class CrcGateMemory : public ::testing::Test {
 protected:
  CrcGateMemory() { EXPECT_EQ(disk_.CreateDirectory(u"\\Temp"), Error::kOk); }

  MemoryFileSystem disk_;
};

using CrcGateManifests = CrcGateMemory;

// Fixes the format and the order: files directly in App as the disk lists them, then those
// directly in Kivelstone. Links and files in deeper or other sub-folders get no line.
TEST_F(CrcGateManifests, HoldExactlyTheseBytes) {
  disk_.WriteFile(paths::kBootImage, "123456789");
  disk_.WriteFile(paths::kOsImage, "");
  disk_.WriteFile(InApp(u"README.TXT"), "abc");
  disk_.WriteFile(InApp(kKoreanName16), "a");
  disk_.AddLink(InApp(u"link.txt"));
  disk_.WriteFile(InApp(u"Other\\skipped.dat"), "not listed");
  disk_.WriteFile(InKivelstone(u"Map.DAT"), "123456789");
  disk_.WriteFile(InKivelstone(u"Deep\\deeper.dat"), "not listed either");
  disk_.WriteFile(InKivelstone(u"Sub.Bin"), "The quick brown fox jumps over the lazy dog");
  disk_.WriteFile(InApp(u"Main.exe"), "");  // listed after the sub-folders
  // What an earlier run left is replaced whole.
  disk_.WriteFile(paths::kDeviceCrcApp, std::string(20000, 'z'));
  disk_.WriteFile(paths::kDeviceCrcOs, std::string(20000, 'z'));

  int lines = 0;
  EXPECT_FALSE(RunGate(disk_, &lines).passed);  // the package brings no manifests
  // Two images, three files in App and two in Kivelstone; the link and the two files in deeper
  // folders do not count.
  EXPECT_EQ(lines, 2 + 5);

  // 0xCBF43926 is the standard check value of this CRC for "123456789", so the expected lines do
  // not depend on the code under test.
  const std::string expected[] = {
      "0xCBF43926\\SD_CARD\\SYSTEM\\Ostrane_Boot.bin\r",
      "0x00000000\\SD_CARD\\SYSTEM\\nk.bin\r",
      std::string("0x352441C2\\SD_CARD\\SYSTEM\\App\\readme.txt\r") +
          "0xE8B7BE43\\SD_CARD\\SYSTEM\\App\\" + kKoreanAnsiLower + "\r" +
          "0x00000000\\SD_CARD\\SYSTEM\\App\\main.exe\r" +
          "0xCBF43926\\SD_CARD\\SYSTEM\\App\\Kivelstone\\map.dat\r" +
          "0x414FA339\\SD_CARD\\SYSTEM\\App\\Kivelstone\\sub.bin\r",
  };
  for (size_t i = 0; i < kParts.size(); ++i) {
    SCOPED_TRACE(kParts[i].manifest_name);
    EXPECT_EQ(Content(disk_, kParts[i].unit_manifest), expected[i]);
    // The text returned directly and the file written by the gate must be the same bytes, since
    // the other tests use the former to make the package's manifests.
    EXPECT_EQ(integrity::UnitManifest(disk_, kPaths, kParts[i]), expected[i]);
  }
  std::vector<std::string> temp = TempNames(disk_);
  std::sort(temp.begin(), temp.end());
  // Exactly three names also shows that no working file stays behind in \Temp.
  EXPECT_EQ(temp, (std::vector<std::string>{"crcApp.ini", "crcNOR.ini", "crcOS.ini"}));
}

// The card's names are found whatever their case; the lines carry the fixed
// paths, and only the names listed from the card are lowered.
TEST_F(CrcGateManifests, LinesCarryTheFixedPathsWhateverTheCaseOnTheCard) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::u16string, std::string>> files;
    std::array<std::optional<std::string>, 3> made;  // per part; nothing for an absent one
  };
  const Case cases[] = {
      {"images in another case",
       {{u"\\SD_CARD\\system\\NK.BIN", "abc"}, {u"\\SD_CARD\\system\\ostrane_boot.BIN", "a"}},
       {"0xE8B7BE43\\SD_CARD\\SYSTEM\\Ostrane_Boot.bin\r", "0x352441C2\\SD_CARD\\SYSTEM\\nk.bin\r",
        std::nullopt}},
      {"application folders in another case",
       {{u"\\SD_CARD\\SYSTEM\\app\\Main.EXE", "a"},
        {u"\\SD_CARD\\SYSTEM\\app\\KIVELSTONE\\Map.DAT", "abc"}},
       {std::nullopt, std::nullopt,
        "0xE8B7BE43\\SD_CARD\\SYSTEM\\App\\main.exe\r"
        "0x352441C2\\SD_CARD\\SYSTEM\\App\\Kivelstone\\map.dat\r"}},
      {"the card's folders in another case",
       {{u"\\Sd_Card\\System\\App\\A.TXT", "a"}},
       {std::nullopt, std::nullopt, "0xE8B7BE43\\SD_CARD\\SYSTEM\\App\\a.txt\r"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryFileSystem disk;
    ASSERT_EQ(disk.CreateDirectory(u"\\Temp"), Error::kOk);
    for (const auto& [path, bytes] : c.files) disk.WriteFile(path, bytes);
    // The verdict is of no interest here: these packages bring no manifests, only the files made
    // in \Temp are examined.
    RunGate(disk);
    for (size_t i = 0; i < kParts.size(); ++i) {
      // Compared as an optional, so an absent part must have no manifest at all; an empty one
      // would not do.
      EXPECT_EQ(disk.ReadFile(kParts[i].unit_manifest), c.made[i]) << kParts[i].manifest_name;
    }
  }
}

// A part is checked when its source is there and only then: its manifest is
// made and needed, another part's manifest in the package is ignored.
TEST_F(CrcGateManifests, EachPresentPartIsCheckedAndNoOther) {
  struct Layout {
    const char* name;
    bool boot, os, apps;
  };
  const Layout layouts[] = {
      {"everything", true, true, true},      {"boot image only", true, false, false},
      {"OS image only", false, true, false}, {"applications only", false, false, true},
      {"both images", true, true, false},    {"nothing", false, false, false},
  };
  for (const Layout& l : layouts) {
    SCOPED_TRACE(l.name);
    MemoryFileSystem disk;
    ASSERT_EQ(disk.CreateDirectory(u"\\Temp"), Error::kOk);
    if (l.boot) disk.WriteFile(paths::kBootImage, "boot image");
    if (l.os) disk.WriteFile(paths::kOsImage, "os image");
    // A file in Kivelstone alone is enough, since writing it also makes the App folder that counts
    // as the part's source.
    if (l.apps) disk.WriteFile(InKivelstone(u"Map.dat"), "map");
    // Must precede the loop below, which gives the absent parts a manifest of nonsense. A gate
    // that looked at those would fail the package.
    AddPackageManifests(disk);
    std::vector<std::string> made;
    for (const integrity::GatePart& part : kParts) {
      if (disk.Exists(part.source)) {
        made.push_back(part.manifest_name);
      } else {
        disk.WriteFile(part.package_manifest, "nonsense");
      }
    }
    const GateResult result = RunGate(disk);
    std::vector<std::string> temp = TempNames(disk);
    std::sort(temp.begin(), temp.end());
    std::sort(made.begin(), made.end());
    EXPECT_EQ(temp, made);
    // A package without any part is no package.
    EXPECT_EQ(result.passed, !made.empty()) << Describe(result);
    // Also holds for the layout with nothing in it: the gate fails there without a part to name.
    EXPECT_EQ(result.failed_part, std::nullopt);
  }
}

using CrcGateVerdicts = CrcGateMemory;

// The comparison is of exact bytes, with no tolerance for case, line ends or order. Where two
// conditions meet, a missing package manifest outranks an empty unit text, and an empty unit text
// outranks a package manifest that is too large. Two empty texts do not match.
TEST_F(CrcGateVerdicts, JudgeManifest) {
  const std::string made =
      "0xCBF43926\\SD_CARD\\SYSTEM\\App\\readme.txt\r"
      "0x00000000\\SD_CARD\\SYSTEM\\App\\Kivelstone\\map.dat\r";
  const struct {
    const char* name;
    ManifestRead read;
    // In the unreadable and too-large cases this equals the unit's text, so the verdict has to
    // come from `read` and not from comparing.
    std::string package;
    std::string unit;
    ManifestVerdict verdict;
  } cases[] = {
      {"equal", ManifestRead::kRead, made, made, ManifestVerdict::kMatches},
      {"missing", ManifestRead::kMissing, "", made, ManifestVerdict::kPackageMissing},
      {"missing, unit empty", ManifestRead::kMissing, "", "", ManifestVerdict::kPackageMissing},
      {"unreadable", ManifestRead::kUnreadable, made, made, ManifestVerdict::kPackageUnreadable},
      {"too large", ManifestRead::kTooLarge, made, made, ManifestVerdict::kPackageTooLarge},
      {"too large, unit empty", ManifestRead::kTooLarge, made, "", ManifestVerdict::kUnitEmpty},
      {"unit empty", ManifestRead::kRead, made, "", ManifestVerdict::kUnitEmpty},
      {"both empty", ManifestRead::kRead, "", "", ManifestVerdict::kUnitEmpty},
      {"package empty", ManifestRead::kRead, "", made, ManifestVerdict::kDiffers},
      {"lower-case hex", ManifestRead::kRead,
       "0xcbf43926\\SD_CARD\\SYSTEM\\App\\readme.txt\r"
       "0x00000000\\SD_CARD\\SYSTEM\\App\\Kivelstone\\map.dat\r",
       made, ManifestVerdict::kDiffers},
      {"CR LF line ends", ManifestRead::kRead,
       "0xCBF43926\\SD_CARD\\SYSTEM\\App\\readme.txt\r\n"
       "0x00000000\\SD_CARD\\SYSTEM\\App\\Kivelstone\\map.dat\r\n",
       made, ManifestVerdict::kDiffers},
      {"LF line ends", ManifestRead::kRead,
       "0xCBF43926\\SD_CARD\\SYSTEM\\App\\readme.txt\n"
       "0x00000000\\SD_CARD\\SYSTEM\\App\\Kivelstone\\map.dat\n",
       made, ManifestVerdict::kDiffers},
      {"reordered", ManifestRead::kRead,
       "0x00000000\\SD_CARD\\SYSTEM\\App\\Kivelstone\\map.dat\r"
       "0xCBF43926\\SD_CARD\\SYSTEM\\App\\readme.txt\r",
       made, ManifestVerdict::kDiffers},
      {"last CR missing", ManifestRead::kRead, made.substr(0, made.size() - 1), made,
       ManifestVerdict::kDiffers},
      {"extra line", ManifestRead::kRead, made + "0x00000000\\SD_CARD\\SYSTEM\\App\\extra.dat\r",
       made, ManifestVerdict::kDiffers},
      {"capitals in a name", ManifestRead::kRead,
       "0xCBF43926\\SD_CARD\\SYSTEM\\App\\README.TXT\r"
       "0x00000000\\SD_CARD\\SYSTEM\\App\\Kivelstone\\map.dat\r",
       made, ManifestVerdict::kDiffers},
      {"a zero byte after it", ManifestRead::kRead, made + std::string(1, '\0'), made,
       ManifestVerdict::kDiffers},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(integrity::JudgeManifest(c.read, c.package, c.unit), c.verdict) << c.name;
  }
}

TEST_F(CrcGateVerdicts, ReadManifest) {
  disk_.WriteFile(u"\\m\\empty.ini", "");
  // The length is given because the literal holds a zero byte, at which the plain constructor
  // would stop: 10 characters of checksum, `\a`, CR, LF, the zero and `b` make 16.
  const std::string bytes = std::string("0x00000000\\a\r\n\0b", 16);
  disk_.WriteFile(u"\\m\\bytes.ini", bytes);
  disk_.AddLink(u"\\m\\link.ini");
  ASSERT_EQ(disk_.CreateDirectory(u"\\m\\folder.ini"), Error::kOk);
  const struct {
    std::u16string path;
    ManifestRead read;
    Error error;
    std::string text;
  } cases[] = {
      {u"\\m\\missing.ini", ManifestRead::kMissing, Error::kNotFound, ""},
      {u"\\gone\\missing.ini", ManifestRead::kMissing, Error::kNotFound, ""},
      {u"\\m\\folder.ini", ManifestRead::kUnreadable, Error::kIsDirectory, ""},
      {u"\\m\\link.ini", ManifestRead::kUnreadable, Error::kAccessDenied, ""},
      {u"\\m\\empty.ini", ManifestRead::kRead, Error::kOk, ""},
      {u"\\M\\BYTES.INI", ManifestRead::kRead, Error::kOk, bytes},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(platform::ToUtf8(c.path));
    // Both outputs start with values no case expects, so ReadManifest has to set them on failure
    // as well as on success.
    std::string text = "left from before";
    Error error = Error::kUnsupported;
    EXPECT_EQ(integrity::ReadManifest(disk_, c.path, &text, &error), c.read);
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(text, c.text);
  }
}

// Every way the comparison fails, on a package that passes intact: the first
// part that fails in the gate's order, its verdict, and both texts as read.
TEST_F(CrcGateVerdicts, CompareUnitManifests) {
  using Edit = std::function<void(MemoryFileSystem&)>;
  const auto remove = [](const std::u16string& path) {
    return [path](MemoryFileSystem& d) { EXPECT_EQ(d.DeleteFile(path), Error::kOk); };
  };
  const auto put = [](const std::u16string& path, const std::string& bytes) {
    return [path, bytes](MemoryFileSystem& d) { d.WriteFile(path, bytes); };
  };
  const auto folder = [](const std::u16string& path) {
    return [path](MemoryFileSystem& d) {
      EXPECT_EQ(d.DeleteFile(path), Error::kOk);
      EXPECT_EQ(d.CreateDirectory(path), Error::kOk);
    };
  };
  const auto both = [](const Edit& one, const Edit& other) {
    return [one, other](MemoryFileSystem& d) {
      one(d);
      other(d);
    };
  };
  const struct {
    const char* name;
    Edit package;  // before the unit makes its manifests
    Edit unit;     // after
    size_t part;
    ManifestVerdict verdict;
  } cases[] = {
      {"crcNOR.ini missing",
       remove(paths::kPackageCrcNor),
       {},
       kNor,
       ManifestVerdict::kPackageMissing},
      {"crcOS.ini missing",
       remove(paths::kPackageCrcOs),
       {},
       kOs,
       ManifestVerdict::kPackageMissing},
      {"crcApp.ini missing",
       remove(paths::kPackageCrcApp),
       {},
       kApp,
       ManifestVerdict::kPackageMissing},
      {"crcOS.ini a folder",
       folder(paths::kPackageCrcOs),
       {},
       kOs,
       ManifestVerdict::kPackageUnreadable},
      {"crcApp.ini a link, which on the card is none",
       both(remove(paths::kPackageCrcApp),
            [](MemoryFileSystem& d) { d.AddLink(paths::kPackageCrcApp); }),
       {},
       kApp,
       ManifestVerdict::kPackageMissing},
      {"crcNOR.ini empty", put(paths::kPackageCrcNor, ""), {}, kNor, ManifestVerdict::kDiffers},
      {"crcApp.ini empty", put(paths::kPackageCrcApp, ""), {}, kApp, ManifestVerdict::kDiffers},
      {"boot image changed", put(paths::kBootImage, "other"), {}, kNor, ManifestVerdict::kDiffers},
      {"OS image changed", put(paths::kOsImage, "other"), {}, kOs, ManifestVerdict::kDiffers},
      {"application changed",
       put(InApp(u"Help.txt"), "other"),
       {},
       kApp,
       ManifestVerdict::kDiffers},
      {"Kivelstone file changed",
       put(InKivelstone(u"Map.dat"), "other"),
       {},
       kApp,
       ManifestVerdict::kDiffers},
      {"application added", put(InApp(u"new.dat"), ""), {}, kApp, ManifestVerdict::kDiffers},
      {"application removed", remove(InApp(u"Main.exe")), {}, kApp, ManifestVerdict::kDiffers},
      {"App holds no files, crcApp.ini empty",
       both(both(remove(InApp(u"Main.exe")), remove(InApp(u"Help.txt"))),
            both(remove(InKivelstone(u"Map.dat")), put(paths::kPackageCrcApp, ""))),
       {},
       kApp,
       ManifestVerdict::kUnitEmpty},
      {"the unit's crcOS.ini missing",
       {},
       remove(paths::kDeviceCrcOs),
       kOs,
       ManifestVerdict::kUnitEmpty},
      {"the unit's crcApp.ini a folder",
       {},
       folder(paths::kDeviceCrcApp),
       kApp,
       ManifestVerdict::kUnitEmpty},
      {"boot image and application changed",
       both(put(paths::kBootImage, "other"), put(InApp(u"Main.exe"), "other")),
       {},
       kNor,
       ManifestVerdict::kDiffers},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryFileSystem disk;
    ASSERT_EQ(disk.CreateDirectory(u"\\Temp"), Error::kOk);
    PutPackage(disk);
    ASSERT_TRUE(RunGate(disk).passed) << "the intact package should pass";
    if (c.package) c.package(disk);
    ASSERT_TRUE(integrity::WriteUnitManifests(disk, kPaths, [] {}));
    if (c.unit) c.unit(disk);
    const GateResult result = integrity::CompareUnitManifests(disk, kPaths);
    EXPECT_FALSE(result.passed);
    EXPECT_EQ(result.failed_part, c.part) << Describe(result);
    EXPECT_EQ(result.verdict, c.verdict) << Describe(result);
    EXPECT_EQ(result.package_text, disk.ReadFile(kParts[c.part].package_manifest).value_or(""));
    EXPECT_EQ(result.unit_text, disk.ReadFile(kParts[c.part].unit_manifest).value_or(""));
  }
}

TEST_F(CrcGateVerdicts, AManifestIsReadWholeUpToItsLimit) {
  disk_.WriteFile(InApp(u"Main.exe"), "main");
  const std::string made = integrity::UnitManifest(disk_, kPaths, kParts[kApp]);
  std::string text;
  // Tested with EXPECT_TRUE: a failure must not print 16 MiB.
  {
    std::string limit = made;
    limit.resize(integrity::kMaxManifestBytes, 'x');
    disk_.WriteFile(paths::kPackageCrcApp, limit);
    EXPECT_EQ(integrity::ReadManifest(disk_, paths::kPackageCrcApp, &text), ManifestRead::kRead);
    EXPECT_TRUE(text == limit);
  }

  // One byte more is too large, whether its size tells it or only the reads
  // (a file whose size cannot be had); nothing of it is kept.
  std::string over = made;
  over.resize(integrity::kMaxManifestBytes + 1, 'x');
  disk_.WriteFile(paths::kPackageCrcApp, over);
  for (const bool size_known : {true, false}) {
    SCOPED_TRACE(size_known ? "size known" : "size unknown");
    FaultyFileSystem files(disk_);
    if (!size_known) files.FailNth(Op::kSize, 1, Error::kIo);
    text = "left from before";
    EXPECT_EQ(integrity::ReadManifest(files, paths::kPackageCrcApp, &text),
              ManifestRead::kTooLarge);
    EXPECT_TRUE(text.empty());
  }
  const GateResult result = RunGate(disk_);
  EXPECT_EQ(result.failed_part, kApp);
  EXPECT_EQ(result.verdict, ManifestVerdict::kPackageTooLarge);
}

TEST_F(CrcGateVerdicts, ALineChangedPastTheFirstReadOfTheManifestFails) {
  PutManyApplications(disk_, 1200);
  const std::string package = Content(disk_, paths::kPackageCrcApp);
  const std::vector<std::string> lines = SplitAfterCr(package);
  constexpr size_t kFirstRead = 65536;  // the buffer ReadManifest reads through
  // The last line must begin beyond the first read, or the test would not show that later reads
  // are compared. With 68-byte lines it begins at 81,532.
  ASSERT_GT(package.size() - lines.back().size(), kFirstRead);
  ASSERT_TRUE(RunGate(disk_).passed);

  // The file of the last line.
  const std::string& last = lines.back();
  // Skips the ten characters of checksum and the folder; the next line also drops the final CR.
  const size_t name_at = 10 + strlen(kAppPrefix);
  const std::string name = last.substr(name_at, last.size() - name_at - 1);
  // Works because these file names have no capitals, so the lowered name in the manifest is also
  // the name on the disk.
  ASSERT_TRUE(disk_.ReadFile(InApp(platform::FromUtf8(name))).has_value()) << name;
  disk_.WriteFile(InApp(platform::FromUtf8(name)), "changed");

  const GateResult result = RunGate(disk_);
  EXPECT_EQ(result.failed_part, kApp);
  EXPECT_EQ(result.verdict, ManifestVerdict::kDiffers);
  // The checksum has a fixed width, so a changed file leaves the length alone. With the equal
  // first 64 KiB below, this proves that the difference lies past the first read.
  ASSERT_EQ(result.unit_text.size(), package.size());
  EXPECT_EQ(result.unit_text.compare(0, kFirstRead, package, 0, kFirstRead), 0);
}

TEST_F(CrcGateVerdicts, AByteChangedPastTheFirstChunkOfAnImageFails) {
  // The extra 100 bytes need a second chunk, and the changed byte is the last of them. A checksum
  // of the first chunk alone would not notice it.
  std::string image = testing_support::PatternBytes(kCrcChunk + 100);
  disk_.WriteFile(paths::kOsImage, image);
  AddPackageManifests(disk_);
  ASSERT_TRUE(RunGate(disk_).passed);
  // Inverting the bits gives a different byte whatever the pattern holds there.
  image.back() = static_cast<char>(~image.back());
  disk_.WriteFile(paths::kOsImage, image);
  const GateResult result = RunGate(disk_);
  EXPECT_EQ(result.failed_part, kOs);
  EXPECT_EQ(result.verdict, ManifestVerdict::kDiffers);
}

// ---------------------------------------------------------------------------
// Faults a real disk does not make on cue

using CrcGateFaults = CrcGateMemory;

TEST_F(CrcGateFaults, AUnitManifestThatCannotBeCreated) {
  // Gives one line for each image and three for the applications. Losing one image therefore
  // leaves 1 + 3 lines, while a failure at the applications leaves the 2 already done.
  PutPackage(disk_);
  const struct {
    size_t part;
    bool made;  // what WriteUnitManifests returns
    int lines;  // files checksummed
  } cases[] = {
      {kNor, true, 1 + 3},  // the image is left out; the comparison fails on it
      {kOs, true, 1 + 3},
      {kApp, false, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(kParts[c.part].manifest_name);
    const int nth =
        NthCallInGate(disk_, "open-write " + platform::ToUtf8(kParts[c.part].unit_manifest));
    ASSERT_GT(nth, 0);
    // The counting run has just made this manifest. Left in place, it could be read as the unit's
    // own and would spoil the check that no file was created.
    ASSERT_EQ(disk_.DeleteFile(kParts[c.part].unit_manifest), Error::kOk);
    FaultyFileSystem files(disk_);
    files.FailNth(Op::kOpenWrite, nth, Error::kAccessDenied);
    int lines = 0;
    // Called directly, since RunGate expects success and the application case returns false.
    EXPECT_EQ(integrity::WriteUnitManifests(files, kPaths, [&] { ++lines; }), c.made);
    EXPECT_EQ(lines, c.lines);
    EXPECT_FALSE(disk_.Exists(kParts[c.part].unit_manifest));
    if (!c.made) continue;  // the dialog stops here
    const GateResult result = integrity::CompareUnitManifests(files, kPaths);
    EXPECT_EQ(result.failed_part, c.part);
    EXPECT_EQ(result.verdict, ManifestVerdict::kUnitEmpty);
  }
}

TEST_F(CrcGateFaults, AManifestThatCannotBeWrittenFailsTheComparison) {
  PutPackage(disk_);
  for (const size_t part : {kOs, kApp}) {
    SCOPED_TRACE(kParts[part].manifest_name);
    const std::string unit_manifest = platform::ToUtf8(kParts[part].unit_manifest);
    // Each manifest is made whole in memory and written at once.
    ASSERT_EQ(NthCallInGate(disk_, "write " + unit_manifest, 2), 0);
    // The second write to the manifest was just shown not to exist, so failing this one loses the
    // whole text.
    const int nth = NthCallInGate(disk_, "write " + unit_manifest, 1);
    ASSERT_GT(nth, 0);
    FaultyFileSystem files(disk_);
    files.FailNth(Op::kWrite, nth, Error::kNoSpace);
    // The write error is not reported by WriteUnitManifests, which still returns true; it shows
    // only in the comparison, as an empty unit manifest.
    const GateResult result = RunGate(files);
    EXPECT_EQ(result.failed_part, part) << Describe(result);
    EXPECT_EQ(result.verdict, ManifestVerdict::kUnitEmpty);
    EXPECT_EQ(Content(disk_, kParts[part].unit_manifest), "");
  }
}

// A package file the unit cannot read to its end has no checksum: the gate
// refuses its part naming the file (or the folder that cannot be listed),
// however the package's manifest reads. No line stands for the file, never
// one of 0x00000000 that a package's manifest could carry as well.
TEST_F(CrcGateFaults, AFileThatCannotBeReadFailsItsPartNamingIt) {
  disk_.WriteFile(paths::kBootImage, "boot image");
  disk_.WriteFile(paths::kOsImage, testing_support::PatternBytes(kCrcChunk + 100));
  disk_.WriteFile(InApp(u"Main.exe"), "main");
  disk_.WriteFile(InKivelstone(u"Map.dat"), "map");
  AddPackageManifests(disk_);
  const struct {
    const char* name;
    Op op;
    std::string call;  // as the log names it
    int nth;           // of the calls so named
    Error error;
    size_t part;
    std::u16string unreadable;
  } cases[] = {
      {"an image that cannot be opened", Op::kOpenRead, "open-read \\SD_CARD\\SYSTEM\\nk.bin", 1,
       Error::kAccessDenied, kOs, paths::kOsImage},
      {"an image whose read fails part-way", Op::kRead, "read \\SD_CARD\\SYSTEM\\nk.bin", 2,
       Error::kIo, kOs, paths::kOsImage},
      {"an application whose read fails", Op::kRead, "read \\SD_CARD\\SYSTEM\\App\\Main.exe", 1,
       Error::kIo, kApp, InApp(u"Main.exe")},
      {"Kivelstone that cannot be listed", Op::kList, "list \\SD_CARD\\SYSTEM\\App\\Kivelstone", 1,
       Error::kAccessDenied, kApp, paths::kPackageKivelstone},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int nth = NthCallInGate(disk_, c.call, c.nth);
    ASSERT_GT(nth, 0);
    FaultyFileSystem files(disk_);
    files.FailNth(c.op, nth, c.error);
    integrity::UnreadableFiles unreadable;
    ASSERT_TRUE(integrity::WriteUnitManifests(
        files, kPaths, [] {}, nullptr, &unreadable));
    for (size_t part = 0; part < unreadable.size(); ++part) {
      EXPECT_EQ(unreadable[part].path, part == c.part ? c.unreadable : u"") << part;
    }
    EXPECT_EQ(unreadable[c.part].error, c.error);
    const std::string made = Content(disk_, kParts[c.part].unit_manifest);
    EXPECT_EQ(made.find("0x00000000"), std::string::npos) << made;
    // A package that agrees with what the unit made is refused all the same.
    const std::string package = Content(disk_, kParts[c.part].package_manifest);
    disk_.WriteFile(kParts[c.part].package_manifest, made);
    const GateResult result = integrity::CompareUnitManifests(files, kPaths, unreadable);
    disk_.WriteFile(kParts[c.part].package_manifest, package);
    EXPECT_FALSE(result.passed);
    EXPECT_EQ(result.failed_part, c.part) << Describe(result);
    EXPECT_EQ(result.unreadable.path, c.unreadable);
    EXPECT_EQ(result.unreadable.error, c.error);
  }
}

TEST_F(CrcGateFaults, AReadErrorPartWayThroughAManifestFailsTheComparison) {
  // Makes both manifests longer than one read, so that a second read exists to fail.
  PutManyApplications(disk_, 1200);
  const struct {
    std::u16string manifest;
    ManifestVerdict verdict;
  } cases[] = {
      {paths::kPackageCrcApp, ManifestVerdict::kPackageUnreadable},
      {paths::kDeviceCrcApp, ManifestVerdict::kUnitEmpty},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(platform::ToUtf8(c.manifest));
    // A read error in the package's manifest is reported as such, whereas one in the unit's counts
    // as an empty manifest, although the first read brought data.
    const int nth = NthCallInGate(disk_, "read " + platform::ToUtf8(c.manifest), 2);
    ASSERT_GT(nth, 0);
    FaultyFileSystem files(disk_);
    files.FailNth(Op::kRead, nth, Error::kIo);
    const GateResult result = RunGate(files);
    EXPECT_EQ(result.failed_part, kApp) << Describe(result);
    EXPECT_EQ(result.verdict, c.verdict);
  }
  // The error is the read's.
  FaultyFileSystem files(disk_);
  // ReadManifest alone uses this wrapper, so the second read overall is the manifest's second and
  // no counting run is needed.
  files.FailNth(Op::kRead, 2, Error::kIo);
  std::string text;
  Error error = Error::kOk;
  EXPECT_EQ(integrity::ReadManifest(files, paths::kPackageCrcApp, &text, &error),
            ManifestRead::kUnreadable);
  EXPECT_EQ(error, Error::kIo);
}

// ---------------------------------------------------------------------------
// On the host's file system, in a temporary unit root

std::string ReadWhole(const fs::path& path) {
  // Binary, so that CR and zero bytes arrive unchanged. A file that cannot be opened gives an
  // empty string, so use Has to tell a missing file from an empty one.
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The manifest name of a file: CP949 for the one Korean name used here, the
// ASCII capitals lowered.
std::string AnsiLower(const std::string& utf8_name) {
  // Other names outside ASCII would come back as UTF-8, not CP949; extend this when a test adds
  // one.
  if (utf8_name == kKoreanName) return kKoreanAnsiLower;
  std::string out = utf8_name;
  for (char& c : out) {
    // Compares with the ASCII range directly, so the result does not depend on the locale.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The plain files of a host folder in the order the host lists them.
std::vector<std::string> PlainFilesInListingOrder(const fs::path& folder) {
  // Not sorted, because the manifest follows the same order. A comparison holds only while the
  // folder stays unchanged between the two listings. A folder that cannot be opened gives an empty
  // list.
  std::vector<std::string> names;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return names;
  while (dirent* entry = readdir(dir)) {
    struct stat st;
    // lstat looks at the entry itself; stat would follow a link and report a linked file as a
    // plain one.
    if (lstat((folder / entry->d_name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      names.push_back(entry->d_name);
    }
  }
  closedir(dir);
  return names;
}

// Gives the tests a real directory tree as the unit's root. Put, Get and Has take paths relative
// to that root with forward slashes, while the gate sees the same files under the unit's backslash
// paths.
class UnitRootDir : public ::testing::Test {
 protected:
  UnitRootDir() {
    for (const char* folder :
         {"SD_CARD/SYSTEM", "NAND_FLASH/App", "Temp", "_Temp", "Windows", "dev"}) {
      fs::create_directories(dir_.Path(folder));
    }
  }
  void Put(const std::string& relative, const std::string& content) {
    // Makes missing folders first, since opening a file for writing does not create them.
    fs::create_directories(fs::path(dir_.Path(relative)).parent_path());
    std::ofstream out(dir_.Path(relative), std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
  }
  std::string Get(const std::string& relative) { return ReadWhole(dir_.Path(relative)); }
  bool Has(const std::string& relative) {
    std::error_code ignored;
    // Does not follow links, so a dangling link still counts as present. The error code keeps a
    // failed lookup from throwing.
    return fs::symlink_status(dir_.Path(relative), ignored).type() != fs::file_type::not_found;
  }

  // A package with both images and applications: files directly in App,
  // in App\Kivelstone, in another sub-folder, one level deeper under
  // Kivelstone, and a link in App.
  void PutFullPackage() {
    // Nine plain files in all, of which seven get a manifest line: two images, three files in App
    // and two in Kivelstone. The progress test depends on both counts, so adding a file here
    // changes its expected lines.
    Put("SD_CARD/SYSTEM/Ostrane_Boot.bin", std::string(3000, '\x11') + "boot");
    Put("SD_CARD/SYSTEM/nk.bin", std::string(7000, '\x42') + "kernel");
    Put("SD_CARD/SYSTEM/App/README.TXT", "read me\r\n");
    Put(std::string("SD_CARD/SYSTEM/App/") + kKoreanName, "settings");
    Put("SD_CARD/SYSTEM/App/Main.exe", std::string(5000, '\x7f'));
    Put("SD_CARD/SYSTEM/App/Kivelstone/Map.DAT", "map data");
    Put("SD_CARD/SYSTEM/App/Kivelstone/Sub.Bin", "");
    Put("SD_CARD/SYSTEM/App/Other/skipped.dat", "not listed");
    Put("SD_CARD/SYSTEM/App/Kivelstone/Deep/deeper.dat", "not listed either");
    fs::create_symlink("README.TXT", dir_.Path("SD_CARD/SYSTEM/App/link.txt"));
  }

  // The package's own manifests, made through a second view of the same root.
  void WritePackageManifests() {
    platform::UnitRoot root(dir_.path());
    platform::PosixFileSystem files(root);
    for (const integrity::GatePart& part : kParts) {
      // An absent part gets no manifest, just as the unit would make none.
      if (!files.Exists(part.source)) continue;
      const std::string text = integrity::UnitManifest(files, kPaths, part);
      std::unique_ptr<platform::File> file;
      // A failed ASSERT leaves only this helper, and the calling test goes on. `file` is released
      // at the end of each pass, before the next manifest is opened.
      ASSERT_EQ(files.Open(part.package_manifest, platform::OpenMode::kWrite, &file), Error::kOk);
      ASSERT_EQ(file->Write(text.data(), text.size()), Error::kOk);
    }
  }

  testing_support::TempFolder dir_{"crc-gate"};
};

using CrcGateHostFolder = UnitRootDir;

// Links, folders and whatever else is no plain file are left out; the plain
// files come in the host's listing order.
TEST_F(CrcGateHostFolder, TheApplicationManifestListsPlainFilesInTheHostsOrder) {
  PutFullPackage();
  fs::create_symlink("gone.dat", dir_.Path("SD_CARD/SYSTEM/App/Kivelstone/dangling.dat"));
  // Opening a pipe for reading waits for a writer, so the gate has to leave it out by its type;
  // trying to read it would hang the test.
  ASSERT_EQ(mkfifo(dir_.Path("SD_CARD/SYSTEM/App/pipe.dat").c_str(), 0644), 0);
  platform::UnitRoot root(dir_.path());
  platform::PosixFileSystem files(root);

  int lines = 0;
  ASSERT_TRUE(integrity::WriteUnitManifests(files, kPaths, [&] { ++lines; }));
  std::string expected;
  // App comes before Kivelstone, as in the manifest; only the order within each folder is the
  // host's.
  const std::pair<const char*, const char*> folders[] = {
      {"SD_CARD/SYSTEM/App", kAppPrefix}, {"SD_CARD/SYSTEM/App/Kivelstone", kKivelstonePrefix}};
  for (const auto& [folder, prefix] : folders) {
    for (const std::string& name : PlainFilesInListingOrder(dir_.Path(folder))) {
      expected +=
          Line(BitwiseCrc32(Get(std::string(folder) + "/" + name)), prefix + AnsiLower(name));
    }
  }
  // Guards the expectation itself: a listing that failed would give too few lines here. Three
  // files are in App and two in Kivelstone.
  EXPECT_EQ(SplitAfterCr(expected).size(), 5u);
  EXPECT_EQ(Get("Temp/crcApp.ini"), expected);
  EXPECT_EQ(lines, 2 + 5);
}

TEST_F(CrcGateHostFolder, FilesOutsideAppAndKivelstoneAreNotChecked) {
  PutFullPackage();
  WritePackageManifests();
  platform::UnitRoot root(dir_.path());
  platform::PosixFileSystem files(root);
  ASSERT_TRUE(RunGate(files).passed);

  // Changes, additions and links that the manifests do not cover; together they must leave the
  // verdict alone.
  Put("SD_CARD/SYSTEM/App/Other/skipped.dat", "changed");
  Put("SD_CARD/SYSTEM/App/Other/new.dat", "new");
  Put("SD_CARD/SYSTEM/App/Kivelstone/Deep/deeper.dat", "changed too");
  fs::remove(dir_.Path("SD_CARD/SYSTEM/App/link.txt"));
  fs::create_symlink("Main.exe", dir_.Path("SD_CARD/SYSTEM/App/link.txt"));
  fs::create_symlink("Main.exe", dir_.Path("SD_CARD/SYSTEM/App/Kivelstone/link.dat"));
  EXPECT_TRUE(RunGate(files).passed);

  // The counter-check: a file directly in Kivelstone is listed, so the same kind of change now
  // fails the gate.
  Put("SD_CARD/SYSTEM/App/Kivelstone/Sub.Bin", "changed");
  const GateResult result = RunGate(files);
  EXPECT_EQ(result.failed_part, kApp);
  EXPECT_EQ(result.verdict, ManifestVerdict::kDiffers);
}

// ---------------------------------------------------------------------------
// What the dialog adds

class CrcGateDialog : public UnitRootDir {
 protected:
  // Runs CRCCheck once; the boxes get the script's lines. `before` may set
  // up the dialog after its variables are initialised.
  int Gate(const std::string& script = "tap 1 1\ntap 1 1\ntap 1 1\n",
           const std::function<void(CRefirmDlg&)>& before = {}) {
    rig_.emplace(dir_.path(), script);
    CRefirmDlg& dialog = rig_->Open<CRefirmDlg>();
    if (before) before(dialog);
    return dialog.CRCCheck(dialog.CountPackageApps());
  }

  std::vector<std::string> Messages() {
    std::vector<std::string> texts;
    for (const auto& e : rig_->Named("message")) {
      // Joins text, kind and timeout into one string, for example "text (0, 1500)", so that one
      // comparison covers all three.
      texts.push_back(e.Str("text") + " (" + std::to_string(e.Int("kind")) + ", " +
                      std::to_string(e.Int("timeout")) + ")");
    }
    return texts;
  }
  std::vector<std::string> TempEntries() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_.Path("Temp"))) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }

  std::optional<DialogRig> rig_;  // the last gate's
};

TEST_F(CrcGateDialog, NoCheckMarkerPassesAtOnceAndWritesNothing) {
  // The marker counts by its name alone, whether it is a file or a folder.
  for (bool folder : {false, true}) {
    SCOPED_TRACE(folder ? "marker folder" : "marker file");
    fs::remove_all(dir_.Path("SD_CARD/SYSTEM"));
    PutFullPackage();
    if (folder) {
      fs::create_directories(dir_.Path("SD_CARD/SYSTEM/체크하지마"));
    } else {
      Put("SD_CARD/SYSTEM/체크하지마", "");
    }
    // No manifests were added to the package, so the full check would fail it; the result 1 can
    // come only from the marker.
    EXPECT_EQ(Gate("-\n",
                   [](CRefirmDlg& d) {
                     d.done = 3;
                     d.total = 4;
                   }),
              1);
    EXPECT_TRUE(TempEntries().empty());
    // Nothing drawn: the run log tells only that the gate was skipped.
    ASSERT_EQ(rig_->events.size(), 1u) << rig_->events.back().text();
    EXPECT_EQ(rig_->events[0].Event(), "gate");
    EXPECT_EQ(rig_->events[0].Str("result"), "skipped");
  }
}

// Only the application manifest has a message of its own; a missing image
// manifest fails the comparison silently.
TEST_F(CrcGateDialog, AManifestThatCannotBeCreated) {
  const struct {
    const char* name;
    bool apps;
    std::vector<std::string> messages;
  } cases[] = {
      {"applications", true, {std::string(kManifestFailed) + " (0, 1500)"}},
      {"OS image", false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_.Path("SD_CARD/SYSTEM"));
    Put("SD_CARD/SYSTEM/nk.bin", "os image");
    if (c.apps) Put("SD_CARD/SYSTEM/App/Main.exe", "main");
    // Before \Temp is removed, so the package itself is in order and the missing folder is the
    // only cause of failure.
    WritePackageManifests();
    // Without its folder the unit's manifest cannot be opened for writing.
    fs::remove_all(dir_.Path("Temp"));
    EXPECT_EQ(Gate("tap 1 1\n"), 0);
    EXPECT_EQ(Messages(), c.messages);
    // The gate must not make the missing folder by itself.
    EXPECT_FALSE(Has("Temp"));
  }
}

// Both application manifests go to standard output for the people at the
// bench, when they differ and the package's has content; nothing else does.
TEST_F(CrcGateDialog, PrintsTheApplicationManifestsWhenTheyDiffer) {
  const struct {
    const char* name;
    std::function<void()> edit;
    bool printed;
    // The file is the first one that differs where the texts allow naming it; with an empty or
    // missing package manifest it is the manifest's own name.
    std::string gate;  // the run log's gate event: part, verdict, file
  } cases[] = {
      {"application changed", [this] { Put("SD_CARD/SYSTEM/App/Main.exe", "x"); }, true,
       "apps differs \\SD_CARD\\SYSTEM\\App\\main.exe"},
      {"OS image changed", [this] { Put("SD_CARD/SYSTEM/nk.bin", "x"); }, false,
       "os-image differs \\SD_CARD\\SYSTEM\\nk.bin"},
      {"crcApp.ini empty", [this] { Put("SD_CARD/SYSTEM/crcApp.ini", ""); }, false,
       "apps differs crcApp.ini"},
      {"crcApp.ini missing", [this] { fs::remove(dir_.Path("SD_CARD/SYSTEM/crcApp.ini")); }, false,
       "apps package-manifest-missing crcApp.ini"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_.Path("SD_CARD/SYSTEM"));
    Put("SD_CARD/SYSTEM/nk.bin", "os image");
    Put("SD_CARD/SYSTEM/App/Main.exe", "main");
    Put("SD_CARD/SYSTEM/App/Kivelstone/Map.dat", "map");
    WritePackageManifests();
    testing::internal::CaptureStdout();
    // The intact package passes and prints nothing, so the output captured below comes from the
    // edit.
    EXPECT_EQ(Gate(), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    c.edit();
    testing::internal::CaptureStdout();
    EXPECT_EQ(Gate(), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    // The manifests' lines end in CR alone; the print ends its last line.
    EXPECT_EQ(out, c.printed ? "SRC " + Get("SD_CARD/SYSTEM/crcApp.ini") + "\r\n\r\n\r\nTAR " +
                                   Get("Temp/crcApp.ini") + "\n"
                             : "");
    EXPECT_TRUE(Messages().empty());
    const auto gates = rig_->Named("gate");
    // One event, as each Gate call starts a new rig; the size is checked before the index is used.
    ASSERT_EQ(gates.size(), 1u);
    EXPECT_EQ(gates[0].Str("result"), "failed");
    EXPECT_EQ(gates[0].Str("part") + " " + gates[0].Str("verdict") + " " + gates[0].Str("file"),
              c.gate);
  }
}

// A package file the unit cannot read fails the gate by its name, in the
// run log and on standard error, with no difference told for its part.
TEST_F(CrcGateDialog, AFileThatCannotBeReadIsNamed) {
  Put("SD_CARD/SYSTEM/nk.bin", "os image");
  Put("SD_CARD/SYSTEM/App/Main.exe", "main");
  WritePackageManifests();
  platform::UnitRoot root(dir_.path());
  platform::PosixFileSystem posix(root);
  FaultyFileSystem files(posix);
  files.FailNth(Op::kRead, 1, Error::kIo);  // the OS image's, checksummed first
  DialogRig rig(dir_.path(), std::nullopt, nullptr, &files);
  CRefirmDlg& dialog = rig.Open<CRefirmDlg>();
  testing::internal::CaptureStderr();
  EXPECT_EQ(dialog.CRCCheck(dialog.CountPackageApps()), 0);
  const std::string err = testing::internal::GetCapturedStderr();
  const auto gates = rig.Named("gate");
  ASSERT_EQ(gates.size(), 1u);
  EXPECT_EQ(gates[0].Str("result") + " " + gates[0].Str("part") + " " + gates[0].Str("verdict"),
            "failed os-image file-unreadable");
  EXPECT_EQ(gates[0].Str("file"), "\\SD_CARD\\SYSTEM\\nk.bin");
  EXPECT_EQ(gates[0].Str("detail"), "cannot read \\SD_CARD\\SYSTEM\\nk.bin (input/output error)");
  EXPECT_EQ(err, "crcOS.ini: cannot read \\SD_CARD\\SYSTEM\\nk.bin (input/output error)\n");
  EXPECT_TRUE(rig.Named("crc-difference").empty());
  EXPECT_EQ(Get("Temp/crcOS.ini"), "");
}

// However many lines differ, a manifest's differences are told up to a
// bound, its faults as a whole among them, and the rest counted; a manifest
// over the size limit is refused unread, told once.
TEST_F(CrcGateDialog, TellsABoundedNumberOfDifferencesAndCountsTheRest) {
  const struct {
    const char* name;
    std::function<std::string(const std::string& made)> manifest;
    size_t differences;  // crc-difference events
    std::string kinds;   // of the first and the last
    long long left_out;  // -1: no count
    std::string verdict;
  } cases[] = {
      {"a few lines differ",
       [](const std::string& made) { return made + "0x00000001\\SD_CARD\\SYSTEM\\App\\x\r"; }, 1,
       "not-in-package not-in-package", -1, "differs"},
      {"thousands of lines differ, ended CR LF",
       [](const std::string&) {
         std::string text;
         for (int i = 0; i < 3000; ++i) {
           text += "0x00000001\\SD_CARD\\SYSTEM\\App\\x" + std::to_string(i) + ".bin\r\n";
         }
         return text;
       },
       100, "not-in-manifest line-ends", 3000 + 2 - 99, "differs"},
      {"over the size limit",
       [](const std::string& made) {
         std::string text = made;
         text.resize(integrity::kMaxManifestBytes + 1, '\r');
         return text;
       },
       1, "too-large too-large", -1, "package-manifest-too-large"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_.Path("SD_CARD/SYSTEM"));
    Put("SD_CARD/SYSTEM/App/Main.exe", "main");
    Put("SD_CARD/SYSTEM/App/Kivelstone/Map.dat", "map");
    WritePackageManifests();
    Put("SD_CARD/SYSTEM/crcApp.ini", c.manifest(Get("SD_CARD/SYSTEM/crcApp.ini")));
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(Gate(), 0);
    testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();

    const auto differences = rig_->Named("crc-difference");
    ASSERT_EQ(differences.size(), c.differences);
    EXPECT_EQ(differences.front().Str("kind") + " " + differences.back().Str("kind"), c.kinds);
    const auto left_out = rig_->Named("crc-differences-left-out");
    ASSERT_EQ(left_out.size(), c.left_out < 0 ? 0u : 1u);
    if (c.left_out >= 0) {
      EXPECT_EQ(left_out[0].Str("part"), "apps");
      EXPECT_EQ(left_out[0].Str("manifest"), "crcApp.ini");
      EXPECT_EQ(left_out[0].Int("count"), c.left_out);
      EXPECT_NE(err.find("\n  and " + std::to_string(c.left_out) + " more differences"),
                std::string::npos)
          << err.substr(0, 2000);
    }
    // Standard error: a line for the manifest, one per difference told,
    // and one for the count.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'),
              1 + (c.left_out < 0 ? 0 : 1) + (c.verdict == "differs" ? c.differences : 0))
        << err.substr(0, 2000);
    const auto gates = rig_->Named("gate");
    ASSERT_EQ(gates.size(), 1u);
    EXPECT_EQ(gates[0].Str("verdict"), c.verdict);
    EXPECT_FALSE(gates[0].Str("detail").empty());
  }
}

// The total counts every file under App at all levels (links left out) and
// the images; done rises by one per line made, from 0.
TEST_F(CrcGateDialog, ProgressCountsEveryFileAndRisesPerLine) {
  const struct {
    const char* name;
    std::function<void()> put;
    // The total also counts files that get no line, so the progress may stop short of it. The full
    // package has nine files but seven lines and ends at 7/9; the second case has three files and
    // two lines and ends at 2/3.
    std::vector<std::string> statuses;
  } cases[] = {
      {"full package",
       [this] { PutFullPackage(); },
       {"106 0/9", "106 1/9", "106 2/9", "106 3/9", "106 4/9", "106 5/9", "106 6/9", "106 7/9"}},
      {"applications only",
       [this] {
         Put("SD_CARD/SYSTEM/App/a.dat", "a");
         Put("SD_CARD/SYSTEM/App/b.dat", "b");
         Put("SD_CARD/SYSTEM/App/Other/Deeper/c.dat", "c");
       },
       {"106 0/3", "106 1/3", "106 2/3"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_.Path("SD_CARD/SYSTEM"));
    c.put();
    WritePackageManifests();
    ASSERT_EQ(Gate("-\n",
                   [](CRefirmDlg& d) {
                     // Leftover values that must not show: the first status has to start at 0 with
                     // a newly counted total.
                     d.done = 40;
                     d.total = 50;
                   }),
              1);
    EXPECT_EQ(rig_->StatusLines(), c.statuses);
  }
}

}  // namespace
