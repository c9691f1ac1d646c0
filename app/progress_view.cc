#include "app/progress_view.h"

#include "app/messages.h"
#include "app/status_codes.h"

namespace {

bool IsFlashing(int code) {
  return code == status::kFlashBoot || code == status::kFlashOs;
}

}  // namespace

ProgressView::Frame ProgressView::Next(int code, uint32_t done, uint32_t total) {
  Frame frame;
  ui::Color color = ui::ProgressScreen::kStatusColor;
  if (IsFlashing(code)) {
    const bool lit = blink_ || done == total;
    color = lit ? ui::ProgressScreen::kWarningOn : ui::ProgressScreen::kWarningOff;
    frame.phase = lit ? screen_names::Phase::kOn : screen_names::Phase::kOff;
    blink_ = !blink_;
  } else {
    blink_ = true;
  }
  // A total of 0 would divide by zero here; DrawBar returns before the call in that case.
  frame.percent = done * 100u / total;
  if (frame.percent > 100) frame.percent = 100;
  const auto bar_width = static_cast<uint32_t>(ui::ProgressScreen::kBarRect.width());
  frame.progress.status = messages::StatusText(code);
  frame.progress.status_color = color;
  frame.progress.fill_width = static_cast<int>(frame.percent * bar_width / 100u);
  frame.progress.percent = code == status::kFormat ? -1 : static_cast<int>(frame.percent);
  return frame;
}

std::vector<ui::Rect> ProgressView::PartsToCopy(std::vector<ui::Rect> changed) {
  if (!inStep_) changed.assign(1, ui::ProgressScreen::kRefreshRect);
  inStep_ = true;
  return changed;
}

bool ProgressView::NewStatus(int code) {
  if (code == lastCode_) return false;
  lastCode_ = code;
  echoedTenth_ = -1;
  return true;
}

// A step that counts its files or a library's percentage can take long
// enough to want its progress on the terminal: hundreds of files take
// seconds.
int ProgressView::EchoPercent(int code, uint32_t total, uint32_t percent) {
  if (code == status::kTrip || code == status::kCloseApps || code == status::kFormat) return -1;
  if (total != echoedTotal_) {
    echoedTotal_ = total;
    echoedTenth_ = -1;
  }
  const int tenth = static_cast<int>(percent / 10);
  if (tenth <= echoedTenth_) return -1;
  echoedTenth_ = tenth;
  return tenth > 0 ? static_cast<int>(percent) : -1;
}
