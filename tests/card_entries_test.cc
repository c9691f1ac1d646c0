// A card that reaches outside itself, or would make the unit wait, on a unit
// without keys, in process on a unit folder with the real host layer and
// flashing libraries. A link (to a file outside the card) or a FIFO at an
// image, a CRC manifest, the version manifest or the TRIP firmware is no
// file at all, whether it stands there from the start, with the best
// manifests a card can bring, or takes a plain file's place once the unit
// has checked the file: after the gate, and an image after its step found
// it. Nothing outside the card is read, and every run ends. A plain file of
// other bytes put in the checked file's place is not used either: what the
// unit flashes, sends or installs holds the bytes the gate checked.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <ostream>
#include <string>
#include <tuple>

#include "app/paths.h"
#include "integrity/crc_gate.h"
#include "integrity/crc_manifest.h"
#include "platform/codepage.h"
#include "platform/file_system.h"
#include "platform/unit_root.h"
#include "tests/support/pattern_bytes.h"
#include "tests/support/unit_fixture.h"
#include "tests/support/upgrade_run.h"

namespace {

namespace fs = std::filesystem;
using testing_support::Ran;
using testing_support::UnitFixture;

const char kSystem[] = "SD_CARD/SYSTEM/";
const char kOldVersion[] = "VD4|1|b1|o1|a1";
const char kNewVersion[] = "VD4|2|b2|o2|a2";

enum class Kind { kLink, kFifo, kOtherBytes };
enum class When { kBeforeTheRun, kAfterTheCheck };

struct Expected {
  const char* gate;     // "passed" or "failed PART VERDICT"; "" for no gate event
  const char* outcome;  // "refused" for a run that starts the launcher
  const char* boot;     // the boot-loader step's flash result; "" for none
  const char* os;       // the OS step's
  const char* trip;     // the trip-transfer result; "" for none
};

struct CardPath {
  const char* name;
  const char* file;  // below SYSTEM
  int checked;       // the status code once the file is checked; 0: the gate
  Expected before;   // standing there from the start
  Expected after;    // put in place of the file once it was checked
  Expected changed;  // other bytes put in its place once it was checked
};

// Read only until the gate: a change after it reaches nothing.
constexpr Expected kReadBeforeTheGate{"passed", "upgraded", "ok", "ok", ""};

const CardPath kCardPaths[] = {
    {"BootImage",
     "Ostrane_Boot.bin",
     108,
     {"passed", "upgraded", "", "ok", ""},
     {"passed", "upgraded-with-failures", "missing", "ok", ""},
     {"passed", "upgraded-with-failures", "changed", "ok", ""}},
    {"OsImage",
     "nk.bin",
     109,
     {"passed", "upgraded", "ok", "", ""},
     {"passed", "upgraded-with-failures", "ok", "missing", ""},
     {"passed", "upgraded-with-failures", "ok", "changed", ""}},
    {"BootManifest",
     "crcNOR.ini",
     0,
     {"failed boot-loader package-manifest-missing", "refused", "", "", ""},
     kReadBeforeTheGate,
     kReadBeforeTheGate},
    {"OsManifest",
     "crcOS.ini",
     0,
     {"failed os-image package-manifest-missing", "refused", "", "", ""},
     kReadBeforeTheGate,
     kReadBeforeTheGate},
    {"AppManifest",
     "crcApp.ini",
     0,
     {"failed apps package-manifest-missing", "refused", "", "", ""},
     kReadBeforeTheGate,
     kReadBeforeTheGate},
    {"VersionManifest",
     "version_VD4.ini",
     0,
     {"", "refused", "", "", ""},
     kReadBeforeTheGate,
     kReadBeforeTheGate},
    {"TripFirmware",
     "App/W4T_TRIP_ASSISTBOOT.bin",
     0,
     {"passed", "upgraded", "ok", "ok", "no-firmware"},
     // Gone from App as the install copies it: the read-back misses it.
     {"passed", "failed", "ok", "ok", "no-firmware"},
     // Not sent, and the install's copy of it is refused.
     {"passed", "failed", "ok", "ok", "changed"}},
};

void PrintTo(const CardPath& c, std::ostream* os) {
  *os << c.name;
}
void PrintTo(Kind kind, std::ostream* os) {
  *os << (kind == Kind::kLink ? "a link" : kind == Kind::kFifo ? "a FIFO" : "other bytes");
}
void PrintTo(When when, std::ostream* os) {
  *os << (when == When::kBeforeTheRun ? "from the start" : "once checked");
}

using Param = std::tuple<CardPath, Kind, When>;

class CardEntries : public testing::TestWithParam<Param> {
 protected:
  // An older version installed; a newer package with both images, the
  // applications and the TRIP firmware, and the CRC manifests the unit makes
  // of it. The board is not asked, except in the firmware's row, where the
  // force marker has the firmware sent without asking it.
  void SetUp() override {
    unit_.AddLauncher();
    unit_.WriteFile("NAND_FLASH/App/version_VD4.ini", kOldVersion);
    unit_.WriteFile(std::string(kSystem) + "version_VD4.ini", kNewVersion);
    unit_.WriteFile(std::string(kSystem) + "Ostrane_Boot.bin", boot_);
    unit_.WriteFile(std::string(kSystem) + "nk.bin", os_);
    unit_.WriteFile(std::string(kSystem) + "App/Main.exe", "the new launcher");
    unit_.WriteFile(std::string(kSystem) + "App/W4T_TRIP_ASSISTBOOT.bin", "the firmware");
    unit_.WriteFile(std::string(kSystem) + "App/Kivelstone/Map.dat", "map");
    const bool trip = std::string(Row().name) == "TripFirmware";
    unit_.AddMarker(std::string(kSystem) + (trip ? "업그레이드" : "트립체크하지마"));
    fs::copy_file(REFIRM_NORUP_LIBRARY, unit_.Path("Windows/NorUp.so"));
    fs::copy_file(REFIRM_NANDUP_LIBRARY, unit_.Path("Windows/NandUp.so"));
    WriteManifests("");
    // What a link reaches: a file of the same name outside the card that the
    // unit would take, were it read: a manifest that matches, a newer
    // version; an image or firmware of other bytes.
    const std::string name = Row().file;
    outside_ = name.find(".ini") == std::string::npos ? "outside the card"
               : name == "version_VD4.ini"            ? "VD4|9|b9|o9|a9"
                                                      : unit_.ReadFile(Card());
    unit_.WriteFile(Outside(), outside_);
  }

  static const CardPath& Row() { return std::get<0>(GetParam()); }
  static std::string Card() { return std::string(kSystem) + Row().file; }
  static std::string Outside() { return std::string("Elsewhere/") + Row().file; }

  // The package's CRC manifests as the unit makes them of the card now; for
  // an image at `odd`, a line of checksum 0x00000000, as the unit's own line
  // for a file it could not read once was.
  void WriteManifests(const std::string& odd) {
    platform::UnitRoot root(unit_.root());
    platform::PosixFileSystem files(root);
    for (const integrity::GatePart& part : integrity::GateParts(paths::kGatePaths)) {
      const std::string manifest = std::string(kSystem) + part.manifest_name;
      if (manifest == odd) continue;
      const std::string text = std::string(kSystem) + part.source_name == odd
                                   ? ManifestLine(0, platform::ToAnsi(part.source))
                                   : integrity::UnitManifest(files, paths::kGatePaths, part);
      unit_.WriteFile(manifest, text);
    }
  }

  // The card's file becomes a link outside the card, a FIFO, or a plain
  // file of other bytes.
  void MakeOdd() {
    unit_.Remove(Card());
    if (std::get<1>(GetParam()) == Kind::kOtherBytes) {
      unit_.WriteFile(Card(), "other bytes than the gate checked");
    } else if (std::get<1>(GetParam()) == Kind::kLink) {
      ASSERT_EQ(symlink(unit_.Path(Outside()).c_str(), unit_.Path(Card()).c_str()), 0);
    } else {
      ASSERT_EQ(mkfifo(unit_.Path(Card()).c_str(), 0644), 0);
    }
  }

  // The upgrade on a thread of its own. Should it still run after a while,
  // a reader may wait on the FIFO: a writer opened on it lets the reader go
  // (its read ends empty), and the test fails.
  Ran WatchedUpgrade(const std::function<void(const testing_support::JsonLine&)>& at) {
    auto run = std::async(std::launch::async, [&] { return testing_support::Upgrade(unit_, at); });
    while (run.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      const int fd = open(unit_.Path(Card()).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) {
        close(fd);
        ADD_FAILURE() << "the run waited on the FIFO at " << Card();
      }
    }
    return run.get();
  }

  static std::string Outcome(const Ran& run) {
    return run.Outcome().empty() && run.ending == "launcher" ? "refused" : run.Outcome();
  }
  static std::string Gate(const Ran& run) {
    const auto gates = run.Named("gate");
    if (gates.empty()) return "";
    const testing_support::JsonLine& gate = gates.back();
    return gate.Str("result") == "passed"
               ? "passed"
               : gate.Str("result") + " " + gate.Str("part") + " " + gate.Str("verdict");
  }
  static std::string Result(const Ran& run, const char* event, const char* step) {
    for (const testing_support::JsonLine& e : run.Named(event)) {
      if (step == nullptr || e.Str("step") == step) return e.Str("result");
    }
    return "";
  }

  UnitFixture unit_;
  std::string outside_;
  const std::string boot_ = testing_support::PatternBytes(30011, 1);
  const std::string os_ = testing_support::PatternBytes(70001, 2);
};

TEST_P(CardEntries, NoOddEntryNorSwappedFileIsUsedAndNothingOutsideIsRead) {
  const When when = std::get<2>(GetParam());
  const Expected& expected = when == When::kBeforeTheRun                    ? Row().before
                             : std::get<1>(GetParam()) == Kind::kOtherBytes ? Row().changed
                                                                            : Row().after;
  if (when == When::kBeforeTheRun) {
    MakeOdd();
    WriteManifests(Card());
  }
  bool checked = false;
  const Ran run = WatchedUpgrade([&](const testing_support::JsonLine& e) {
    if (when != When::kAfterTheCheck || checked) return;
    checked = Row().checked == 0 ? e.Event() == "gate"
                                 : e.Event() == "status" && e.Int("code") == Row().checked;
    if (checked) MakeOdd();
  });
  SCOPED_TRACE(run.Describe());

  EXPECT_EQ(checked, when == When::kAfterTheCheck);
  EXPECT_EQ(Gate(run), expected.gate);
  EXPECT_EQ(Outcome(run), expected.outcome);
  EXPECT_EQ(Result(run, "flash", "boot-loader"), expected.boot);
  EXPECT_EQ(Result(run, "flash", "os-image"), expected.os);
  EXPECT_EQ(Result(run, "trip-transfer", nullptr), expected.trip);
  // What is flashed is the card's own image, or nothing.
  const auto flashed = [&](const char* device, const std::string& image, const char* result) {
    EXPECT_EQ(unit_.Exists(device), std::string(result) == "ok") << device;
    if (unit_.Exists(device)) {
      EXPECT_TRUE(unit_.ReadFile(device) == image) << device;
    }
  };
  flashed("dev/NOR.img", boot_, expected.boot);
  flashed("dev/NAND.img", os_, expected.os);
  // The version recorded is the package's, read from the card; a failed
  // install records none.
  const std::string outcome = expected.outcome;
  EXPECT_EQ(unit_.ReadFile("NAND_FLASH/App/version_VD4.ini"), outcome == "refused"  ? kOldVersion
                                                              : outcome == "failed" ? ""
                                                                                    : kNewVersion);
  EXPECT_EQ(unit_.ReadFile(Outside()), outside_);
  for (const char* staged :
       {"Temp/Ostrane_Boot.bin", "Temp/nk.bin", "Temp/W4T_TRIP_ASSISTBOOT.bin"}) {
    EXPECT_FALSE(unit_.Exists(staged)) << staged;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Card, CardEntries,
    testing::Combine(testing::ValuesIn(kCardPaths), testing::Values(Kind::kLink, Kind::kFifo),
                     testing::Values(When::kBeforeTheRun, When::kAfterTheCheck)),
    [](const testing::TestParamInfo<Param>& info) {
      return std::string(std::get<0>(info.param).name) +
             (std::get<1>(info.param) == Kind::kLink ? "Link" : "Fifo") +
             (std::get<2>(info.param) == When::kBeforeTheRun ? "FromTheStart" : "OnceChecked");
    });

INSTANTIATE_TEST_SUITE_P(Swapped, CardEntries,
                         testing::Combine(testing::ValuesIn(kCardPaths),
                                          testing::Values(Kind::kOtherBytes),
                                          testing::Values(When::kAfterTheCheck)),
                         [](const testing::TestParamInfo<Param>& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  "OtherBytesOnceChecked";
                         });

}  // namespace
