#pragma once

#include "app/board_control.h"
#include "app/run_log.h"
#include "platform/app_volume.h"
#include "platform/app_windows.h"
#include "platform/clock.h"
#include "platform/file_system.h"
#include "platform/library.h"
#include "platform/process_launcher.h"
#include "platform/sound.h"
#include "platform/unit_root.h"
#include "trip/comm_port.h"
#include "trip/file_source.h"
#include "trip/ymodem_sender.h"
#include "ui/box_input.h"
#include "ui/window_system.h"

// What one run of the tool works with. Owned by the caller (main, or a test),
// which keeps them alive for the whole run.
struct Services {
  const platform::UnitRoot& root;
  platform::FileSystem& files;
  BoardControl& board;
  platform::ProcessLauncher& launcher;
  platform::Clock& clock;
  platform::AppWindows& app_windows;
  RunLog& log;
  ui::WindowSystem& windows;
  // The TRIP board's serial port, the firmware sender bound to it and the
  // firmware reader: one each for the whole run.
  CCommPort& trip_port;
  CYmodemSender& trip_sender;
  CFileSource& trip_reader;
  platform::LibraryLoader& loader;         // the flashing libraries
  ui::BoxInput* box_input = nullptr;       // answers for the message boxes, if any
  platform::SoundPlayer* sound = nullptr;  // the click sound, if any
  platform::AppVolume* volume = nullptr;   // the application volume
  // After the reboot command or at the stop the dialog ends instead of
  // waiting forever (for tests and pipelines; never on a unit).
  bool exit_at_end = false;
};
