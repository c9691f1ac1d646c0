// Boot-loader and OS flashing. Directly: driving a library (what is loaded,
// looked up and when, every way it can be missing, the status word), the
// wait and the progress it hands on, and the path each entry point gets,
// with libraries of the test's own and with the stand-in flashing libraries.
// On the dialog, on a temporary unit root whose Windows folder holds the
// stand-ins: the image reaching the library byte for byte, the flags, the
// card clean-up and the keep marker, every failure and its messages, the bar,
// the sequence around the steps; and the library loader itself. One whole run
// of the built tool flashes an OS image through its library.

#include "storage/flashing.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/messages.h"
#include "app/refirm_dlg.h"
#include "integrity/crc32.h"
#include "integrity/crc_manifest.h"
#include "platform/codepage.h"
#include "platform/library.h"
#include "platform/text.h"
#include "platform/unit_root.h"
#include "tests/support/dialog_rig.h"
#include "tests/support/fakes.h"
#include "tests/support/pattern_bytes.h"
#include "tests/support/temp_folder.h"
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
  int CRCCheck(const AppsHeld&) override { return 1; }
  void RunTripStep() override {}
  void FindFileCount(std::u16string_view, uint64_t*) override {}
  RunEnd InstallApplications(const AppsHeld&) override {
    installed = true;
    return {RunEnd::kReboot, Outcome::kUpgraded, Reason::kNone, "", nullptr, -1};
  }
  bool installed = false;
};

class Flashing : public ::testing::Test {
 protected:
  Flashing() {
    for (const char* folder : {"SD_CARD/SYSTEM", "NAND_FLASH/App", "Temp", "Windows", "dev"}) {
      fs::create_directories(dir_.Path(folder));
    }
    fs::copy_file(REFIRM_NORUP_LIBRARY, dir_.Path("Windows/NorUp.so"));
    fs::copy_file(REFIRM_NANDUP_LIBRARY, dir_.Path("Windows/NandUp.so"));
    // As the tool does at start: the libraries find the unit through it.
    setenv("REFIRM_ROOT", dir_.path().c_str(), 1);
  }

  void Put(const std::string& relative, const std::string& content = "x") {
    fs::create_directories(fs::path(dir_.Path(relative)).parent_path());
    std::ofstream(dir_.Path(relative), std::ios::binary) << content;
  }
  // Nothing in \Temp but the gate's own manifests: no staged copy is left.
  bool TempHoldsOnlyTheGatesManifests() {
    for (const auto& entry : fs::directory_iterator(dir_.Path("Temp"))) {
      const std::string name = entry.path().filename().string();
      if (!name.starts_with("crc") || !name.ends_with(".ini")) return false;
    }
    return true;
  }
  bool Has(const std::string& relative) { return fs::exists(dir_.Path(relative)); }
  std::string Read(const std::string& relative) { return ReadWhole(dir_.Path(relative)); }
  std::string Dev(const Step& step, const std::string& suffix) {
    return std::string("dev/") + step.device + suffix;
  }
  // A package image and its CRC manifest; the OS image also as the card's
  // copy. The gate's own manifest of it too: the copy staged for the library
  // must hold the bytes the gate checked.
  std::string PutImage(const Step& step) {
    const std::string image = testing_support::PatternBytes(100003, step.code);
    Put(step.image, image);
    Put(step.manifest, "manifest");
    std::string unit = std::string("\\") + step.image;
    std::replace(unit.begin(), unit.end(), '/', '\\');
    Put(step.os ? "Temp/crcOS.ini" : "Temp/crcNOR.ini",
        ManifestLine(Crc32(reinterpret_cast<const uint8_t*>(image.data()), image.size()), unit));
    if (step.os) Put(kOsImageCopy, image);
    return image;
  }

  // Runs `body` on a dialog of the temporary unit; each box gets a tap.
  template <typename Dialog = CRefirmDlg, typename Body>
  void Run(const Body& body) {
    rig_.emplace(dir_.path(), "tap 1 1\ntap 1 1\ntap 1 1\ntap 1 1\ntap 1 1\n");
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
    EXPECT_EQ(dialog.flashing_job(), nullptr);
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

  testing_support::TempFolder dir_{"flashing"};
  std::optional<DialogRig> rig_;  // the last run's
  int flashed_ = -1;
  int upgraded_ = -1;
  int32_t nor_status_ = -2;
  int32_t os_status_ = -2;
  uint32_t done_ = 0;
};

// ---- Driving a library, directly ----

// What was asked of the libraries of the test's own and their entry points,
// in order: "load PATH", "symbol NAME", "unload", "NorUpdate PATH FLAGS".
class CallLog {
 public:
  void Add(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }
  std::vector<std::string> Take() {
    std::lock_guard lock(mutex_);
    return std::exchange(calls_, {});
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> calls_;
};

CallLog& Calls() {
  static CallLog calls;
  return calls;
}

// The entry points of the test's own. The flash entries answer `entry_result`.
std::atomic<int> query_value{0};
std::atomic<int> entry_result{1};

int ReportProgress() {
  return query_value.load();
}

int NorEntry(const char16_t* path, int flags) {
  Calls().Add("NorUpdate " + platform::ToUtf8(path) + " " + std::to_string(flags));
  return entry_result.load();
}

int NandEntry(const char* path, int flags) {
  // All of the buffer the library is promised: a shorter one is an overrun
  // under the address sanitizer.
  char buffer[260];
  std::memcpy(buffer, path, sizeof buffer);
  Calls().Add("NandUpdate " + std::string(buffer) + " " + std::to_string(flags));
  return entry_result.load();
}

void* Address(auto* function) {
  return reinterpret_cast<void*>(function);
}

// A library of the test's own: its symbols are the test's functions.
class StandInLibrary : public platform::Library {
 public:
  explicit StandInLibrary(std::map<std::string, void*> symbols) : symbols_(std::move(symbols)) {}
  ~StandInLibrary() override { Unload(); }
  void* Symbol(const char* name) override {
    Calls().Add(std::string("symbol ") + name);
    const auto found = symbols_.find(name);
    return loaded_ && found != symbols_.end() ? found->second : nullptr;
  }
  void Unload() override {
    if (loaded_) Calls().Add("unload");
    loaded_ = false;
  }

 private:
  const std::map<std::string, void*> symbols_;
  bool loaded_ = true;
};

// Loads every path as a library with `symbols`, or fails with `error`.
class StandInLoader : public platform::LibraryLoader {
 public:
  platform::Error Load(const std::string& host_path,
                       std::unique_ptr<platform::Library>* library) override {
    Calls().Add("load " + host_path);
    if (error != platform::Error::kOk) return error;
    *library = std::make_unique<StandInLibrary>(symbols);
    return platform::Error::kOk;
  }
  platform::Error error = platform::Error::kOk;
  std::map<std::string, void*> symbols = {
      {storage::kProgressQueryName, Address(&ReportProgress)},
      {storage::kNorEntryName, Address(&NorEntry)},
      {storage::kNandEntryName, Address(&NandEntry)},
  };
};

struct DriveCase {
  const char* name;
  platform::Error load_error;
  std::vector<const char*> lacking;  // symbols the library does not have
  int flash_result;
  storage::FlashMissing missing;
  int32_t status;
  std::vector<std::string> asked;  // of the library, after its load
};

const DriveCase kDriveCases[] = {
    {"NoLibrary", platform::Error::kNotFound, {}, 1, storage::FlashMissing::kLibrary, 0, {}},
    {"NotALibrary", platform::Error::kInvalid, {}, 1, storage::FlashMissing::kLibrary, 0, {}},
    {"NoProgressQuery",
     platform::Error::kOk,
     {storage::kProgressQueryName},
     1,
     storage::FlashMissing::kProgressQuery,
     0,
     {"symbol GetInformationOfUpdate"}},
    {"NoEntry",
     platform::Error::kOk,
     {storage::kNandEntryName},
     1,
     storage::FlashMissing::kEntry,
     0,
     {"symbol GetInformationOfUpdate", "symbol NandUpdate"}},
    {"Succeeds",
     platform::Error::kOk,
     {},
     1,
     storage::FlashMissing::kNothing,
     1,
     {"symbol GetInformationOfUpdate", "symbol NandUpdate"}},
    {"AnyNonZeroSucceeds",
     platform::Error::kOk,
     {},
     -1,
     storage::FlashMissing::kNothing,
     1,
     {"symbol GetInformationOfUpdate", "symbol NandUpdate"}},
    {"ZeroFails",
     platform::Error::kOk,
     {},
     0,
     storage::FlashMissing::kNothing,
     -1,
     {"symbol GetInformationOfUpdate", "symbol NandUpdate"}},
};

// The library is looked up in order, the flash gets the entry point while the
// progress query is published, the outcome lands in the status word, and the
// library stays loaded: the step releases it once its thread has ended.
TEST(FlashingDrive, LoadsLooksUpFlashesAndRecordsTheOutcome) {
  for (const DriveCase& c : kDriveCases) {
    SCOPED_TRACE(c.name);
    StandInLoader loader;
    loader.error = c.load_error;
    for (const char* name : c.lacking) loader.symbols.erase(name);
    query_value = 42;
    Calls().Take();
    int32_t status_word = 7;
    storage::FlashJob job("/unit/Windows/NandUp.so", status_word);
    EXPECT_EQ(status_word, storage::kFlashRunning);
    int flashes = 0;
    const storage::FlashMissing missing =
        storage::DriveLibrary(loader, job, storage::kNandEntryName, [&](void* entry) {
          ++flashes;
          EXPECT_EQ(entry, Address(&NandEntry));
          int value = 0;
          EXPECT_TRUE(job.Query(&value));
          EXPECT_EQ(value, 42);
          return c.flash_result;
        });
    EXPECT_EQ(missing, c.missing);
    EXPECT_EQ(status_word, c.status);
    EXPECT_EQ(flashes, c.missing == storage::FlashMissing::kNothing ? 1 : 0);
    std::vector<std::string> asked = {"load /unit/Windows/NandUp.so"};
    asked.insert(asked.end(), c.asked.begin(), c.asked.end());
    EXPECT_EQ(Calls().Take(), asked);
    EXPECT_EQ(job.library != nullptr, c.load_error == platform::Error::kOk);
    int value = 0;
    EXPECT_FALSE(job.Query(&value)) << "the progress query is still published";
    EXPECT_FALSE(job.ended.load()) << "the caller sets it, last";
    job.library.reset();
  }
}

// The wait polls at its pace and hands on each percentage it reads, as read,
// until the status word is set, the thread has ended or a stop is requested.
TEST(FlashingDrive, WaitHandsOnTheProgressUntilTheFlashEnds) {
  const struct {
    const char* name;
    bool published;
    int status_at;  // the sleep after which the status word is set
    int ended_at;   // ... the thread has ended
    int stop_at;    // ... a stop is requested; -1 before the wait
    std::vector<int> progress;
    size_t sleeps;
  } cases[] = {
      {"StatusWordSet", true, 4, 0, 0, {40, 80, 120}, 4},
      {"ThreadEnded", true, 0, 3, 0, {40, 80}, 3},
      {"NoProgressQuery", false, 0, 3, 0, {}, 3},
      {"Stopped", true, 0, 0, 2, {40, 80}, 2},
      {"StoppedBefore", true, 0, 0, -1, {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int32_t status_word = 0;
    storage::FlashJob job("/unit/Windows/NorUp.so", status_word);
    if (c.published) job.SetQuery(&ReportProgress);
    std::stop_source stop;
    if (c.stop_at < 0) stop.request_stop();
    fakes::RecordingClock clock;
    int slept = 0;
    clock.on_sleep = [&](uint32_t) {
      ++slept;
      query_value = 40 * slept;
      if (slept == c.status_at) job.status.store(storage::kFlashSucceeded);
      if (slept == c.ended_at) job.ended.store(true);
      if (slept == c.stop_at) stop.request_stop();
    };
    std::vector<int> progress;
    storage::WaitForFlash(job, clock, 250, stop.get_token(),
                          [&](int value) { progress.push_back(value); });
    EXPECT_EQ(progress, c.progress);
    EXPECT_EQ(clock.sleeps(), std::vector<uint32_t>(c.sleeps, 250));
  }
}

TEST(FlashingDrive, BootLoaderEntryGetsTheUnitPathAsUtf16) {
  Calls().Take();
  for (const int result : {0, 1, 5}) {
    entry_result = result;
    EXPECT_EQ(storage::CallNorEntry(Address(&NorEntry), u"\\SD_CARD\\지우지마\\Boot.bin"), result);
  }
  entry_result = 1;
  EXPECT_EQ(Calls().Take(),
            std::vector<std::string>(3, "NorUpdate \\SD_CARD\\지우지마\\Boot.bin 0"));
}

TEST(FlashingDrive, OsEntryGetsTheUnitPathAs8BitTextInTheUnitsCodePage) {
  const std::string hangul = platform::ToAnsi(u"지우지마");
  ASSERT_EQ(hangul.size(), 8u);  // two bytes a letter, not UTF-8's three
  const std::u16string long_path = u"\\SD_CARD\\" + std::u16string(300, u'a');
  const struct {
    std::u16string path;
    std::string received;
  } cases[] = {
      {u"\\SD_CARD\\SYSTEM\\nk.bin", "\\SD_CARD\\SYSTEM\\nk.bin"},
      {u"\\SD_CARD\\지우지마\\nk.bin", "\\SD_CARD\\" + hangul + "\\nk.bin"},
      {long_path, platform::ToUtf8(long_path).substr(0, 259)},  // cut to the buffer
  };
  for (const auto& c : cases) {
    Calls().Take();
    EXPECT_EQ(storage::CallNandEntry(Address(&NandEntry), c.path), 1);
    EXPECT_EQ(Calls().Take(), (std::vector<std::string>{"NandUpdate " + c.received + " 0"}));
  }
  entry_result = 0;
  EXPECT_EQ(storage::CallNandEntry(Address(&NandEntry), u"\\nk.bin"), 0);
  entry_result = 1;
}

// The stand-in flashing libraries, driven as the dialog drives them: a thread
// runs the library while the wait reads its progress.
struct RealDriveCase {
  const Step* step;
  const char* trouble;  // a file in dev/ that steers the library, or null
  int32_t status;
  std::vector<int64_t> progress;
};

class FlashingDriveLibrary : public Flashing,
                             public ::testing::WithParamInterface<RealDriveCase> {};

TEST_P(FlashingDriveLibrary, TheImageAndEveryPercentageGetThrough) {
  const Step& step = *GetParam().step;
  const std::string image = PutImage(step);
  Put(Dev(step, ".lockstep"), "");
  if (GetParam().trouble != nullptr) Put(Dev(step, GetParam().trouble), "");
  std::u16string unit_image = u"\\" + platform::FromUtf8(step.image);
  std::replace(unit_image.begin(), unit_image.end(), u'/', u'\\');

  platform::PosixLibraryLoader loader;
  int32_t status_word = 0;
  storage::FlashJob job(dir_.Path("Windows") + "/" + step.library, status_word);
  storage::FlashMissing missing = storage::FlashMissing::kLibrary;
  std::thread thread([&] {
    missing = storage::DriveLibrary(
        loader, job, step.os ? storage::kNandEntryName : storage::kNorEntryName, [&](void* entry) {
          return step.os ? storage::CallNandEntry(entry, unit_image)
                         : storage::CallNorEntry(entry, unit_image);
        });
    job.ended.store(true, std::memory_order_release);
  });
  fakes::RecordingClock clock;
  clock.on_sleep = [](uint32_t) { std::this_thread::sleep_for(std::chrono::milliseconds(1)); };
  std::vector<int64_t> progress;
  storage::WaitForFlash(job, clock, 5, {}, [&](int value) {
    if (progress.empty() || progress.back() != value) progress.push_back(value);
  });
  thread.join();
  job.library.reset();

  EXPECT_EQ(missing, storage::FlashMissing::kNothing);
  EXPECT_EQ(status_word, GetParam().status);
  EXPECT_EQ(progress, GetParam().progress);
  EXPECT_EQ(Has(Dev(step, ".img")), GetParam().status == storage::kFlashSucceeded);
  if (Has(Dev(step, ".img"))) {
    EXPECT_TRUE(Read(Dev(step, ".img")) == image);
  }
  // The boot-loader library gets UTF-16, the OS library 8-bit text.
  std::string path;
  for (const char16_t c : unit_image) {
    path += static_cast<char>(c & 0xFF);
    if (!step.os) path += static_cast<char>(c >> 8);
  }
  EXPECT_TRUE(Read(Dev(step, ".path")) == path);
}

const std::vector<int64_t> kTenths{0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100};
const std::vector<int64_t> kToOneHundredFifty{0, 15, 30, 45, 60, 75, 90, 105, 120, 135, 150};
const std::vector<int64_t> kToHalf{0, 10, 20, 30, 40, 50};

INSTANTIATE_TEST_SUITE_P(Flashing, FlashingDriveLibrary,
                         ::testing::Values(RealDriveCase{&kNor, nullptr, 1, kTenths},
                                           RealDriveCase{&kNor, ".over", 1, kToOneHundredFifty},
                                           RealDriveCase{&kNor, ".fail", -1, kToHalf},
                                           RealDriveCase{&kOs, nullptr, 1, kTenths},
                                           RealDriveCase{&kOs, ".over", 1, kToOneHundredFifty},
                                           RealDriveCase{&kOs, ".fail", -1, kToHalf}),
                         [](const auto& info) {
                           const char* trouble = info.param.trouble;
                           return std::string(info.param.step->name) +
                                  (trouble == nullptr                ? ""
                                   : std::string(trouble) == ".over" ? "Over100"
                                                                     : "Fails");
                         });

// What cannot be driven among real libraries: a missing file, a file that
// is no library, and libraries that lack an entry point.
TEST_F(Flashing, LibrariesThatCannotBeDriven) {
  Put("Windows/Text.so", "not a library\n");
  fs::copy_file(REFIRM_NO_ENTRY_LIBRARY, dir_.Path("Windows/NoEntry.so"));
  fs::copy_file(REFIRM_QUERY_ONLY_LIBRARY, dir_.Path("Windows/QueryOnly.so"));
  const struct {
    const char* library;
    const char* entry;
    storage::FlashMissing missing;
  } cases[] = {
      {"Missing.so", storage::kNorEntryName, storage::FlashMissing::kLibrary},
      {"Text.so", storage::kNandEntryName, storage::FlashMissing::kLibrary},
      {"NoEntry.so", storage::kNorEntryName, storage::FlashMissing::kProgressQuery},
      {"QueryOnly.so", storage::kNorEntryName, storage::FlashMissing::kEntry},
      {"QueryOnly.so", storage::kNandEntryName, storage::FlashMissing::kEntry},
      {"NorUp.so", storage::kNandEntryName, storage::FlashMissing::kEntry},
      {"NandUp.so", storage::kNorEntryName, storage::FlashMissing::kEntry},
  };
  platform::PosixLibraryLoader loader;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.library) + " " + c.entry);
    int32_t status_word = 0;
    storage::FlashJob job(dir_.Path("Windows") + "/" + c.library, status_word);
    bool flashed = false;
    EXPECT_EQ(storage::DriveLibrary(loader, job, c.entry,
                                    [&](void*) {
                                      flashed = true;
                                      return 1;
                                    }),
              c.missing);
    EXPECT_FALSE(flashed);
    EXPECT_EQ(status_word, storage::kFlashRunning);
    job.library.reset();
  }
}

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
  EXPECT_TRUE(TempHoldsOnlyTheGatesManifests()) << "the staged copy outlived its step";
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

enum class Cause { kLibraryFails, kNoLibrary, kNoProgressQuery, kNoFlashEntry };

struct FailureCase {
  const char* name;
  const Step* step;
  Cause cause;
};

class FlashingFailure : public Flashing, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(FlashingFailure, ShowsItsMessagesLeavesTheCardAndEnds) {
  const Step& step = *GetParam().step;
  const std::string image = PutImage(step);
  const fs::path library = dir_.Path("Windows") + "/" + step.library;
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
  EXPECT_TRUE(TempHoldsOnlyTheGatesManifests()) << "the staged copy outlived its step";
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

// The bar follows the library's percentages, beyond 100 % too, and is full
// after success. (Every percentage reaching the wait: FlashingDriveLibrary.)
TEST_F(Flashing, TheBarFollowsEveryReportedPercentage) {
  PutImage(kNor);
  Put(Dev(kNor, ".lockstep"), "");
  Put(Dev(kNor, ".over"), "");
  RunStep(kNor);

  EXPECT_EQ(nor_status_, 1);
  EXPECT_EQ(flashed_, 1);
  // Above 100 % the screen shows a full bar: of those updates the log keeps
  // the first, and the last of the phase, which the step's flash event
  // follows.
  EXPECT_EQ(Progress(), (std::vector<int64_t>{0, 15, 30, 45, 60, 75, 90, 105, 150}));
  EXPECT_EQ(CodesAndTotals(), (std::set<std::string>{"108/100"}));
}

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

// ---- The steps over a library of the test's own ----

// Each step loads its library from the unit's Windows folder, hands the
// entry point its image in the entry's form, and releases the library only
// once the entry has returned.
TEST_F(Flashing, EachStepHandsItsImageToItsLibraryAndReleasesItAfterwards) {
  PutImage(kNor);
  PutImage(kOs);
  StandInLoader loader;
  Calls().Take();
  rig_.emplace(dir_.path());
  Services services = rig_->services();
  services.loader = &loader;
  {
    CRefirmDlg dialog(services);
    dialog.InitVariable();
    dialog.Update_NOR();
    dialog.Update_OS();
    EXPECT_EQ(dialog.norStatus, 1);
    EXPECT_EQ(dialog.osStatus, 1);
    EXPECT_EQ(dialog.flashed, 1);
  }
  const std::string windows = dir_.Path("Windows");
  EXPECT_EQ(Calls().Take(),
            (std::vector<std::string>{
                "load " + windows + "/NorUp.so", "symbol GetInformationOfUpdate",
                "symbol NorUpdate", "NorUpdate \\Temp\\Ostrane_Boot.bin 0", "unload",
                "load " + windows + "/NandUp.so", "symbol GetInformationOfUpdate",
                "symbol NandUpdate", "NandUpdate \\Temp\\nk.bin 0", "unload"}));
  EXPECT_TRUE(rig_->MessageTexts().empty());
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
  if (c.nor_trouble != nullptr) fs::remove(dir_.Path("Windows") + "/" + c.nor_trouble);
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
  ASSERT_EQ(loader.Load(dir_.Path("Windows/NandUp.so"), &library), platform::Error::kOk);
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
  fs::create_directories(dir_.Path("Windows/Folder.so"));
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
    EXPECT_EQ(loader.Load(dir_.Path(c.path), &library), c.error) << c.path;
    EXPECT_EQ(library, nullptr) << c.path;
  }
}

TEST_F(Flashing, UnitLibrariesAreSharedObjectsInTheWindowsFolder) {
  fs::rename(dir_.Path("Windows"), dir_.Path("WINDOWS"));
  platform::UnitRoot root(dir_.path());
  const struct {
    const char16_t* name;
    std::string host;
  } cases[] = {
      {u"NorUp.dll", dir_.Path("WINDOWS/NorUp.so")},
      {u"NandUp.dll", dir_.Path("WINDOWS/NandUp.so")},
      {u"nandup.DLL", dir_.Path("WINDOWS/NandUp.so")},
      {u"Other", dir_.Path("WINDOWS/Other.so")},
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
