#pragma once

#include "app/board_control.h"
#include "app/services.h"
#include "platform/board_device.h"
#include "platform/file_system.h"
#include "platform/library.h"
#include "trip/file_source.h"
#include "trip/serial_port.h"
#include "trip/ymodem_sender.h"

// The services of one run on a unit root, wired in one place for the tool,
// the screens tool, the tests and the benchmarks. The caller brings a set
// holding its root, launcher, clock, app_windows, log and windows (a set
// without one of them ends the program, naming it) and whichever of the
// pointers it has. This adds what every run makes alike, in place of
// whatever the caller put there: the board's commands over the caller's
// device, the TRIP link (a serial port on the root's COM3, its sender, and
// the firmware reader over the run's files) and the flashing libraries'
// loader; and the unit's own files unless the caller brings a file system
// of its own (they name what their listings leave out in the run log). The
// caller keeps what it brings alive for as long as this lives.
class UnitServices {
 public:
  UnitServices(const Services& brought, platform::BoardDevice& board_device);
  UnitServices(const UnitServices&) = delete;
  UnitServices& operator=(const UnitServices&) = delete;

  // May be changed until a dialog is made on it.
  Services& services() { return services_; }

 private:
  Services Completed(Services brought);

  // First: checked and complete before the objects below are made on it.
  Services services_;
  platform::PosixFileSystem unit_files_;
  BoardControl board_;
  CSerialPort trip_port_;
  CYmodemSender trip_sender_;
  CFileSource trip_reader_;
  platform::PosixLibraryLoader loader_;
};
