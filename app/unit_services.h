#pragma once

#include "app/board_control.h"
#include "app/run_log.h"
#include "app/services.h"
#include "platform/app_volume.h"
#include "platform/app_windows.h"
#include "platform/board_device.h"
#include "platform/clock.h"
#include "platform/file_system.h"
#include "platform/library.h"
#include "platform/process_launcher.h"
#include "platform/sound.h"
#include "platform/unit_root.h"
#include "trip/file_source.h"
#include "trip/serial_port.h"
#include "trip/ymodem_sender.h"
#include "ui/box_input.h"
#include "ui/window_system.h"

// The services of one run on a unit root, wired in one place for the tool,
// the screens tool, the tests and the benchmarks. It makes what every run
// makes alike: the unit's files (unless the caller brings a file system of
// its own, which name what their listings leave out in the run log), the
// board's commands over the caller's device, the TRIP link (a
// serial port on the root's COM3, its sender, and the firmware reader over
// the same files) and the flashing libraries' loader. The caller brings the
// rest, and keeps it alive for as long as this lives.
class UnitServices {
 public:
  struct Parts {
    const platform::UnitRoot& root;
    platform::Clock& clock;
    RunLog& log;
    platform::BoardDevice& board_device;
    platform::ProcessLauncher& launcher;
    platform::AppWindows& app_windows;
    ui::WindowSystem& windows;
    platform::FileSystem* files = nullptr;  // null: the unit root's own files
    ui::BoxInput* box_input = nullptr;
    platform::SoundPlayer* sound = nullptr;
    platform::AppVolume* volume = nullptr;
    bool exit_at_end = false;
  };
  explicit UnitServices(const Parts& parts);
  UnitServices(const UnitServices&) = delete;
  UnitServices& operator=(const UnitServices&) = delete;

  // May be changed until a dialog is made on it.
  Services& services() { return services_; }
  const Services& services() const { return services_; }

  // A copy of services() on another TRIP link and library loader, for a
  // test's stand-ins; they must outlive the dialog made on it.
  Services With(CCommPort& port, CYmodemSender& sender, CFileSource& reader,
                platform::LibraryLoader& loader) const;

 private:
  platform::PosixFileSystem unit_files_;
  BoardControl board_;
  CSerialPort trip_port_;
  CYmodemSender trip_sender_;
  CFileSource trip_reader_;
  platform::PosixLibraryLoader loader_;
  Services services_;
};
