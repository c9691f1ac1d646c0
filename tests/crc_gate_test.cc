// The CRC gate in process, on a temporary unit root through the real file
// system: the manifests the unit writes under \Temp byte for byte, what makes
// the comparison with the package's manifests pass or fail, the marker that
// switches the gate off, the message when the unit's manifest cannot be
// made, and the progress the gate reports.

#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/paths.h"
#include "app/refirm_dlg.h"
#include "integrity/crc_manifest.h"
#include "platform/file_system.h"
#include "platform/text.h"
#include "platform/unit_root.h"
#include "tests/support/dialog_rig.h"
#include "tests/support/json_line.h"

namespace {

namespace fs = std::filesystem;
using testing_support::DialogRig;
using testing_support::JsonLine;

constexpr char kAppPrefix[] = "\\SD_CARD\\SYSTEM\\App\\";
constexpr char kKivelstonePrefix[] = "\\SD_CARD\\SYSTEM\\App\\Kivelstone\\";
constexpr char kManifestFailed[] = "CRC 파일 생성을 실패하였습니다.";

// A Korean name whose last syllable has an ASCII capital as its second CP949
// byte (갂 is 0x81 0x41): the byte-by-byte lowering turns it into 0x81 0x61.
constexpr char kKoreanName[] = "한글갂.DAT";
constexpr char kKoreanAnsiLower[] = "\xC7\xD1\xB1\xDB\x81\x61.dat";

// CRC-32/ISO-HDLC, bit by bit.
uint32_t Crc32(const std::string& bytes) {
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char b : bytes) {
    crc ^= b;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

std::string Line(uint32_t crc, const std::string& ansi_path) {
  char hex[16];
  snprintf(hex, sizeof hex, "0x%08X", crc);
  return hex + ansi_path + "\r";
}

std::string ReadWhole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The manifest name of a file: CP949 for the one Korean name used here, the
// ASCII capitals lowered.
std::string AnsiLower(const std::string& utf8_name) {
  if (utf8_name == kKoreanName) return kKoreanAnsiLower;
  std::string out = utf8_name;
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The plain files of a host folder in the order the host lists them.
std::vector<std::string> PlainFilesInListingOrder(const fs::path& folder) {
  std::vector<std::string> names;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return names;
  while (dirent* entry = readdir(dir)) {
    struct stat st;
    if (lstat((folder / entry->d_name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      names.push_back(entry->d_name);
    }
  }
  closedir(dir);
  return names;
}

std::vector<std::string> SplitAfterCr(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\r', start);
    end = end == std::string::npos ? text.size() : end + 1;
    lines.push_back(text.substr(start, end - start));
    start = end;
  }
  return lines;
}

std::string Join(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out += line;
  return out;
}

class CrcGate : public ::testing::Test {
 protected:
  CrcGate() {
    char pattern[] = "/tmp/refirm-crc-gate-XXXXXX";
    dir_ = mkdtemp(pattern);
    for (const char* folder :
         {"SD_CARD/SYSTEM", "NAND_FLASH/App", "Temp", "_Temp", "Windows", "dev"}) {
      fs::create_directories(dir_ / folder);
    }
  }
  ~CrcGate() override { fs::remove_all(dir_); }

  void Put(const std::string& relative, const std::string& content) {
    fs::create_directories((dir_ / relative).parent_path());
    std::ofstream out(dir_ / relative, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
  }
  std::string Get(const std::string& relative) { return ReadWhole(dir_ / relative); }
  bool Has(const std::string& relative) {
    std::error_code ignored;
    return fs::symlink_status(dir_ / relative, ignored).type() != fs::file_type::not_found;
  }

  // A package with both images and applications: files directly in App,
  // in App\Kivelstone, in another sub-folder, one level deeper under
  // Kivelstone, and a link in App.
  void PutFullPackage() {
    Put("SD_CARD/SYSTEM/Ostrane_Boot.bin", std::string(3000, '\x11') + "boot");
    Put("SD_CARD/SYSTEM/nk.bin", std::string(7000, '\x42') + "kernel");
    Put("SD_CARD/SYSTEM/App/README.TXT", "read me\r\n");
    Put(std::string("SD_CARD/SYSTEM/App/") + kKoreanName, "settings");
    Put("SD_CARD/SYSTEM/App/Main.exe", std::string(5000, '\x7f'));
    Put("SD_CARD/SYSTEM/App/Kivelstone/Map.DAT", "map data");
    Put("SD_CARD/SYSTEM/App/Kivelstone/Sub.Bin", "");
    Put("SD_CARD/SYSTEM/App/Other/skipped.dat", "not listed");
    Put("SD_CARD/SYSTEM/App/Kivelstone/Deep/deeper.dat", "not listed either");
    fs::create_symlink("README.TXT", dir_ / "SD_CARD/SYSTEM/App/link.txt");
  }

  // What the unit should make for App, worked out here from the host folder.
  std::string ExpectedAppManifest() {
    std::string out;
    const std::pair<const char*, const char*> folders[] = {
        {"SD_CARD/SYSTEM/App", kAppPrefix}, {"SD_CARD/SYSTEM/App/Kivelstone", kKivelstonePrefix}};
    for (const auto& [folder, prefix] : folders) {
      for (const std::string& name : PlainFilesInListingOrder(dir_ / folder)) {
        out += Line(Crc32(Get(std::string(folder) + "/" + name)), prefix + AnsiLower(name));
      }
    }
    return out;
  }

  // The package's own manifests, made through a second view of the same root.
  void WritePackageManifests() {
    platform::UnitRoot root(dir_.string());
    platform::PosixFileSystem files(root);
    if (Has("SD_CARD/SYSTEM/Ostrane_Boot.bin")) {
      Put("SD_CARD/SYSTEM/crcNOR.ini", ImageManifestLine(files, paths::kBootImage));
    }
    if (Has("SD_CARD/SYSTEM/nk.bin")) {
      Put("SD_CARD/SYSTEM/crcOS.ini", ImageManifestLine(files, paths::kOsImage));
    }
    if (Has("SD_CARD/SYSTEM/App")) {
      std::string manifest;
      ForEachAppManifestLine(files, paths::kPackageApps, paths::kPackageKivelstone, [&](const std::string& line) { manifest += line; });
      Put("SD_CARD/SYSTEM/crcApp.ini", manifest);
    }
  }

  // Runs CRCCheck once; the boxes get the script's lines. `before` may set
  // up the dialog after its variables are initialised.
  int Gate(const std::string& script = "tap 1 1\ntap 1 1\ntap 1 1\n",
           const std::function<void(CRefirmDlg&)>& before = {}) {
    rig_.emplace(dir_.string(), script);
    CRefirmDlg& dialog = rig_->Open<CRefirmDlg>();
    if (before) before(dialog);
    return dialog.CRCCheck();
  }

  std::vector<std::string> Messages() {
    std::vector<std::string> texts;
    for (const auto& e : rig_->Named("message")) {
      texts.push_back(e.Str("text") + " (" + std::to_string(e.Int("kind")) + ", " +
                      std::to_string(e.Int("timeout")) + ")");
    }
    return texts;
  }
  std::vector<JsonLine> Statuses() { return rig_->Named("status"); }
  std::vector<std::string> TempEntries() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_ / "Temp")) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path dir_;
  std::optional<DialogRig> rig_;  // the last gate's
};

// ---- The manifests the unit writes ----

TEST_F(CrcGate, UnitManifestsHoldExactlyTheExpectedBytes) {
  PutFullPackage();
  EXPECT_EQ(Gate(), 0);  // the package brings no manifests

  EXPECT_EQ(Get("Temp/crcNOR.ini"), Line(Crc32(Get("SD_CARD/SYSTEM/Ostrane_Boot.bin")),
                                         "\\SD_CARD\\SYSTEM\\Ostrane_Boot.bin"));
  EXPECT_EQ(Get("Temp/crcOS.ini"),
            Line(Crc32(Get("SD_CARD/SYSTEM/nk.bin")), "\\SD_CARD\\SYSTEM\\nk.bin"));

  const std::string app = Get("Temp/crcApp.ini");
  EXPECT_EQ(app, ExpectedAppManifest());

  // The same, spelt out line by line.
  const std::vector<std::string> lines = SplitAfterCr(app);
  ASSERT_EQ(lines.size(), 5u) << app;
  EXPECT_EQ(app.find('\n'), std::string::npos);
  std::vector<std::string> paths;
  for (const std::string& line : lines) {
    ASSERT_GE(line.size(), 12u);
    EXPECT_EQ(line.substr(0, 2), "0x");
    for (char c : line.substr(2, 8)) EXPECT_TRUE(isdigit(c) || (c >= 'A' && c <= 'F')) << line;
    EXPECT_EQ(line.back(), '\r');
    paths.push_back(line.substr(10, line.size() - 11));
  }
  const std::vector<std::string> app_lines(paths.begin(), paths.begin() + 3);
  const std::vector<std::string> kivelstone_lines(paths.begin() + 3, paths.end());
  for (const char* expected :
       {"\\SD_CARD\\SYSTEM\\App\\readme.txt", "\\SD_CARD\\SYSTEM\\App\\main.exe"}) {
    EXPECT_EQ(std::count(app_lines.begin(), app_lines.end(), expected), 1) << expected;
  }
  EXPECT_EQ(
      std::count(app_lines.begin(), app_lines.end(), std::string(kAppPrefix) + kKoreanAnsiLower),
      1);
  for (const char* expected : {"\\SD_CARD\\SYSTEM\\App\\Kivelstone\\map.dat",
                               "\\SD_CARD\\SYSTEM\\App\\Kivelstone\\sub.bin"}) {
    EXPECT_EQ(std::count(kivelstone_lines.begin(), kivelstone_lines.end(), expected), 1)
        << expected;
  }
  for (const char* absent : {"skipped", "deeper", "link", "Other", "Deep"}) {
    EXPECT_EQ(app.find(absent), std::string::npos) << absent;
  }
  // An empty file's checksum.
  EXPECT_NE(app.find("0x00000000\\SD_CARD\\SYSTEM\\App\\Kivelstone\\sub.bin\r"), std::string::npos);
}

TEST_F(CrcGate, ManifestLinesOfTheLibraryAreWhatTheUnitWrites) {
  PutFullPackage();
  WritePackageManifests();
  EXPECT_EQ(Get("SD_CARD/SYSTEM/crcApp.ini"), ExpectedAppManifest());
  EXPECT_EQ(Gate(), 1);
  for (const char* name : {"crcNOR.ini", "crcOS.ini", "crcApp.ini"}) {
    EXPECT_EQ(Get(std::string("Temp/") + name), Get(std::string("SD_CARD/SYSTEM/") + name)) << name;
  }
}

TEST_F(CrcGate, ImageLinesCarryTheFixedPathWhateverTheCaseOnTheCard) {
  fs::remove_all(dir_ / "SD_CARD/SYSTEM");
  Put("SD_CARD/system/NK.BIN", "kernel");
  Put("SD_CARD/system/ostrane_boot.BIN", "boot");
  EXPECT_EQ(Gate(), 0);
  EXPECT_EQ(Get("Temp/crcOS.ini"), Line(Crc32("kernel"), "\\SD_CARD\\SYSTEM\\nk.bin"));
  EXPECT_EQ(Get("Temp/crcNOR.ini"), Line(Crc32("boot"), "\\SD_CARD\\SYSTEM\\Ostrane_Boot.bin"));
  EXPECT_FALSE(Has("Temp/crcApp.ini"));
}

TEST_F(CrcGate, AppPrefixesKeepTheirCapitalsWhateverTheCaseOnTheCard) {
  Put("SD_CARD/SYSTEM/app/Main.EXE", "main");
  Put("SD_CARD/SYSTEM/app/KIVELSTONE/Map.DAT", "map");
  EXPECT_EQ(Gate(), 0);
  EXPECT_EQ(Get("Temp/crcApp.ini"),
            Line(Crc32("main"), "\\SD_CARD\\SYSTEM\\App\\main.exe") +
                Line(Crc32("map"), "\\SD_CARD\\SYSTEM\\App\\Kivelstone\\map.dat"));
}

TEST_F(CrcGate, ManifestsAreMadeAnewOnEveryRun) {
  PutFullPackage();
  Put("Temp/crcApp.ini", std::string(20000, 'z'));
  Put("Temp/crcOS.ini", std::string(20000, 'z'));
  Gate();
  EXPECT_EQ(Get("Temp/crcApp.ini"), ExpectedAppManifest());
  EXPECT_EQ(Get("Temp/crcOS.ini"),
            Line(Crc32(Get("SD_CARD/SYSTEM/nk.bin")), "\\SD_CARD\\SYSTEM\\nk.bin"));
}

// ---- Pass ----

struct Layout {
  const char* name;
  bool boot, os, app;
};

TEST_F(CrcGate, PassesWhenThePackageManifestsEqualTheUnits) {
  const Layout layouts[] = {
      {"everything", true, true, true},      {"boot image only", true, false, false},
      {"OS image only", false, true, false}, {"applications only", false, false, true},
      {"both images", true, true, false},
  };
  for (const Layout& l : layouts) {
    SCOPED_TRACE(l.name);
    fs::remove_all(dir_ / "SD_CARD/SYSTEM");
    fs::remove_all(dir_ / "Temp");
    fs::create_directories(dir_ / "SD_CARD/SYSTEM");
    fs::create_directories(dir_ / "Temp");
    if (l.boot) Put("SD_CARD/SYSTEM/Ostrane_Boot.bin", "boot image");
    if (l.os) Put("SD_CARD/SYSTEM/nk.bin", "os image");
    if (l.app) {
      Put("SD_CARD/SYSTEM/App/Main.exe", "main");
      Put("SD_CARD/SYSTEM/App/Kivelstone/Map.dat", "map");
    }
    WritePackageManifests();
    EXPECT_EQ(Gate(), 1);
    EXPECT_TRUE(Messages().empty());
  }
}

TEST_F(CrcGate, OnlyTheOsImageNeedsOnlyItsManifestAndAnExtraOneIsIgnored) {
  Put("SD_CARD/SYSTEM/nk.bin", "os image");
  WritePackageManifests();
  Put("SD_CARD/SYSTEM/crcNOR.ini", "0x12345678\\SD_CARD\\SYSTEM\\Ostrane_Boot.bin\r");
  Put("SD_CARD/SYSTEM/crcApp.ini", "nonsense");
  EXPECT_EQ(Gate(), 1);
  EXPECT_EQ(TempEntries(), (std::vector<std::string>{"crcOS.ini"}));
}

TEST_F(CrcGate, FilesOutsideAppAndKivelstoneAreNotChecked) {
  PutFullPackage();
  WritePackageManifests();
  ASSERT_EQ(Gate(), 1);
  Put("SD_CARD/SYSTEM/App/Other/skipped.dat", "changed");
  Put("SD_CARD/SYSTEM/App/Other/new.dat", "new");
  Put("SD_CARD/SYSTEM/App/Kivelstone/Deep/deeper.dat", "changed too");
  fs::remove(dir_ / "SD_CARD/SYSTEM/App/link.txt");
  fs::create_symlink("Main.exe", dir_ / "SD_CARD/SYSTEM/App/link.txt");
  EXPECT_EQ(Gate(), 1);
}

// ---- Fail ----

class CrcGateFails : public CrcGate {
 public:
  using CrcGate::Get;
  using CrcGate::Put;
  void Remove(const std::string& relative) { fs::remove(dir_ / relative); }
};

struct Breakage {
  const char* name;
  std::function<void(CrcGateFails&)> apply;
};

TEST_F(CrcGateFails, ForEveryKindOfMismatch) {
  const auto edit_app = [](const std::function<std::string(std::string)>& edit) {
    return [edit](CrcGateFails& f) {
      f.Put("SD_CARD/SYSTEM/crcApp.ini", edit(f.Get("SD_CARD/SYSTEM/crcApp.ini")));
    };
  };
  const Breakage cases[] = {
      {"lower-case hex", edit_app([](std::string m) {
         std::vector<std::string> lines = SplitAfterCr(m);
         for (std::string& line : lines) {
           for (size_t i = 2; i < 10; ++i) line[i] = static_cast<char>(tolower(line[i]));
         }
         EXPECT_NE(Join(lines), m) << "no hex letter to lower";
         return Join(lines);
       })},
      {"CR LF line ends", edit_app([](std::string m) {
         std::string out;
         for (char c : m) out += c == '\r' ? std::string("\r\n") : std::string(1, c);
         return out;
       })},
      {"LF line ends", edit_app([](std::string m) {
         std::replace(m.begin(), m.end(), '\r', '\n');
         return m;
       })},
      {"reordered lines", edit_app([](std::string m) {
         std::vector<std::string> lines = SplitAfterCr(m);
         std::reverse(lines.begin(), lines.end());
         return Join(lines);
       })},
      {"last CR missing", edit_app([](std::string m) { return m.substr(0, m.size() - 1); })},
      {"extra line",
       edit_app([](std::string m) { return m + "0x00000000\\SD_CARD\\SYSTEM\\App\\extra.dat\r"; })},
      {"capitals in a name", edit_app([](std::string m) {
         const size_t at = m.find("readme.txt");
         EXPECT_NE(at, std::string::npos);
         return m.replace(at, 10, "README.TXT");
       })},
      {"changed application file",
       [](CrcGateFails& t) { t.Put("SD_CARD/SYSTEM/App/Main.exe", "other"); }},
      {"changed Kivelstone file",
       [](CrcGateFails& t) { t.Put("SD_CARD/SYSTEM/App/Kivelstone/Map.DAT", "other"); }},
      {"new application file", [](CrcGateFails& t) { t.Put("SD_CARD/SYSTEM/App/new.dat", "new"); }},
      {"changed OS image", [](CrcGateFails& t) { t.Put("SD_CARD/SYSTEM/nk.bin", "other"); }},
      {"changed boot image",
       [](CrcGateFails& t) { t.Put("SD_CARD/SYSTEM/Ostrane_Boot.bin", "other"); }},
      {"missing crcApp.ini", [](CrcGateFails& t) { t.Remove("SD_CARD/SYSTEM/crcApp.ini"); }},
      {"missing crcOS.ini", [](CrcGateFails& t) { t.Remove("SD_CARD/SYSTEM/crcOS.ini"); }},
      {"missing crcNOR.ini", [](CrcGateFails& t) { t.Remove("SD_CARD/SYSTEM/crcNOR.ini"); }},
      {"empty crcApp.ini", [](CrcGateFails& t) { t.Put("SD_CARD/SYSTEM/crcApp.ini", ""); }},
      {"empty crcNOR.ini", [](CrcGateFails& t) { t.Put("SD_CARD/SYSTEM/crcNOR.ini", ""); }},
  };
  for (const Breakage& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_ / "SD_CARD/SYSTEM");
    fs::create_directories(dir_ / "SD_CARD/SYSTEM");
    PutFullPackage();
    WritePackageManifests();
    ASSERT_EQ(Gate(), 1) << "the intact package should pass";
    c.apply(*this);
    testing::internal::CaptureStdout();
    EXPECT_EQ(Gate(), 0);
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(Messages().empty());
  }
}

TEST_F(CrcGate, MismatchingApplicationManifestIsPrintedForDiagnosis) {
  Put("SD_CARD/SYSTEM/App/Main.exe", "main");
  WritePackageManifests();
  Put("SD_CARD/SYSTEM/App/Main.exe", "changed");
  testing::internal::CaptureStdout();
  EXPECT_EQ(Gate(), 0);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.rfind("SRC ", 0), 0u) << out;
  EXPECT_NE(out.find("\r\n\r\n\r\nTAR "), std::string::npos) << out;
  EXPECT_NE(out.find(Line(Crc32("changed"), "\\SD_CARD\\SYSTEM\\App\\main.exe")), std::string::npos)
      << out;
}

TEST_F(CrcGate, ChangePastTheFirst5000BytesOfALongManifestFails) {
  for (int i = 0; i < 150; ++i) {
    char name[64];
    snprintf(name, sizeof name, "file_with_a_fairly_long_name_%03d.dat", i);
    Put(std::string("SD_CARD/SYSTEM/App/") + name, "content " + std::to_string(i));
  }
  WritePackageManifests();
  const std::string package = Get("SD_CARD/SYSTEM/crcApp.ini");
  ASSERT_GT(package.size(), 5000u);
  ASSERT_EQ(Gate(), 1);

  // The file of the last line.
  const std::vector<std::string> lines = SplitAfterCr(package);
  const std::string last = lines.back();
  ASSERT_GE(package.size() - last.size(), 5000u) << "the last line should lie past byte 5000";
  const std::string name =
      last.substr(10 + strlen(kAppPrefix), last.size() - 11 - strlen(kAppPrefix));
  ASSERT_TRUE(Has("SD_CARD/SYSTEM/App/" + name)) << name;
  Put("SD_CARD/SYSTEM/App/" + name, "changed");

  testing::internal::CaptureStdout();
  EXPECT_EQ(Gate(), 0);
  testing::internal::GetCapturedStdout();
  const std::string made = Get("Temp/crcApp.ini");
  ASSERT_EQ(made.size(), package.size());
  EXPECT_EQ(made.compare(0, 5000, package, 0, 5000), 0) << "the first 5000 bytes should agree";
  EXPECT_NE(made, package);
}

TEST_F(CrcGate, MissingOrEmptyPackageManifestFailsWithoutMessage) {
  Put("SD_CARD/SYSTEM/App/Main.exe", "main");
  EXPECT_EQ(Gate(), 0);
  EXPECT_TRUE(Messages().empty());
  EXPECT_TRUE(Has("Temp/crcApp.ini"));

  Put("SD_CARD/SYSTEM/crcApp.ini", "");
  EXPECT_EQ(Gate(), 0);
  EXPECT_TRUE(Messages().empty());
}

// ---- The gate switched off ----

TEST_F(CrcGate, NoCheckMarkerPassesAtOnceAndWritesNothing) {
  for (bool folder : {false, true}) {
    SCOPED_TRACE(folder ? "marker folder" : "marker file");
    fs::remove_all(dir_ / "SD_CARD/SYSTEM");
    PutFullPackage();
    if (folder) {
      fs::create_directories(dir_ / "SD_CARD/SYSTEM/체크하지마");
    } else {
      Put("SD_CARD/SYSTEM/체크하지마", "");
    }
    EXPECT_EQ(Gate("-\n",
                   [](CRefirmDlg& d) {
                     d.done = 3;
                     d.total = 4;
                   }),
              1);
    EXPECT_TRUE(TempEntries().empty());
    EXPECT_TRUE(rig_->events.empty()) << rig_->events.front().text();
  }
}

// ---- The unit's manifest cannot be made ----

TEST_F(CrcGate, AppManifestThatCannotBeCreatedShowsItsMessageAndFails) {
  Put("SD_CARD/SYSTEM/nk.bin", "os image");
  Put("SD_CARD/SYSTEM/App/Main.exe", "main");
  WritePackageManifests();
  fs::remove_all(dir_ / "Temp");
  EXPECT_EQ(Gate("tap 1 1\n"), 0);
  EXPECT_EQ(Messages(), (std::vector<std::string>{std::string(kManifestFailed) + " (0, 1500)"}));
  EXPECT_FALSE(Has("Temp"));
}

TEST_F(CrcGate, ImageManifestThatCannotBeCreatedFailsWithoutMessage) {
  Put("SD_CARD/SYSTEM/nk.bin", "os image");
  WritePackageManifests();
  fs::remove_all(dir_ / "Temp");
  EXPECT_EQ(Gate("-\n"), 0);
  EXPECT_TRUE(Messages().empty());
}

// ---- Progress ----

TEST_F(CrcGate, ProgressCountsEveryFileAndRisesPerLine) {
  PutFullPackage();
  WritePackageManifests();
  // Files under App at all levels (link left out): 3 + 2 + 1 + 1, and both images.
  const int64_t total = 7 + 2;
  const int64_t lines = 2 + 5;
  ASSERT_EQ(Gate("-\n",
                 [](CRefirmDlg& d) {
                   d.done = 40;
                   d.total = 50;
                 }),
            1);
  const std::vector<JsonLine> statuses = Statuses();
  ASSERT_EQ(statuses.size(), static_cast<size_t>(lines + 1));
  for (size_t i = 0; i < statuses.size(); ++i) {
    EXPECT_EQ(statuses[i].Int("code"), 106) << i;
    EXPECT_EQ(statuses[i].Int("total"), total) << i;
    EXPECT_EQ(statuses[i].Int("done"), static_cast<int64_t>(i)) << i;
  }
}

TEST_F(CrcGate, ProgressOfApplicationsOnly) {
  Put("SD_CARD/SYSTEM/App/a.dat", "a");
  Put("SD_CARD/SYSTEM/App/b.dat", "b");
  Put("SD_CARD/SYSTEM/App/Other/Deeper/c.dat", "c");
  WritePackageManifests();
  ASSERT_EQ(Gate("-\n"), 1);
  EXPECT_EQ(rig_->StatusLines(), (std::vector<std::string>{"106 0/3", "106 1/3", "106 2/3"}));
}

}  // namespace
