#include "app/board_control.h"

#include <array>
#include <cstdint>

#include "platform/debug_output.h"

void BoardControl::SendBoardCommand(int code, int argument) {
  // The board reads the bracket's argument from the second byte; the other
  // commands carry none.
  const std::array<uint8_t, 3> packet = {static_cast<uint8_t>(code),
                                         static_cast<uint8_t>(code == kBracket ? argument : 0), 0};
  const bool sent = device_.Send(packet) == platform::Error::kOk;
  if (!sent && code != kBracket) platform::DebugPrint("GDS1 HANDLE_VALUE: %d\r\n", -1);
  log_.Board(code, argument, sent);
}
