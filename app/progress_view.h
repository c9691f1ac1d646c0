#pragma once

#include <cstdint>
#include <vector>

#include "app/screen_names.h"
#include "ui/progress_screen.h"

// How the progress screen follows the counters from one picture to the
// next: the blink of a flashing step's warning, whether the window is in
// step with the picture, and what the terminal has been told. The picture
// itself is the screen's to compose.
class ProgressView {
 public:
  // What status `code` at `done` of `total` (not 0) shows. The percentage
  // is done x 100 / total, in 32 bits as the counters are, shown as 100
  // when larger. A flashing step's warning blinks, one phase a call, and
  // stays lit once done reaches total; every other status is steady and
  // starts the next blink lit.
  struct Frame {
    ui::ProgressScreen::Progress progress;
    screen_names::Phase phase = screen_names::Phase::kSteady;
    uint32_t percent = 0;
  };
  Frame Next(int code, uint32_t done, uint32_t total);

  // The parts of the window to copy for the parts of the picture that
  // changed: all of its refresh rectangle when the window was out of step.
  // The window is in step afterwards.
  std::vector<ui::Rect> PartsToCopy(std::vector<ui::Rect> changed);
  // Something other than the picture was drawn on the window.
  void OutOfStep() { inStep_ = false; }

  // True the first time `code` follows another status: its terminal line
  // and its picture are due.
  bool NewStatus(int code);
  // The percentage the terminal's line gives at `percent` of `total` units:
  // at each new tenth past the first of a phase (a status, or a new total
  // under it), once; -1 when no line is due. Every counted step has these
  // lines; the TRIP transfer, whose reader tells its own progress, the
  // close-down of the other programs, a few fixed steps, and the format,
  // which shows no percentage, have none.
  int EchoPercent(int code, uint32_t total, uint32_t percent);

 private:
  bool blink_ = true;
  bool inStep_ = false;
  int lastCode_ = -1;
  uint32_t echoedTotal_ = 0;
  int echoedTenth_ = -1;  // of the current phase
};
