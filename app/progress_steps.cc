// The progress screen as the upgrade drives it: the dialog keeps the
// counters and the status code, the screen composes the picture, and the
// parts that changed are copied to the window.

#include <string>

#include "app/messages.h"
#include "app/refirm_dlg.h"
#include "app/screen_names.h"
#include "app/status_codes.h"
#include "platform/text.h"
#include "res/bitmaps.h"
#include "ui/skin.h"

std::unique_ptr<ui::Surface> CRefirmDlg::LoadSkinBitmap(int id) {
  return ui::LoadBitmap(id);
}

void CRefirmDlg::InitVariable() {
  total = 0;
  done = 0;
  screen_ = std::make_unique<ui::ProgressScreen>();
  LoadBitmapFunc();
  DrawBack();
}

void CRefirmDlg::LoadBitmapFunc() {
  auto background = LoadSkinBitmap(res::kScreenBackground);
  auto fill = LoadSkinBitmap(res::kBarFill);
  auto frame = LoadSkinBitmap(res::kBarFrame);
  screen_->SetSkin(std::move(background), std::move(fill), std::move(frame));
}

void CRefirmDlg::DrawBack() {
  if (screen_ == nullptr || screen_->DrawBack() != ui::ProgressScreen::Back::kNoBackground) {
    return;
  }
  // Without its background the screen cannot be composed: say so on a black
  // window, then have the board reset the unit. The caller carries on.
  if (auto canvas = GetCanvas()) screen_->DrawNotice(canvas->surface(), messages::kResetNotice);
  windowInSync_ = false;
  window_system().Echo(platform::ToUtf8(messages::kResetNotice));
  services().clock.Sleep(3000);
  services().board.SendBoardCommand(BoardControl::kReboot, 0);
}

void CRefirmDlg::DrawTitle(ui::Surface& target) {
  if (screen_ != nullptr) screen_->DrawTitle(target, messages::kTitle);
}

void CRefirmDlg::DrawBar(int code) {
  if (total == 0) return;
  services().log.Status(code, done, total);

  ui::Color color = ui::ProgressScreen::kStatusColor;
  screen_names::Phase phase = screen_names::Phase::kSteady;
  if (code == status::kFlashBoot || code == status::kFlashOs) {
    const bool lit = blink_ || done == total;
    color = lit ? ui::ProgressScreen::kWarningOn : ui::ProgressScreen::kWarningOff;
    phase = lit ? screen_names::Phase::kOn : screen_names::Phase::kOff;
    blink_ = !blink_;
  } else {
    blink_ = true;
  }
  uint32_t percent = done * 100u / total;
  if (percent > 100) percent = 100;
  const auto bar_width = static_cast<uint32_t>(ui::ProgressScreen::kBarRect.width());
  ui::ProgressScreen::Progress progress;
  progress.status = messages::StatusText(code);
  progress.status_color = color;
  progress.fill_width = static_cast<int>(percent * bar_width / 100u);
  progress.percent = code == status::kFormat ? -1 : static_cast<int>(percent);

  if (screen_ == nullptr) return;
  // Without a background every redraw meets the notice and the reset.
  if (!screen_->has_background()) DrawBack();

  // Only what changed is recomposed and copied; a picture that would not
  // change costs nothing.
  std::optional<std::vector<ui::Rect>> changed = screen_->Draw(messages::kTitle, progress);
  if (!changed) return;
  if (!windowInSync_) changed->assign(1, ui::ProgressScreen::kRefreshRect);
  for (const ui::Rect& part : *changed) CopyToWindow(part);
  windowInSync_ = true;

  if (code != lastStatusCode_) {
    lastStatusCode_ = code;
    echoedProgress_ = -1;
    window_system().Echo("status " + std::to_string(code) + ": " +
                         platform::ToUtf8(messages::StatusText(code)));
    window_system().SaveScreenPicture(screen_names::Status(code, phase));
  }
  EchoProgress(code, percent);
}

// A flashing step takes long enough to want its progress on the terminal:
// a line at each new tenth. (The TRIP transfer's reader prints its own.)
void CRefirmDlg::EchoProgress(int code, uint32_t percent) {
  if (code != status::kFlashBoot && code != status::kFlashOs) return;
  const int tenth = static_cast<int>(percent / 10);
  if (tenth <= echoedProgress_) return;
  echoedProgress_ = tenth;
  if (tenth > 0) window_system().Echo("  " + std::to_string(percent) + " %");
}

void CRefirmDlg::DrawMsg(int code) {
  services().log.Closing(code);
  DrawBack();
  screen_->DrawClosing(messages::ClosingText(code));
  CopyToWindow(ui::ProgressScreen::kRefreshRect);
  window_system().Echo("closing: " + platform::ToUtf8(messages::ClosingText(code)));
  window_system().SaveScreenPicture(screen_names::Closing(code));
}

void CRefirmDlg::OnPaint(ui::Surface& window) {
  if (screen_ != nullptr) screen_->CopyTo(window, ui::ProgressScreen::kScreen);
}

void CRefirmDlg::CopySurface(ui::Surface& target) {
  if (screen_ != nullptr) screen_->CopyTo(target, ui::ProgressScreen::kScreen);
}

void CRefirmDlg::Repaint() {
  CopyToWindow(ui::ProgressScreen::kScreen);
}

// The window's pixels are always locked before the picture's, here and in
// the paint handler.
void CRefirmDlg::CopyToWindow(const ui::Rect& part) {
  auto canvas = GetCanvas();
  if (!canvas || screen_ == nullptr) return;
  screen_->CopyTo(canvas->surface(), part);
}
