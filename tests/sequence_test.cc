// The upgrade sequence with stand-ins for the steps of the other subsystems:
// every branch, message and ending, and the order in which the steps are
// asked for.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "app/messages.h"
#include "app/refirm_dlg.h"
#include "platform/text.h"
#include "tests/support/dialog_rig.h"
#include "tests/support/json_line.h"
#include "tests/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using testing_support::DialogRig;
using testing_support::JsonLine;

// The main dialog with its later steps standing in: each records its call
// and answers as the test says.
class StandIn : public CRefirmDlg {
 public:
  using CRefirmDlg::CRefirmDlg;

  int avail = 100;
  int version = 1;
  int decision = 1;
  int model_match = 1;  // what CheckVersion sets
  int trip = -3;
  int crc = 1;
  bool nor_flashes = false;
  bool os_flashes = false;
  uint32_t app_files = 0;
  RunEnd install_end{RunEnd::kReboot, Outcome::kUpgraded, Reason::kNone, "", nullptr, -1};
  std::vector<std::string> calls;

  int GetAvail() override { return Call("GetAvail"), avail; }
  int formatNANDFlash(int show) override {
    return Call("formatNANDFlash " + std::to_string(show)), 1;
  }
  int GetVersion() override { return Call("GetVersion"), version; }
  int CheckVersion() override {
    Call("CheckVersion");
    modelMatch = model_match;
    return decision;
  }
  int CheckTripVersion() override { return Call("CheckTripVersion"), trip; }
  void CloseTripPort() override { Call("CloseTripPort"); }
  int CRCCheck(const AppsHeld& apps) override {
    return Call("CRCCheck files=" + std::to_string(apps.files)), crc;
  }
  void Update_NOR() override {
    Call("Update_NOR flashed=" + std::to_string(flashed) + " upgraded=" + std::to_string(upgraded));
    if (nor_flashes) flashed = upgraded = 1;
  }
  void Update_OS() override {
    Call("Update_OS");
    if (os_flashes) flashed = upgraded = 1;
  }
  void RunTripStep() override { Call("RunTripStep"); }
  void FindFileCount(std::u16string_view folder, uint64_t* bytes) override {
    Call("FindFileCount " + platform::ToUtf8(folder) + " done=" + std::to_string(done) +
         " total=" + std::to_string(total) + (bytes == &appBytes ? " appBytes" : ""));
    total += app_files;
  }
  RunEnd InstallApplications(const AppsHeld& apps) override {
    Call("InstallApplications files=" + std::to_string(apps.files));
    return install_end;
  }

 private:
  void Call(std::string what) { calls.push_back(std::move(what)); }
};

// One line answers one box. Six lines are more than the longest run here needs, which shows four
// boxes.
constexpr char kTapEach[] = "tap 1 1\ntap 1 1\ntap 1 1\ntap 1 1\ntap 1 1\ntap 1 1\n";

class Sequence : public ::testing::Test {
 protected:
  // Makes the folders but no package, so a test that puts nothing on the card gets the
  // missing-package ending.
  Sequence() {
    for (const char* folder : {"SD_CARD/SYSTEM", "NAND_FLASH/App", "dev"}) {
      fs::create_directories(dir_.Path(folder));
    }
  }

  void Put(const std::string& relative) {
    fs::create_directories(fs::path(dir_.Path(relative)).parent_path());
    std::ofstream(dir_.Path(relative)) << "x";
  }
  bool Has(const std::string& relative) { return fs::exists(dir_.Path(relative)); }

  // Runs Update once with `setup` applied to the stand-in; the boxes get the
  // script's lines, or a tap each when there is no script. Endless waits end as soon as the run log
  // shows the end, the launcher loop after `launcher_messages` messages.
  void Run(const std::function<void(StandIn&)>& setup, const std::string& script = "",
           int launcher_messages = 3) {
    rig_.emplace(dir_.path(), script.empty() ? kTapEach : script);
    StandIn& dialog = rig_->Open<StandIn>();
    rig_->on_event = [&dialog, launcher_messages, failures = 0](const JsonLine& line) mutable {
      if (line.Event() == "message" &&
          line.Str("text") == platform::ToUtf8(messages::kLauncherFailed) &&
          ++failures == launcher_messages) {
        dialog.RequestStop();
      }
    };
    setup(dialog);
    dialog.Update();
    calls_ = dialog.calls;
    outcome_ = dialog.record().outcome();
    reason_ = platform::WordOf(kReasonWords, dialog.record().reason(), "");
  }

  // Gives each box of the last run as "text (kind, timeout) -> result", the same form Box builds,
  // so whole lists compare as strings.
  std::vector<std::string> Messages() {
    std::vector<std::string> texts;
    for (const auto& e : rig_->Named("message")) {
      texts.push_back(e.Str("text") + " (" + std::to_string(e.Int("kind")) + ", " +
                      std::to_string(e.Int("timeout")) + ") -> " + std::to_string(e.Int("result")));
    }
    return texts;
  }
  std::string Ending() { return rig_->Ending(); }

  // Must keep the format of Messages. A Yes/No box is kind 2 with timeout -1, and its result is 1
  // for Yes and 0 for No.
  static std::string Box(const char16_t* text, int kind, int timeout, int result) {
    return platform::ToUtf8(text) + " (" + std::to_string(kind) + ", " + std::to_string(timeout) +
           ") -> " + std::to_string(result);
  }

  testing_support::TempFolder dir_{"sequence"};
  std::optional<DialogRig> rig_;  // the last run's
  std::vector<std::string> calls_;
  Outcome outcome_ = Outcome::kNone;  // as the run recorded it
  std::string reason_;
};

// The card is empty here, and the other applications are still closed first: this part comes
// before the search for a package.
TEST_F(Sequence, ClosesTheOtherApplicationsFirst) {
  Run([](StandIn&) {});
  ASSERT_GE(rig_->events.size(), 4u);
  std::vector<std::string> first;
  for (size_t i = 0; i < 6; ++i) {
    const auto& e = rig_->events[i];
    // Status lines carry their code and progress, other events just their name, which keeps the
    // expected list short.
    first.push_back(e.Event() == "status"
                        ? "status " + std::to_string(e.Int("code")) + " " +
                              std::to_string(e.Int("done")) + "/" + std::to_string(e.Int("total"))
                        : e.Event());
  }
  EXPECT_EQ(first,
            (std::vector<std::string>{"status 113 0/10", "window-close", "broadcast",
                                      "status 113 5/10", "status 113 7/10", "status 113 10/10"}));
  EXPECT_EQ(rig_->app_windows.calls,
            (std::vector<std::string>{"close QUILLVIEW", "broadcast 1287"}));
  ASSERT_GE(rig_->clock.sleeps().size(), 1u);
  EXPECT_EQ(rig_->clock.sleeps()[0], 200u);
}

TEST_F(Sequence, MissingPackageCancelsToTheLauncher) {
  Run([](StandIn&) {});
  // The package is looked for before GetVersion, so none of the recorded steps is reached.
  EXPECT_TRUE(calls_.empty());
  EXPECT_EQ(Messages(), (std::vector<std::string>{Box(messages::kNoPackage, 0, 1500, 1)}));
  EXPECT_EQ(rig_->launcher.started, (std::vector<std::string>{"\\NAND_FLASH\\App\\Main.exe"}));
  EXPECT_EQ(rig_->clock.sleeps().back(), 3000u);  // the launcher gets three seconds before the end
}

TEST_F(Sequence, AnyOfTheThreePackagePartsCountsAsAPackage) {
  // The second path differs in case from the names the other tests use, and with SD_CARD/SYSTEM
  // removed it is the one package part there, so the lookup has to ignore case.
  for (const char* part :
       {"SD_CARD/SYSTEM/Ostrane_Boot.bin", "SD_CARD/system/NK.BIN", "SD_CARD/SYSTEM/App/"}) {
    fs::remove_all(dir_.Path("SD_CARD/SYSTEM"));
    // A path ending in a slash names a folder; a file is put inside it so that the folder exists
    // and is not empty.
    Put(std::string(part) + (std::string(part).back() == '/' ? "file" : ""));
    calls_.clear();
    // Version 0 stops the run right after GetVersion, so that single call proves the package was
    // accepted without running the rest.
    Run([](StandIn& d) { d.version = 0; });
    EXPECT_EQ(calls_, (std::vector<std::string>{"GetVersion"})) << part;
    EXPECT_EQ(Messages(), (std::vector<std::string>{Box(messages::kNoVersion, 0, 1500, 1)}));
  }
}

TEST_F(Sequence, AFullVolumeIsRecreatedOnlyForAJudgedPackage) {
  Put("SD_CARD/SYSTEM/nk.bin");
  for (int crc : {0, 1}) {
    for (int avail : {-1, 0, 1}) {
      calls_.clear();
      Run([&](StandIn& d) {
        d.avail = avail;
        d.crc = crc;
      });
      std::vector<std::string> expected = {
          "GetVersion",
          "CheckVersion",
          "CheckTripVersion",
          "CloseTripPort",
          "FindFileCount \\SD_CARD\\SYSTEM\\App done=0 total=0 appBytes",
          "CRCCheck files=0"};
      if (crc == 1) {
        // The room is judged first: a package that does not fit erases nothing.
        expected.push_back("GetAvail");
        if (avail < 1) expected.push_back("formatNANDFlash 1");
        expected.push_back("Update_NOR flashed=0 upgraded=0");
      }
      calls_.resize(std::min(calls_.size(), expected.size()));
      EXPECT_EQ(calls_, expected) << "avail " << avail << ", gate " << crc;
    }
  }
}

// The parameters are CheckVersion's answer, whether the force marker is on the card, and the
// user's answer to a question.
class VersionDecision : public Sequence,
                        public ::testing::WithParamInterface<std::tuple<int, bool, int>> {};

TEST_P(VersionDecision, AsksOrRefusesOrGoesOn) {
  const auto [decision, force, answer] = GetParam();
  Put("SD_CARD/SYSTEM/nk.bin");
  if (force) Put("SD_CARD/SYSTEM/업그레이드");
  // The marker turns every decision but 0 into 1: an older version (-1) is no longer asked about
  // and a wrong product (2) no longer refused, while the same version (0) is still asked about.
  const int effective = force && decision != 0 ? 1 : decision;
  const bool asks = effective == -1 || effective == 0;
  // Answers: 1 highlights Yes and takes it, 0 takes No; messages get a tap.
  const std::string answer_line = answer == 1 ? "key 138; key 139\n" : "key 139\n";
  // Boxes take script lines in order, so the answer comes first and only when a question is
  // expected; otherwise the key line would go to the wrong box.
  Run([&, decision = decision](StandIn& d) { d.decision = decision; },
      (asks ? answer_line : "") + kTapEach);

  std::vector<std::string> expected_messages;
  bool goes_on = true;
  if (effective == -1) {
    expected_messages.push_back(Box(messages::kOlderVersion, 2, -1, answer));
    goes_on = answer == 1;
  } else if (effective == 0) {
    expected_messages.push_back(Box(messages::kSameVersion, 2, -1, answer));
    goes_on = answer == 1;
  } else if (effective == 2) {
    expected_messages.push_back(Box(messages::kWrongProduct, 0, 3000, 1));
    goes_on = false;
  }
  if (goes_on) {
    // Nothing flashed and no applications: the sequence ends at the count.
    expected_messages.push_back(Box(messages::kNoPackage, 0, 1500, 1));
    // Going on means the board probe follows GetVersion and CheckVersion as the third call;
    // refusing or answering No leaves just those two.
    EXPECT_EQ(calls_.at(2), "CheckTripVersion");
  } else {
    EXPECT_EQ(calls_.size(), 2u);
  }
  EXPECT_EQ(Messages(), expected_messages);
  EXPECT_EQ(Ending(), "launcher");
}

// Five decisions, marker on or off, and two answers give 20 cases. Decisions that ask nothing run
// with both answers and must end the same way.
INSTANTIATE_TEST_SUITE_P(Sequence, VersionDecision,
                         ::testing::Combine(::testing::Values(1, -2, 0, -1, 2), ::testing::Bool(),
                                            ::testing::Values(0, 1)));

TEST_F(Sequence, TripBoardOfAnotherModelRefusesUnlessTheModelsFit) {
  Put("SD_CARD/SYSTEM/nk.bin");
  Run([](StandIn& d) {
    d.trip = 2;
    d.model_match = 0;
  });
  EXPECT_EQ(Messages(), (std::vector<std::string>{Box(messages::kWrongTripProduct, 0, 3000, 1)}));
  EXPECT_EQ(calls_.back(), "CloseTripPort");

  Run([](StandIn& d) {
    d.trip = 2;
    d.model_match = 1;
  });
  // The package is counted once, before the gate, for every step after it.
  EXPECT_EQ(calls_,
            (std::vector<std::string>{
                "GetVersion", "CheckVersion", "CheckTripVersion", "CloseTripPort",
                "FindFileCount \\SD_CARD\\SYSTEM\\App done=0 total=0 appBytes", "CRCCheck files=0",
                "GetAvail", "Update_NOR flashed=0 upgraded=0", "Update_OS", "RunTripStep"}));
}

TEST_F(Sequence, FailedChecksumsRefuseThePackage) {
  Put("SD_CARD/SYSTEM/nk.bin");
  Run([](StandIn& d) { d.crc = 0; });
  EXPECT_EQ(Messages(), (std::vector<std::string>{Box(messages::kCrcFailed, 0, 1500, 1)}));
  EXPECT_EQ(calls_.back(), "CRCCheck files=0");
  EXPECT_EQ(Ending(), "launcher");
}

TEST_F(Sequence, TripStepFollowsTheProbe) {
  Put("SD_CARD/SYSTEM/nk.bin");
  struct {
    int trip;
    const char* script;
    bool runs;
    std::vector<std::string> messages;
  } cases[] = {
      {-3, "-", false, {}},
      {-1, "key 138; key 139", true, {Box(messages::kTripOlder, 2, -1, 1)}},
      {-1, "key 139", false, {Box(messages::kTripOlder, 2, -1, 0)}},
      {-2, "tap 1 1", false, {Box(messages::kTripNotConnected1, 0, 3000, 1)}},
      {0, "-", true, {}},
      {1, "-", true, {}},
  };
  for (const auto& c : cases) {
    Run(
        [&](StandIn& d) {
          d.trip = c.trip;
          d.app_files = 3;
        },
        std::string(c.script) + "\n" + kTapEach);
    const bool ran = std::find(calls_.begin(), calls_.end(), "RunTripStep") != calls_.end();
    EXPECT_EQ(ran, c.runs) << "probe " << c.trip;
    EXPECT_EQ(Messages(), c.messages) << "probe " << c.trip;
    // Whatever the board did, the applications are installed.
    EXPECT_EQ(calls_.back(), "InstallApplications files=3") << "probe " << c.trip;
  }
}

// A script line named for the TRIP downgrade question answers only that
// box: the board-connection notice that opens instead gets no input (its
// time-out closes it), which the run log records.
TEST_F(Sequence, ANamedScriptLineAnswersOnlyItsOwnBox) {
  Put("SD_CARD/SYSTEM/nk.bin");
  const std::string script = "trip-older: key up; key enter\n";
  const auto board = [](int probe) {
    return [probe](StandIn& d) {
      d.trip = probe;
      d.app_files = 3;
    };
  };
  Run(board(-1), script);
  EXPECT_EQ(Messages(), (std::vector<std::string>{Box(messages::kTripOlder, 2, -1, 1)}));
  EXPECT_TRUE(rig_->Named("script-waits").empty());

  Run(board(-2), script);
  EXPECT_EQ(Messages(), (std::vector<std::string>{Box(messages::kTripNotConnected1, 0, 3000, 1)}));
  const auto waits = rig_->Named("script-waits");
  ASSERT_EQ(waits.size(), 1u);
  EXPECT_EQ(waits[0].Int("box"), 1);
  EXPECT_EQ(waits[0].Str("name"), "trip-not-connected-1");
  EXPECT_EQ(waits[0].Int("line"), 1);
  EXPECT_EQ(waits[0].Str("for"), "trip-older");
  EXPECT_FALSE(rig_->Named("message")[0].Has("line")) << "the notice got no line";
}

TEST_F(Sequence, AFlashOnlyPackageCleansTheCardAndReboots) {
  for (const char* f : {"SD_CARD/SYSTEM/nk.bin", "SD_CARD/SYSTEM/version_VD4.ini",
                        "SD_CARD/Upgrade.exe", "SD_CARD/SYSTEM/Upgrade.exe"}) {
    Put(f);
  }
  Run([](StandIn& d) {
    d.flashed = d.upgraded = 1;  // cleared before flashing
    d.os_flashes = true;
  });
  // Index 7 is the call after GetVersion, CheckVersion, CheckTripVersion, CloseTripPort, CRCCheck,
  // GetAvail and FindFileCount. The zeros show that the ones set above were cleared, so only
  // Update_OS accounts for the reboot.
  EXPECT_EQ(calls_.at(7), "Update_NOR flashed=0 upgraded=0");
  EXPECT_EQ(Messages(), (std::vector<std::string>{Box(messages::kCompleted, 0, 1500, 1)}));
  // The version file and both copies of Upgrade.exe go, while the flash image stays on the card.
  EXPECT_FALSE(Has("SD_CARD/SYSTEM/version_VD4.ini"));
  EXPECT_FALSE(Has("SD_CARD/Upgrade.exe"));
  EXPECT_FALSE(Has("SD_CARD/SYSTEM/Upgrade.exe"));
  EXPECT_TRUE(Has("SD_CARD/SYSTEM/nk.bin"));
  // Exactly one packet goes to the board device on the way to the reboot; the run that flashes
  // nothing sends none.
  EXPECT_EQ(rig_->board_device.packets, (std::vector<std::vector<uint8_t>>{{50, 0, 0}}));
  EXPECT_EQ(Ending(), "reboot");
  EXPECT_TRUE(rig_->launcher.started.empty());
}

TEST_F(Sequence, KeepMarkerLeavesTheCardAsItIs) {
  for (const char* f : {"SD_CARD/SYSTEM/Ostrane_Boot.bin", "SD_CARD/SYSTEM/version_VD4.ini",
                        "SD_CARD/Upgrade.exe", "SD_CARD/SYSTEM/Upgrade.exe"}) {
    Put(f);
  }
  fs::create_directories(dir_.Path("SD_CARD/SYSTEM/지우지마"));  // a folder counts as a marker
  // The boot loader alone being flashed is enough for the reboot ending; the marker holds back the
  // clean-up but not the restart.
  Run([](StandIn& d) { d.nor_flashes = true; });
  EXPECT_TRUE(Has("SD_CARD/SYSTEM/version_VD4.ini"));
  EXPECT_TRUE(Has("SD_CARD/Upgrade.exe"));
  EXPECT_TRUE(Has("SD_CARD/SYSTEM/Upgrade.exe"));
  EXPECT_EQ(Ending(), "reboot");
}

TEST_F(Sequence, NothingWrittenAndNoApplicationsReturnsToTheLauncher) {
  Put("SD_CARD/SYSTEM/nk.bin");
  Put("SD_CARD/SYSTEM/version_VD4.ini");
  Run([](StandIn&) {});
  EXPECT_EQ(Messages(), (std::vector<std::string>{Box(messages::kNoPackage, 0, 1500, 1)}));
  // The card is cleaned only after something was written, so the version file is still there.
  EXPECT_TRUE(Has("SD_CARD/SYSTEM/version_VD4.ini"));
  EXPECT_TRUE(rig_->board_device.packets.empty());
  EXPECT_EQ(Ending(), "launcher");
}

TEST_F(Sequence, ApplicationsGoToTheInstall) {
  Put("SD_CARD/SYSTEM/App/Main.exe");
  Run([](StandIn& d) { d.app_files = 1; });
  EXPECT_EQ(calls_.back(), "InstallApplications files=1");
  EXPECT_TRUE(Messages().empty());
  EXPECT_TRUE(rig_->launcher.started.empty());
}

// The run ends as the install asks: its outcome, its last message and its
// end, which the sequence alone carries out.
TEST_F(Sequence, TheInstallsEndIsTheRunsEnd) {
  Put("SD_CARD/SYSTEM/App/Main.exe");
  const RunEnd asked[] = {
      {RunEnd::kStop, Outcome::kFailed, Reason::kVolume, "", messages::kNandFault, -1},
      {RunEnd::kReboot, Outcome::kFailed, Reason::kCopy, "", messages::kCopyFailed, -1},
      {RunEnd::kCancel, Outcome::kRefused, Reason::kCapacity, "", messages::kPackageTooLarge, -1},
  };
  for (const RunEnd& end : asked) {
    const std::string reason = platform::WordOf(kReasonWords, end.reason, "");
    SCOPED_TRACE(reason);
    Run([&](StandIn& d) {
      d.app_files = 1;
      d.install_end = end;
    });
    EXPECT_EQ(Messages(), (std::vector<std::string>{Box(end.message, 0, -1, 1)}));
    EXPECT_EQ(Ending(), testing_support::AskedEnding(end));
    EXPECT_EQ(outcome_, end.outcome);
    EXPECT_EQ(reason_, reason);
    // A reboot or a stop tells its end itself; the program tells a cancel's.
    const auto ends = rig_->Named("end");
    ASSERT_EQ(ends.size(), end.how == RunEnd::kCancel ? 0u : 1u);
    for (const auto& e : ends)
      EXPECT_EQ(e.Str("outcome") + " " + e.Str("reason"),
                std::string(platform::WordOf(kOutcomeWords, end.outcome)) + " " + reason);
    EXPECT_EQ(rig_->board_device.packets.size(), end.how == RunEnd::kReboot ? 1u : 0u);
  }
}

TEST_F(Sequence, LauncherThatCannotStartIsReportedAgainAndAgain) {
  // Run has already built the new rig when the setup is called, so this switches off the launcher
  // of the current run.
  Run([this](StandIn&) { rig_->launcher.works = false; }, kTapEach, /*launcher_messages=*/3);
  const auto got = Messages();
  // One kNoPackage message, then one kLauncherFailed after each of the three failed starts.
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0], Box(messages::kNoPackage, 0, 1500, 1));
  for (int i = 1; i < 4; ++i) EXPECT_EQ(got[i], Box(messages::kLauncherFailed, 0, 1500, 1));
  EXPECT_EQ(rig_->launcher.started.size(), 3u);
  EXPECT_EQ(Ending(), "launcher");  // no end: the dialog never closes
  // The three-second wait belongs to a launcher that did start, so it must not appear here.
  EXPECT_EQ(rig_->clock.CountSleeps(3000), 0);
}

}  // namespace
