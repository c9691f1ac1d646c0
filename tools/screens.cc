// refirm-screens DIR: draws every screen of the tool headless into DIR as
// PNG pictures, for reviewing the skin and the texts without a unit: each
// status line of the progress screen, each closing line and each message box
// (`refirm-screens --help` gives the names, those of app/screen_names.h).

#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "app/messages.h"
#include "app/refirm_dlg.h"
#include "app/run_log.h"
#include "app/screen_names.h"
#include "app/status_codes.h"
#include "app/unit_services.h"
#include "platform/app_windows.h"
#include "platform/board_device.h"
#include "platform/clock.h"
#include "platform/command_line.h"
#include "platform/process_launcher.h"
#include "platform/unit_root.h"
#include "ui/box_input.h"
#include "ui/keypad.h"
#include "ui/msg_box.h"
#include "ui/png.h"
#include "ui/surface.h"
#include "ui/window_system.h"

namespace {

constexpr char kUsage[] =
    "usage: refirm-screens DIR\n"
    "\n"
    "Draws every screen of the tool headless into DIR (made when missing) as 800 x 480\n"
    "PNG pictures, replacing pictures of the same names:\n"
    "\n"
    "  status-CODE-WORD.png       the progress screen with the status line of CODE, the\n"
    "                             WORD saying what it shows (status-106-crc-check.png)\n"
    "  status-CODE-WORD-on.png    the same for a status line that blinks, lit, and\n"
    "  status-CODE-WORD-off.png   dark\n"
    "  closing-CODE-WORD.png      the closing line of CODE (closing-111-completed.png)\n"
    "  message-NN-NAME.png        message box NN, one without buttons\n"
    "  message-NN-NAME-no.png     a Yes/No box as it opens, No selected\n"
    "  message-NN-NAME-yes.png    the same box with Yes selected\n"
    "\n"
    "A run of refirm with --screens DIR gives its pictures the same names after the\n"
    "number of each (007-message-03-older-version-no.png); its pictures of a line that\n"
    "blinks are all of the lit phase. Ends with the line\n"
    "\"drew N pictures in DIR\" on standard output.\n";

// The main dialog without the upgrade behind it: the screens are drawn here,
// once it has set itself up.
class Showcase : public CRefirmDlg {
 public:
  using CRefirmDlg::CRefirmDlg;
  bool ready() const { return ready_.load(); }

 protected:
  bool OnInitDialog() override {
    const bool shown = CRefirmDlg::OnInitDialog();
    ready_ = true;
    return shown;
  }
  void OnTimer(int) override {}

 private:
  std::atomic<bool> ready_{false};
};

// The whole screen as PNG bytes.
std::vector<uint8_t> Screen(const ui::WindowSystem& windows) {
  ui::Surface screen(ui::WindowSystem::kScreenWidth, ui::WindowSystem::kScreenHeight);
  windows.Compose(screen);
  return ui::EncodePng(screen);
}

class Pictures {
 public:
  explicit Pictures(std::string dir) : dir_(std::move(dir)) {}

  void Write(const std::string& name, const std::vector<uint8_t>& png) {
    const std::string path = dir_ + "/" + name + ".png";
    FILE* out = fopen(path.c_str(), "we");
    const bool written =
        out != nullptr && !png.empty() && fwrite(png.data(), 1, png.size(), out) == png.size();
    if (out == nullptr || fclose(out) != 0 || !written) {
      fprintf(stderr, "refirm-screens: cannot write %s\n", path.c_str());
      failed_ = true;
      return;
    }
    ++count_;
  }
  bool failed() const { return failed_; }
  int count() const { return count_; }

 private:
  std::string dir_;
  bool failed_ = false;
  int count_ = 0;
};

// Keeps a picture of a box each time it has painted, under the name a run
// gives it; selects Yes in a Yes/No box for a second picture; then closes
// the box.
class BoxPictures : public ui::BoxInput {
 public:
  BoxPictures(ui::WindowSystem& windows, Pictures& pictures)
      : windows_(windows), pictures_(pictures) {}
  void Next(const ui::rvCMsgBox* box, int kind) {
    box_ = box;
    kind_ = kind;
    paints_ = 0;
  }
  void Opened(std::string_view) override {}
  void Painted(const ui::Rect&) override {
    pictures_.Write(box_->PictureName(), Screen(windows_));
    // The box opens with No selected; Up selects Yes.
    windows_.Key(kind_ == 2 && paints_++ == 0 ? ui::kKeyUp : ui::kKeyEnter);
  }
  void Closed() override {}

 private:
  ui::WindowSystem& windows_;
  Pictures& pictures_;
  const ui::rvCMsgBox* box_ = nullptr;
  int kind_ = 0;
  int paints_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  const platform::CommandLine line("refirm-screens", kUsage);
  std::vector<std::string> operands;
  if (const int status = line.Run(argc, argv, &operands); status != -1) return status;
  if (operands.size() != 1) {
    return line.UsageError(operands.empty() ? "no DIR" : "one DIR only, not also " + operands[1]);
  }
  const std::string dir = operands[0];
  mkdir(dir.c_str(), 0777);
  struct stat st;
  if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    fprintf(stderr, "refirm-screens: cannot use the folder %s\n", dir.c_str());
    return platform::kExitFailure;
  }

  // A unit with nothing on it: no device, no launcher, nothing to find.
  const platform::UnitRoot root("/nonexistent-unit");
  platform::SystemClock clock;
  RunLog log(clock);
  platform::PosixBoardDevice device(root.DevicePath(u"GDS1:"));
  platform::PosixProcessLauncher launcher(root);
  platform::NoAppWindows app_windows;
  ui::WindowSystem windows;
  Pictures pictures(dir);
  BoxPictures boxes(windows, pictures);
  UnitServices unit({.root = &root,
                     .launcher = &launcher,
                     .clock = &clock,
                     .app_windows = &app_windows,
                     .log = &log,
                     .windows = &windows,
                     .box_input = &boxes},
                    device);

  Showcase dialog(unit.services());
  std::thread screen([&] { dialog.DoModal(); });
  while (!dialog.ready()) std::this_thread::yield();

  // Each status line drawn twice at the same progress: a line that blinks
  // differs between the two, the first in its bright phase (a line starts
  // bright after a line that does not blink).
  dialog.done = 3;
  dialog.total = 7;
  for (const messages::LineText& line : messages::kStatusTexts) {
    const int code = line.code;
    dialog.DrawBar(code);
    const std::vector<uint8_t> first = Screen(windows);
    dialog.DrawBar(code);
    const std::vector<uint8_t> second = Screen(windows);
    if (first == second) {
      pictures.Write(screen_names::Status(code, screen_names::Phase::kSteady), first);
    } else {
      pictures.Write(screen_names::Status(code, screen_names::Phase::kOn), first);
      pictures.Write(screen_names::Status(code, screen_names::Phase::kOff), second);
    }
  }

  // The boxes over the progress screen, as the upgrade shows them.
  dialog.DrawBar(status::kCopy);
  for (const messages::BoxText& box : messages::kBoxTexts) {
    boxes.Next(&dialog.msgBox, box.kind);
    dialog.msgBox.DoModal(box.text, box.kind, -1, 0);
  }

  for (const messages::LineText& line : messages::kClosingTexts) {
    dialog.DrawMsg(line.code);
    pictures.Write(screen_names::Closing(line.code), Screen(windows));
  }

  dialog.EndDialog(0);
  screen.join();
  if (pictures.failed()) return platform::kExitFailure;
  printf("drew %d pictures in %s\n", pictures.count(), dir.c_str());
  return platform::kExitSuccess;
}
