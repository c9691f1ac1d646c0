// The progress screen of the main dialog: composed on the off-screen
// picture by the worker, copied to the window in part after each redraw and
// whole by the paint handler.

#include <string>

#include "app/refirm_dlg.h"
#include "platform/text.h"
#include "res/bitmaps.h"
#include "ui/status_text.h"

namespace {

constexpr int kFrameX = 193;
constexpr int kFrameY = 265;

}  // namespace

void CRefirmDlg::InitVariable() {
  total = 0;
  done = 0;
  {
    std::lock_guard lock(surface_mutex_);
    surface_ = std::make_unique<ui::Surface>(800, 480);
    surface_->Fill({0, 0, 800, 480}, {0, 0, 0});
  }
  barRect_ = {194, 266, 605, 276};
  refreshRect_ = {193, 200, 606, 350};
  LoadBitmapFunc();
  DrawBack();
}

void CRefirmDlg::LoadBitmapFunc() {
  std::lock_guard lock(surface_mutex_);
  background_ = res::LoadBitmap(res::kScreenBackground);
  fill_ = res::LoadBitmap(res::kBarFill);
  frame_ = res::LoadBitmap(res::kBarFrame);
}

void CRefirmDlg::DrawBack() {
  {
    std::lock_guard lock(surface_mutex_);
    if (surface_ == nullptr) return;
    if (background_ != nullptr) {
      surface_->CopyFrom(*background_, 0, 0, 800, 480, 0, 0);
      return;
    }
  }
  // Without its background the screen cannot be shown: say so on a black
  // window, then have the board reset the unit; drawing carries on meanwhile.
  if (auto canvas = GetCanvas()) canvas->surface().Fill({0, 0, 800, 480}, {0, 0, 0});
  window_system().Echo("리셋 후 업데이트를 계속 진행합니다.");
  services().clock.Sleep(3000);
  services().board.SendBoardCommand(BoardControl::kReboot, 0);
}

void CRefirmDlg::DrawBar(int code) {
  if (total == 0) return;
  services().log.Status(code, done, total);
  DrawBack();
  {
    std::lock_guard lock(surface_mutex_);
    if (surface_ == nullptr) return;
    if (frame_ != nullptr) surface_->CopyFrom(*frame_, 0, 0, 413, 12, kFrameX, kFrameY);
    uint32_t percent = done * 100u / total;
    if (percent > 100) percent = 100;
    const int width = static_cast<int>(percent * static_cast<uint32_t>(barRect_.width()) / 100u);
    if (fill_ != nullptr && width > 0) {
      surface_->CopyFrom(*fill_, 0, 0, width, barRect_.height(), barRect_.left, barRect_.top);
    }
  }
  CopyToWindow(refreshRect_);
  if (code != lastStatusCode_) {
    lastStatusCode_ = code;
    window_system().Echo("status " + std::to_string(code) + ": " +
                         platform::ToUtf8(ui::StatusText(code)));
    window_system().SaveScreenPicture("status-" + std::to_string(code));
  }
}

void CRefirmDlg::DrawMsg(int code) {
  services().log.Closing(code);
  DrawBack();
  CopyToWindow(refreshRect_);
  window_system().Echo("closing: " + platform::ToUtf8(ui::ClosingText(code)));
  window_system().SaveScreenPicture("closing");
}

void CRefirmDlg::OnPaint(ui::Surface& window) {
  std::lock_guard lock(surface_mutex_);
  if (surface_ != nullptr) window.CopyFrom(*surface_, 0, 0, 800, 480, 0, 0);
}

void CRefirmDlg::Repaint() {
  CopyToWindow({0, 0, 800, 480});
}

// The window's pixels are always locked before the picture's, here and in
// the paint handler.
void CRefirmDlg::CopyToWindow(const ui::Rect& part) {
  auto canvas = GetCanvas();
  if (!canvas) return;
  std::lock_guard lock(surface_mutex_);
  if (surface_ == nullptr) return;
  canvas->surface().CopyFrom(*surface_, part.left, part.top, part.width(), part.height(), part.left,
                             part.top);
}
