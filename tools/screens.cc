// refirm-screens DIR: draws the tool's screens headless into DIR as PNG
// pictures (the progress screen at a few steps, a message, a question and the
// closing line), for reviewing the skin and the texts without a unit.

#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <thread>

#include "app/board_control.h"
#include "app/messages.h"
#include "app/refirm_dlg.h"
#include "app/services.h"
#include "platform/app_windows.h"
#include "platform/board_device.h"
#include "platform/clock.h"
#include "platform/file_system.h"
#include "platform/library.h"
#include "platform/process_launcher.h"
#include "platform/run_log.h"
#include "platform/unit_root.h"
#include "trip/file_source.h"
#include "trip/serial_port.h"
#include "trip/ymodem_sender.h"
#include "ui/box_input.h"
#include "ui/keypad.h"
#include "ui/window_system.h"

namespace {

// The main dialog without the upgrade behind it: the screens are drawn here.
class Showcase : public CRefirmDlg {
 public:
  using CRefirmDlg::CRefirmDlg;

 protected:
  void OnTimer(int) override {}
};

// Keeps a picture of every box once it has painted, then answers it.
class Snapshot : public ui::BoxInput {
 public:
  Snapshot(ui::WindowSystem& windows, int key) : windows_(windows), key_(key) {}
  void Opened() override {}
  void Painted(const ui::Rect&) override { windows_.Key(key_); }
  void Closed() override {}

 private:
  ui::WindowSystem& windows_;
  int key_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: refirm-screens DIR\n");
    return 2;
  }
  const std::string dir = argv[1];
  mkdir(dir.c_str(), 0777);
  struct stat st;
  if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    fprintf(stderr, "refirm-screens: cannot use the folder %s\n", dir.c_str());
    return 1;
  }

  // A unit with nothing on it: no device, no launcher, nothing to find.
  const platform::UnitRoot root("/nonexistent-unit");
  platform::PosixFileSystem files(root);
  platform::RunLog log;
  platform::PosixBoardDevice device(root.DevicePath(u"GDS1:"));
  BoardControl board(device, log);
  platform::PosixProcessLauncher launcher(root);
  platform::SystemClock clock;
  platform::NoAppWindows app_windows;
  ui::WindowSystem windows;
  windows.EnableScreenPictures(dir);
  Snapshot answer(windows, ui::kKeyEnter);
  CSerialPort trip_port(root, clock);
  CYmodemSender trip_sender(&trip_port);
  CFileSource trip_reader(files);
  platform::PosixLibraryLoader loader;
  Services services{.root = root,
                    .files = files,
                    .board = board,
                    .launcher = launcher,
                    .clock = clock,
                    .app_windows = app_windows,
                    .log = log,
                    .windows = windows,
                    .trip_port = trip_port,
                    .trip_sender = trip_sender,
                    .trip_reader = trip_reader,
                    .loader = loader,
                    .box_input = &answer};

  Showcase dialog(services);
  std::thread screen([&] { dialog.DoModal(); });
  while (!dialog.running()) std::this_thread::yield();
  clock.Sleep(50);  // its set-up and first paint

  const auto bar = [&](uint32_t done, uint32_t total, int code) {
    dialog.done = done;
    dialog.total = total;
    dialog.DrawBar(code);
  };
  bar(3, 7, 104);   // the copy of the applications
  bar(1, 2, 108);   // the boot loader, its warning in red
  bar(1, 10, 110);  // the format, without percentage
  bar(10, 10, 113);
  dialog.msgBox.DoModal(messages::kCrcFailed, 0, -1, 0);
  dialog.msgBox.DoModal(messages::kOlderVersion, 2, -1, 0);
  dialog.DrawMsg(111);

  dialog.EndDialog(0);
  screen.join();
  printf("pictures in %s\n", dir.c_str());
  return 0;
}
