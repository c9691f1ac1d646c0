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

// One service of a run: the address of an object the caller owns. Unlike a
// reference it can be replaced in a copy of the set; it reads as the object
// itself (it converts to a reference and reaches members with ->).
template <typename T>
class Service {
 public:
  Service(T* object) : object_(object) {}  // a set is written with addresses
  operator T&() const { return *object_; }
  T& operator*() const { return *object_; }
  T* operator->() const { return object_; }
  bool present() const { return object_ != nullptr; }

 private:
  T* object_;
};

// What one run of the tool works with. Owned by the caller (main, or a test),
// which keeps every object alive for the whole run. A test changes one
// service of a run by copying the set and replacing that member:
//
//   Services services = rig.services();
//   services.loader = &loader;
//   CRefirmDlg dialog(services);
//
// Every Service is present in a set a dialog runs on (UnitServices, which
// makes the sets, checks it); the plain pointers may be null.
struct Services {
  Service<const platform::UnitRoot> root = nullptr;
  Service<platform::FileSystem> files = nullptr;
  Service<BoardControl> board = nullptr;
  Service<platform::ProcessLauncher> launcher = nullptr;
  Service<platform::Clock> clock = nullptr;
  Service<platform::AppWindows> app_windows = nullptr;
  Service<RunLog> log = nullptr;
  Service<ui::WindowSystem> windows = nullptr;
  // The TRIP board's serial port, the firmware sender bound to it and the
  // firmware reader: one each for the whole run.
  Service<CCommPort> trip_port = nullptr;
  Service<CYmodemSender> trip_sender = nullptr;
  Service<CFileSource> trip_reader = nullptr;
  Service<platform::LibraryLoader> loader = nullptr;  // the flashing libraries
  ui::BoxInput* box_input = nullptr;                  // answers for the message boxes, if any
  platform::SoundPlayer* sound = nullptr;             // the click sound, if any
  platform::AppVolume* volume = nullptr;              // the application volume
  // After the reboot command or at the stop the dialog ends instead of
  // waiting forever (for tests and pipelines; never on a unit).
  bool exit_at_end = false;
};
