// Boot-loader and OS flashing in process, on a temporary unit root whose
// Windows folder holds the stand-in flashing libraries: the image reaching
// the library byte for byte, the flags, the card clean-up and the keep
// marker, every failure and its messages, the progress the libraries report,
// the form of the path each library gets, and the library loader itself.
// One whole run of the built tool flashes an OS image through its library.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/messages.h"
#include "app/refirm_dlg.h"
#include "platform/library.h"
#include "platform/text.h"
#include "platform/unit_root.h"
#include "tests/support/dialog_rig.h"
#include "tests/support/pattern_bytes.h"
#include "tests/support/unit_fixture.h"

namespace {

namespace fs = std::filesystem;
using testing_support::DialogRig;

constexpr char kBootFailed[] = "부팅펌웨어 업그레이드를\n실패하였습니다.";
constexpr char kOsFailed[] = "운영체제 업그레이드를\n실패하였습니다.";
constexpr char kNorMissing[] = "\r\n NorUp.dll 파일을 찾을 수 없습니다 .";
constexpr char kNandMissing[] = "\r\n NandUp.dll 파일을 찾을 수 없습니다 .";
constexpr char kQueryMissing[] = "\r\nGetInformationOfUpdate 함수를 찾을 수 없습니다 .";
constexpr char kNorEntryMissing[] = "\r\nNorUpdate 함수를 찾을 수 없습니다 .";
constexpr char kNandEntryMissing[] = "\r\nNandUpdate 함수를 찾을 수 없습니다 .";

constexpr char kBootImage[] = "SD_CARD/SYSTEM/Ostrane_Boot.bin";
constexpr char kOsImage[] = "SD_CARD/SYSTEM/nk.bin";
constexpr char kOsImageCopy[] = "SD_CARD/nk.bin";
constexpr char kCrcNor[] = "SD_CARD/SYSTEM/crcNOR.ini";
constexpr char kCrcOs[] = "SD_CARD/SYSTEM/crcOS.ini";
constexpr char kKeepMarker[] = "SD_CARD/SYSTEM/지우지마";

std::string ReadWhole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string Box(const std::string& text, int kind, int timeout) {
  return text + " (" + std::to_string(kind) + ", " + std::to_string(timeout) + ")";
}

// The two steps, as the tests meet them.
struct Step {
  const char* name;
  bool os;
  const char* image;
  const char* manifest;
  const char* device;  // the stand-in's file names in dev/
  int code;
  uint32_t poll_ms;
  uint32_t success_ms;
  const char* failed;
  const char* library;  // under Windows/
  const char* library_missing;
  const char* entry_missing;
  std::vector<const char*> cleaned;  // deleted after success

  void Run(CRefirmDlg& dialog) const { os ? dialog.Update_OS() : dialog.Update_NOR(); }
  int32_t Status(const CRefirmDlg& dialog) const { return os ? dialog.osStatus : dialog.norStatus; }
};

const Step kNor{"BootLoader",
                false,
                kBootImage,
                kCrcNor,
                "NOR",
                108,
                200,
                1000,
                kBootFailed,
                "NorUp.so",
                kNorMissing,
                kNorEntryMissing,
                {kBootImage, kCrcNor}};
const Step kOs{"OsImage",
               true,
               kOsImage,
               kCrcOs,
               "NAND",
               109,
               1000,
               2000,
               kOsFailed,
               "NandUp.so",
               kNandMissing,
               kNandEntryMissing,
               {kOsImage, kOsImageCopy, kCrcOs}};

// The dialog with the steps of the other subsystems standing in, so that the
// whole sequence can run around the two flashing steps.
class Unit : public CRefirmDlg {
 public:
  using CRefirmDlg::CRefirmDlg;
  int GetAvail() override { return 100; }
  int formatNANDFlash(int) override { return 1; }
  int GetVersion() override { return 1; }
  int CheckVersion() override { return 1; }
  int CheckTripVersion() override { return -3; }
  void CloseTripPort() override {}
  int CRCCheck() override { return 1; }
  void RunTripStep() override {}
  void FindFileCount(std::u16string_view, uint32_t*) override {}
  void InstallApplications() override { installed = true; }
  bool installed = false;
};

class Flashing : public ::testing::Test {
 protected:
  Flashing() {
    char pattern[] = "/tmp/refirm-flashing-XXXXXX";
    dir_ = mkdtemp(pattern);
    for (const char* folder : {"SD_CARD/SYSTEM", "NAND_FLASH/App", "Windows", "dev"}) {
      fs::create_directories(dir_ / folder);
    }
    fs::copy_file(REFIRM_NORUP_LIBRARY, dir_ / "Windows/NorUp.so");
    fs::copy_file(REFIRM_NANDUP_LIBRARY, dir_ / "Windows/NandUp.so");
    // As the tool does at start: the libraries find the unit through it.
    setenv("REFIRM_ROOT", dir_.c_str(), 1);
  }
  ~Flashing() override { fs::remove_all(dir_); }

  void Put(const std::string& relative, const std::string& content = "x") {
    fs::create_directories((dir_ / relative).parent_path());
    std::ofstream(dir_ / relative, std::ios::binary) << content;
  }
  bool Has(const std::string& relative) { return fs::exists(dir_ / relative); }
  std::string Read(const std::string& relative) { return ReadWhole(dir_ / relative); }
  std::string Dev(const Step& step, const std::string& suffix) {
    return std::string("dev/") + step.device + suffix;
  }
  // A package image and its CRC manifest; the OS image also as the card's copy.
  std::string PutImage(const Step& step) {
    const std::string image = testing_support::PatternBytes(100003, step.code);
    Put(step.image, image);
    Put(step.manifest, "manifest");
    if (step.os) Put(kOsImageCopy, image);
    return image;
  }

  // Runs `body` on a dialog of the temporary unit; each box gets a tap.
  template <typename Dialog = CRefirmDlg, typename Body>
  void Run(const Body& body) {
    rig_.emplace(dir_.string(), "tap 1 1\ntap 1 1\ntap 1 1\ntap 1 1\ntap 1 1\n");
    // Sleeps return almost at once, so that the waits poll a working library.
    rig_->clock.on_sleep = [](uint32_t) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    Dialog& dialog = rig_->Open<Dialog>();
    body(dialog);
    flashed_ = dialog.flashed;
    upgraded_ = dialog.upgraded;
    nor_status_ = dialog.norStatus;
    os_status_ = dialog.osStatus;
    done_ = dialog.done;
    EXPECT_EQ(dialog.flashing, nullptr);
  }
  void RunStep(const Step& step) {
    Run([&](CRefirmDlg& dialog) { step.Run(dialog); });
  }
  int32_t StatusOf(const Step& step) const { return step.os ? os_status_ : nor_status_; }

  std::vector<std::string> Messages() {
    std::vector<std::string> texts;
    for (const auto& e : rig_->Named("message")) {
      texts.push_back(
          Box(e.Str("text"), static_cast<int>(e.Int("kind")), static_cast<int>(e.Int("timeout"))));
    }
    return texts;
  }
  // The codes and totals of every redraw, and the percentages in order with
  // repeats dropped.
  std::set<std::string> CodesAndTotals() {
    std::set<std::string> seen;
    for (const auto& e : rig_->Named("status")) {
      seen.insert(std::to_string(e.Int("code")) + "/" + std::to_string(e.Int("total")));
    }
    return seen;
  }
  std::vector<int64_t> Progress() {
    std::vector<int64_t> values;
    for (const auto& e : rig_->Named("status")) {
      if (values.empty() || values.back() != e.Int("done")) values.push_back(e.Int("done"));
    }
    return values;
  }
  std::string Ending() { return rig_->Ending(); }

  fs::path dir_;
  std::optional<DialogRig> rig_;  // the last run's
  int flashed_ = -1;
  int upgraded_ = -1;
  int32_t nor_status_ = -2;
  int32_t os_status_ = -2;
  uint32_t done_ = 0;
};

// ---- Success ----

struct SuccessCase {
  const Step* step;
  bool keep;
};

class FlashingSuccess : public Flashing, public ::testing::WithParamInterface<SuccessCase> {};

TEST_P(FlashingSuccess, HandsTheImageOverMarksTheRunAndTidiesTheCard) {
  const Step& step = *GetParam().step;
  const std::string image = PutImage(step);
  if (GetParam().keep) Put(kKeepMarker, "");
  RunStep(step);

  EXPECT_TRUE(Read(Dev(step, ".img")) == image) << "the image did not arrive byte for byte";
  EXPECT_FALSE(Has(Dev(step, ".img.part")));
  EXPECT_EQ(StatusOf(step), 1);
  EXPECT_EQ(flashed_, 1);
  EXPECT_EQ(upgraded_, 1);
  EXPECT_TRUE(Messages().empty());
  for (const char* path : step.cleaned) EXPECT_EQ(Has(path), GetParam().keep) << path;
  EXPECT_TRUE(Has(kKeepMarker) == GetParam().keep);

  // The blinking line of the step throughout, from 0 to a full bar.
  EXPECT_EQ(CodesAndTotals(), (std::set<std::string>{std::to_string(step.code) + "/100"}));
  const auto progress = Progress();
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.front(), 0);
  EXPECT_EQ(progress.back(), 100);
  EXPECT_EQ(done_, 100u);
  // Polls at the step's pace, then the pause after success.
  const auto sleeps = rig_->clock.sleeps();
  ASSERT_GE(sleeps.size(), 2u);
  EXPECT_EQ(sleeps.back(), step.success_ms);
  for (size_t i = 0; i + 1 < sleeps.size(); ++i) EXPECT_EQ(sleeps[i], step.poll_ms) << i;
}

INSTANTIATE_TEST_SUITE_P(Flashing, FlashingSuccess,
                         ::testing::Values(SuccessCase{&kNor, false}, SuccessCase{&kNor, true},
                                           SuccessCase{&kOs, false}, SuccessCase{&kOs, true}),
                         [](const auto& info) {
                           return std::string(info.param.step->name) +
                                  (info.param.keep ? "KeepMarker" : "");
                         });

// ---- Failure ----

enum class Cause { kLibraryFails, kNoLibrary, kNotALibrary, kNoProgressQuery, kNoFlashEntry };

struct FailureCase {
  const char* name;
  const Step* step;
  Cause cause;
};

class FlashingFailure : public Flashing, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(FlashingFailure, ShowsItsMessagesLeavesTheCardAndEnds) {
  const Step& step = *GetParam().step;
  const std::string image = PutImage(step);
  const fs::path library = dir_ / "Windows" / step.library;
  std::vector<std::string> expected;
  switch (GetParam().cause) {
    case Cause::kLibraryFails:
      Put(Dev(step, ".fail"), "");
      Put(Dev(step, ".lockstep"), "");
      break;
    case Cause::kNoLibrary:
      fs::remove(library);
      expected.push_back(Box(step.library_missing, 0, 1500));
      break;
    case Cause::kNotALibrary:
      fs::remove(library);
      Put(fs::relative(library, dir_).string(), "not a library\n");
      expected.push_back(Box(step.library_missing, 0, 1500));
      break;
    case Cause::kNoProgressQuery:
      fs::remove(library);
      fs::copy_file(REFIRM_NO_ENTRY_LIBRARY, library);
      expected.push_back(Box(kQueryMissing, 0, 1500));
      break;
    case Cause::kNoFlashEntry:
      fs::remove(library);
      fs::copy_file(REFIRM_QUERY_ONLY_LIBRARY, library);
      expected.push_back(Box(step.entry_missing, 0, 1500));
      break;
  }
  expected.push_back(Box(step.failed, 0, 1500));
  RunStep(step);

  EXPECT_EQ(Messages(), expected);
  EXPECT_EQ(StatusOf(step), -1);
  EXPECT_EQ(flashed_, 0);
  EXPECT_EQ(upgraded_, 0);
  for (const char* path : step.cleaned) EXPECT_TRUE(Has(path)) << path;
  EXPECT_TRUE(Read(step.image) == image);
  EXPECT_FALSE(Has(Dev(step, ".img")));
  EXPECT_FALSE(Has(Dev(step, ".img.part")));
  EXPECT_EQ(CodesAndTotals(), (std::set<std::string>{std::to_string(step.code) + "/100"}));
  if (GetParam().cause == Cause::kLibraryFails) {
    // The bar keeps the last percentage the library reported.
    EXPECT_EQ(Progress(), (std::vector<int64_t>{0, 10, 20, 30, 40, 50}));
    EXPECT_EQ(done_, 50u);
  } else {
    // Without a published progress query nothing is polled onto the bar.
    EXPECT_EQ(Progress(), (std::vector<int64_t>{0}));
    EXPECT_EQ(done_, 0u);
  }
}

std::vector<FailureCase> FailureCases() {
  std::vector<FailureCase> cases;
  for (const Step* step : {&kNor, &kOs}) {
    cases.push_back({"LibraryFails", step, Cause::kLibraryFails});
    cases.push_back({"NoLibrary", step, Cause::kNoLibrary});
    cases.push_back({"NotALibrary", step, Cause::kNotALibrary});
    cases.push_back({"NoProgressQuery", step, Cause::kNoProgressQuery});
    cases.push_back({"NoFlashEntry", step, Cause::kNoFlashEntry});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Flashing, FlashingFailure, ::testing::ValuesIn(FailureCases()),
                         [](const auto& info) {
                           return std::string(info.param.step->name) + info.param.name;
                         });

// ---- Progress ----

struct ProgressCase {
  const Step* step;
  bool over;
  std::vector<int64_t> expected;
};

class FlashingProgress : public Flashing, public ::testing::WithParamInterface<ProgressCase> {};

TEST_P(FlashingProgress, EveryReportedPercentageReachesTheBar) {
  const Step& step = *GetParam().step;
  PutImage(step);
  Put(Dev(step, ".lockstep"), "");
  if (GetParam().over) Put(Dev(step, ".over"), "");
  RunStep(step);

  EXPECT_EQ(StatusOf(step), 1);
  EXPECT_EQ(flashed_, 1);
  EXPECT_EQ(Progress(), GetParam().expected);
  EXPECT_EQ(CodesAndTotals(), (std::set<std::string>{std::to_string(step.code) + "/100"}));
}

const std::vector<int64_t> kTenths{0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100};
// Above 100 % the bar is full (the screen caps it); success sets 100.
const std::vector<int64_t> kOver{0, 15, 30, 45, 60, 75, 90, 105, 120, 135, 150, 100};

INSTANTIATE_TEST_SUITE_P(
    Flashing, FlashingProgress,
    ::testing::Values(ProgressCase{&kNor, false, kTenths}, ProgressCase{&kNor, true, kOver},
                      ProgressCase{&kOs, false, kTenths}, ProgressCase{&kOs, true, kOver}),
    [](const auto& info) {
      return std::string(info.param.step->name) + (info.param.over ? "Over100" : "");
    });

// A redraw above 100 % shows the same full bar and percentage as one at
// 100 % (the status line blinks above 100 %, so one of two redraws matches).
TEST_F(Flashing, ProgressAbove100ShowsAFullBar) {
  std::vector<std::unique_ptr<ui::Surface>> pictures;
  Run([&](CRefirmDlg& dialog) {
    dialog.total = 100;
    for (uint32_t done : {100u, 150u, 150u}) {
      dialog.done = done;
      dialog.DrawBar(108);
      pictures.push_back(std::make_unique<ui::Surface>(800, 480));
      dialog.CopySurface(*pictures.back());
    }
  });
  ASSERT_EQ(pictures.size(), 3u);
  const auto same = [](const ui::Surface& a, const ui::Surface& b) {
    for (int y = 0; y < 480; ++y) {
      for (int x = 0; x < 800; ++x) {
        if (!(a.At(x, y) == b.At(x, y))) return false;
      }
    }
    return true;
  };
  EXPECT_TRUE(same(*pictures[0], *pictures[1]) || same(*pictures[0], *pictures[2]));
}

// ---- The path each library gets ----

TEST_F(Flashing, BootLoaderLibraryGetsUtf16AndOsLibraryGets8BitText) {
  PutImage(kNor);
  PutImage(kOs);
  Run([](CRefirmDlg& dialog) {
    dialog.Update_NOR();
    dialog.Update_OS();
  });
  std::string utf16;
  for (char16_t c : std::u16string(u"\\SD_CARD\\SYSTEM\\Ostrane_Boot.bin")) {
    utf16 += static_cast<char>(c & 0xFF);
    utf16 += static_cast<char>(c >> 8);
  }
  EXPECT_TRUE(Read("dev/NOR.path") == utf16);
  EXPECT_EQ(Read("dev/NAND.path"), "\\SD_CARD\\SYSTEM\\nk.bin");
}

// ---- No image ----

TEST_F(Flashing, WithoutImagesBothStepsDoNothing) {
  Run([](CRefirmDlg& dialog) {
    dialog.norStatus = 7;
    dialog.osStatus = 7;
    dialog.flashed = 0;
    dialog.upgraded = 0;
    dialog.Update_NOR();
    dialog.Update_OS();
  });
  EXPECT_TRUE(rig_->events.empty());
  EXPECT_EQ(nor_status_, 7);
  EXPECT_EQ(os_status_, 7);
  EXPECT_EQ(flashed_, 0);
  EXPECT_EQ(upgraded_, 0);
  EXPECT_TRUE(rig_->clock.sleeps().empty());
  EXPECT_FALSE(Has("dev/NOR.path"));
  EXPECT_FALSE(Has("dev/NAND.path"));
}

// ---- Within the sequence ----

struct SequenceCase {
  const char* name;
  const char* nor_trouble;  // a file in dev/ that makes the boot loader fail, or null
  const char* os_trouble;
  std::vector<std::string> messages;
  std::string ending;
  std::vector<std::string> kept;  // on the card afterwards
  std::vector<std::string> gone;
};

class FlashingSequence : public Flashing, public ::testing::WithParamInterface<SequenceCase> {};

TEST_P(FlashingSequence, AFailedStepLetsTheSequenceGoOn) {
  const SequenceCase& c = GetParam();
  PutImage(kNor);
  PutImage(kOs);
  Put("SD_CARD/SYSTEM/version_VD4.ini", "VD4|2.0|b1|o1|a1|X|RA2T09|7");
  if (c.nor_trouble != nullptr) fs::remove(dir_ / "Windows" / c.nor_trouble);
  if (c.os_trouble != nullptr) Put(c.os_trouble, "");
  bool installed = true;
  Run<Unit>([&](Unit& dialog) {
    dialog.Update();
    installed = dialog.installed;
  });
  EXPECT_EQ(Messages(), c.messages);
  EXPECT_EQ(Ending(), c.ending);
  EXPECT_FALSE(installed);
  EXPECT_TRUE(Has("dev/NAND.path")) << "the OS step did not run";
  for (const auto& path : c.kept) EXPECT_TRUE(Has(path)) << path;
  for (const auto& path : c.gone) EXPECT_FALSE(Has(path)) << path;
  const bool any = c.ending == "reboot";
  EXPECT_EQ(flashed_, any ? 1 : 0);
  EXPECT_EQ(upgraded_, any ? 1 : 0);
}

const std::string kCompleted = Box(platform::ToUtf8(messages::kCompleted), 0, 1500);
const std::string kNoPackage = Box(platform::ToUtf8(messages::kNoPackage), 0, 1500);

INSTANTIATE_TEST_SUITE_P(
    Flashing, FlashingSequence,
    ::testing::Values(SequenceCase{"BothWritten",
                                   nullptr,
                                   nullptr,
                                   {kCompleted},
                                   "reboot",
                                   {},
                                   {kBootImage, kCrcNor, kOsImage, kOsImageCopy, kCrcOs,
                                    "SD_CARD/SYSTEM/version_VD4.ini"}},
                      SequenceCase{
                          "BootLoaderFails",
                          "NorUp.so",
                          nullptr,
                          {Box(kNorMissing, 0, 1500), Box(kBootFailed, 0, 1500), kCompleted},
                          "reboot",
                          {kBootImage, kCrcNor},
                          {kOsImage, kOsImageCopy, kCrcOs}},
                      SequenceCase{"OsImageFails",
                                   nullptr,
                                   "dev/NAND.fail",
                                   {Box(kOsFailed, 0, 1500), kCompleted},
                                   "reboot",
                                   {kOsImage, kOsImageCopy, kCrcOs},
                                   {kBootImage, kCrcNor}},
                      SequenceCase{"BothFail",
                                   "NorUp.so",
                                   "dev/NAND.fail",
                                   {Box(kNorMissing, 0, 1500), Box(kBootFailed, 0, 1500),
                                    Box(kOsFailed, 0, 1500), kNoPackage},
                                   "launcher",
                                   {kBootImage, kCrcNor, kOsImage, kOsImageCopy, kCrcOs,
                                    "SD_CARD/SYSTEM/version_VD4.ini"},
                                   {}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- The library loader ----

TEST_F(Flashing, LibraryLoadsLooksUpAndUnloads) {
  platform::PosixLibraryLoader loader;
  std::unique_ptr<platform::Library> library;
  ASSERT_EQ(loader.Load((dir_ / "Windows/NandUp.so").string(), &library), platform::Error::kOk);
  ASSERT_NE(library, nullptr);
  EXPECT_NE(library->Symbol("GetInformationOfUpdate"), nullptr);
  EXPECT_NE(library->Symbol("NandUpdate"), nullptr);
  EXPECT_EQ(library->Symbol("NorUpdate"), nullptr);
  library->Unload();
  EXPECT_EQ(library->Symbol("GetInformationOfUpdate"), nullptr);
  library->Unload();  // a second release does nothing
}

TEST_F(Flashing, LibraryThatCannotBeLoaded) {
  Put("Windows/Text.so", "not a library\n");
  fs::create_directories(dir_ / "Windows/Folder.so");
  const struct {
    const char* path;
    platform::Error error;
  } cases[] = {
      {"Windows/Missing.so", platform::Error::kNotFound},
      {"Windows/Text.so", platform::Error::kInvalid},
      {"Windows/Folder.so", platform::Error::kInvalid},
  };
  platform::PosixLibraryLoader loader;
  for (const auto& c : cases) {
    std::unique_ptr<platform::Library> library;
    EXPECT_EQ(loader.Load((dir_ / c.path).string(), &library), c.error) << c.path;
    EXPECT_EQ(library, nullptr) << c.path;
  }
}

TEST_F(Flashing, UnitLibrariesAreSharedObjectsInTheWindowsFolder) {
  fs::rename(dir_ / "Windows", dir_ / "WINDOWS");
  platform::UnitRoot root(dir_.string());
  const struct {
    const char16_t* name;
    std::string host;
  } cases[] = {
      {u"NorUp.dll", (dir_ / "WINDOWS/NorUp.so").string()},
      {u"NandUp.dll", (dir_ / "WINDOWS/NandUp.so").string()},
      {u"nandup.DLL", (dir_ / "WINDOWS/NandUp.so").string()},
      {u"Other", (dir_ / "WINDOWS/Other.so").string()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::UnitLibraryPath(root, c.name), c.host) << platform::ToUtf8(c.name);
  }
}

// ---- A whole run of the built tool ----

TEST(FlashingRun, TheToolFlashesTheOsImageThroughItsLibraryAndReboots) {
  using testing_support::RunOptions;
  using testing_support::RunResult;
  using testing_support::UnitFixture;
  UnitFixture unit;
  const std::string image = testing_support::PatternBytes(70001, 3);
  unit.WriteFile("SD_CARD/SYSTEM/nk.bin", image);
  unit.WriteFile("SD_CARD/SYSTEM/version_VD4.ini", "VD4|2.0|b1|o1|a1|X|RA2T09|7");
  unit.WriteFile("dev/DSK1", "1073741824");
  unit.AddMarker("SD_CARD/SYSTEM/체크하지마");
  unit.AddMarker("SD_CARD/SYSTEM/트립체크하지마");
  fs::copy_file(REFIRM_NANDUP_LIBRARY, unit.Path("Windows/NandUp.so"));
  RunOptions options;
  // The tool itself tells the library where the unit is.
  options.env = {"REFIRM_ROOT=/nonexistent"};
  const RunResult run = unit.Run("tap 1 1\ntap 1 1\ntap 1 1\n", options);

  SCOPED_TRACE(run.Describe());
  EXPECT_EQ(run.how, "reboot");
  EXPECT_TRUE(unit.ReadFile("dev/NAND.img") == image);
  EXPECT_FALSE(unit.Exists("SD_CARD/SYSTEM/nk.bin"));
  std::vector<std::string> texts;
  for (const auto& m : run.Named("message")) texts.push_back(m.Str("text"));
  EXPECT_EQ(texts, (std::vector<std::string>{platform::ToUtf8(messages::kCompleted)}));
  int os_lines = 0;
  for (const auto& s : run.Named("status")) os_lines += s.Int("code") == 109;
  EXPECT_GE(os_lines, 2);
}

}  // namespace
