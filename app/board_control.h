#pragma once

#include "app/run_log.h"
#include "platform/board_device.h"

// The board-control device's commands. Failures are silent towards the user:
// a command that cannot be sent only leaves a debug line (57 and 50) and the
// run log's record.
class BoardControl {
 public:
  static constexpr int kBracket = 56;  // argument 1 before the dialog, 0 after it
  static constexpr int kTrip = 57;
  static constexpr int kReboot = 50;

  BoardControl(platform::BoardDevice& device, RunLog& log) : device_(device), log_(log) {}

  // One three-byte packet: the code, the argument for command 56 (0 for the
  // others), and 0.
  void SendBoardCommand(int code, int argument);

 private:
  platform::BoardDevice& device_;
  RunLog& log_;
};
