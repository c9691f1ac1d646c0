// The report's pages as a browser shows them: headless Chromium renders the
// page of each ending, and the test reads the text it made of it and counts
// the drawn pixels of its screenshot. One browser start per page.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/pack_run.h"
#include "tests/support/picture_readers.h"
#include "tests/support/report_logs.h"
#include "tests/support/temp_folder.h"
#include "ui/png.h"
#include "ui/surface.h"

namespace {

using namespace testing_support;
namespace fs = std::filesystem;

// Debian's headless Chromium, by either of its package's names.
std::string FindChromium() {
  const char* path = getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin";
  // The name is the outer loop: chromium-headless-shell in any PATH folder wins over chromium in
  // an earlier one.
  for (const char* name : {"chromium-headless-shell", "chromium"}) {
    size_t at = 0;
    // The last entry has no colon after it, so the end of the string serves as one. For
    // "/bin:/usr/bin", 13 characters, `at` goes 0, 5, 14 and the loop ends.
    while (at <= dirs.size()) {
      const size_t colon = std::min(dirs.find(':', at), dirs.size());
      const std::string candidate = dirs.substr(at, colon - at) + "/" + name;
      if (access(candidate.c_str(), X_OK) == 0) return candidate;
      at = colon + 1;
    }
  }
  return "";
}

// If the screenshot cannot be read, `shot` stays empty and both counts stay 0, so the callers'
// pixel checks fail as well.
struct Rendered {
  std::string dom;
  Picture shot;
  size_t drawn = 0;   // pixels other than the page's white
  size_t accent = 0;  // pixels of the outcome's colour
};

class ReportBrowser : public testing::Test {
 protected:
  void SetUp() override {
    // A missing browser fails the test instead of skipping it; a fatal failure in SetUp keeps the
    // test body from running.
    chromium_ = FindChromium();
    ASSERT_FALSE(chromium_.empty())
        << "headless Chromium is not installed (chromium-headless-shell or chromium): run "
           "scripts/install-deps";
  }

  // Makes the page of `log` (with the pictures of `screens`, when given)
  // and has Chromium render it once: its DOM and a screenshot.
  Rendered Render(const std::string& name, const std::string& log, ui::Color accent,
                  const std::string& screens = "", int expected_status = 0) {
    // Every file of a render is named after `name` inside the temporary folder, the browser's
    // profile too, so renders under different names share no state.
    const std::string log_path = dir_.Path(name + ".log");
    const std::string page = dir_.Path(name + ".html");
    WriteHostFile(log_path, log);
    std::vector<std::string> args{"report", log_path, "-o", page};
    if (!screens.empty()) args.insert(args.end(), {"--screens", screens});
    const PackRun run = RunPackHere(args);
    // A log that is not whole makes the tool exit with 1 although it still writes the page, so the
    // caller states the status it expects.
    EXPECT_EQ(run.exit_code, expected_status) << run.Describe();

    const std::string shot = dir_.Path(name + ".png");
    const std::string dom = dir_.Path(name + ".dom");
    // One start gives both results: the DOM goes to standard output and the picture to a file.
    // Standard error is kept for the failure messages. The single quotes hold only for paths
    // without a single quote in them.
    const std::string command =
        "'" + chromium_ + "' --headless --no-sandbox --disable-gpu " + "--user-data-dir='" +
        dir_.Path(name + "-profile") + "' --window-size=1000,1200 --screenshot='" + shot +
        "' --dump-dom 'file://" + page + "' >'" + dom + "' 2>'" + dir_.Path(name + ".err") + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << ReadHostFile(dir_.Path(name + ".err"));
    Rendered r;
    r.dom = ReadHostFile(dom);
    std::string error;
    std::optional<Picture> picture = ReadPng(shot, &error);
    EXPECT_TRUE(picture.has_value()) << error << "\n" << ReadHostFile(dir_.Path(name + ".err"));
    if (!picture) return r;
    r.shot = *picture;
    // Colours are compared exactly, so blended pixels at the edges of text count as drawn but not
    // as accent.
    for (const ui::Color& c : r.shot.pixels) {
      if (!(c == ui::Color{255, 255, 255})) ++r.drawn;
      if (c == accent) ++r.accent;
    }
    return r;
  }

  // A picture as the tool writes it: one colour over the screen.
  void WriteScreen(const std::string& folder, const std::string& file, ui::Color colour) {
    // The folder is made on the first call; later calls for the same folder find it there, which
    // is no error.
    fs::create_directories(folder);
    ui::Surface surface(800, 480);
    surface.Fill({0, 0, 800, 480}, colour);
    ASSERT_TRUE(ui::WritePng(surface, folder + "/" + file));
  }

  static bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
  }

  TempFolder dir_{"report-browser"};
  std::string chromium_;
};

// These have to equal the page's own colours to the last bit, or the accent count stays at 0.
// kScreen differs from all three accents, so pixels of the pictures are never counted as banner.
constexpr ui::Color kGreen{0x2e, 0x7d, 0x32};
constexpr ui::Color kRed{0xc6, 0x28, 0x28};
constexpr ui::Color kPurple{0x6a, 0x4c, 0x93};
constexpr ui::Color kScreen{0x10, 0x60, 0xa0};

TEST_F(ReportBrowser, UpgradedWithItsPictures) {
  const std::string screens = dir_.Path("screens");
  // Each picture has to find its place in the log's run. One that did not would bring up the
  // "Pictures not matched" text that is ruled out below.
  WriteScreen(screens, "001-status-113.png", kScreen);
  WriteScreen(screens, "002-status-106.png", kScreen);
  WriteScreen(screens, "003-status-104.png", kScreen);
  WriteScreen(screens, "004-closing-111.png", kScreen);
  WriteScreen(screens, "005-message-14-completed.png", kScreen);
  const Rendered r = Render("upgraded", UpgradedLog(), kGreen, screens);
  EXPECT_TRUE(Contains(r.dom, "<h1>Upgraded</h1>")) << r.dom.substr(0, 2000);
  EXPECT_TRUE(Contains(r.dom, "104 copying the files"));
  EXPECT_TRUE(Contains(r.dom, "box: the upgrade is complete; the unit reboots"));
  EXPECT_TRUE(Contains(r.dom, "005-message-14-completed.png"));
  EXPECT_FALSE(Contains(r.dom, "Pictures not matched"));
  size_t images = 0;
  for (size_t at = 0; (at = r.dom.find("<img ", at)) != std::string::npos; ++at) ++images;
  EXPECT_EQ(images, 5u);
  // At a width of 1000 pixels, 10000 is ten full rows: a few coloured letters do not reach it, a
  // filled banner does.
  EXPECT_GT(r.accent, 10000u);  // the banner
  size_t screen_pixels = 0;
  for (const ui::Color& c : r.shot.pixels) screen_pixels += c == kScreen;
  EXPECT_GT(screen_pixels, 10000u);  // the pictures, drawn
}

TEST_F(ReportBrowser, RefusedByTheGate) {
  const Rendered r = Render("gate", GateRefusedLog(), kRed);
  EXPECT_TRUE(Contains(r.dom, "Refused: the CRC gate failed"));
  EXPECT_TRUE(Contains(r.dom, "crcApp.ini differs: \\SD_CARD\\SYSTEM\\App\\main.exe changed"));
  EXPECT_TRUE(Contains(r.dom, "crcApp.ini: not-in-manifest \\SD_CARD\\SYSTEM\\App\\new.txt"));
  EXPECT_GT(r.accent, 10000u);
  // At least a fiftieth of the page must not be white: for a 1000 by 1200 shot, more than 24000 of
  // 1200000 pixels.
  EXPECT_GT(r.drawn, r.shot.pixels.size() / 50);
}

TEST_F(ReportBrowser, RefusedByTheSignature) {
  const Rendered r = Render("signature", SignatureRefusedLog(), kRed);
  EXPECT_TRUE(Contains(r.dom, "Refused: the package's signature failed"));
  EXPECT_TRUE(Contains(r.dom, "bad-signature: no trusted key signed the manifest"));
  EXPECT_GT(r.accent, 10000u);
}

TEST_F(ReportBrowser, RunWithTheTripTransfer) {
  const Rendered r = Render("trip", TripLog(), kGreen);
  EXPECT_TRUE(Contains(r.dom, "TRIP transfer: sent"));
  EXPECT_TRUE(Contains(r.dom, "115 updating the TRIP firmware"));
  EXPECT_TRUE(Contains(r.dom, "answered by script line 1"));
  EXPECT_TRUE(Contains(r.dom, "os-image: declined"));
  EXPECT_GT(r.accent, 10000u);
}

TEST_F(ReportBrowser, CutLogSaysSoAndShowsWhatItRead) {
  // The 1 is the expected exit status: the tool reports the cut log as a failure, yet the page
  // must still show the steps read before the cut.
  const Rendered r = Render("cut", CutLog(), kPurple, "", 1);
  EXPECT_TRUE(Contains(r.dom, "This log is not whole"));
  EXPECT_TRUE(Contains(r.dom, "the log was cut while it was written"));
  EXPECT_TRUE(Contains(r.dom, "104 copying the files"));
  EXPECT_GT(r.accent, 10000u);
}

}  // namespace
