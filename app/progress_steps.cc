// The progress screen as the upgrade drives it: the dialog keeps the
// counters and the status code, the screen composes the picture, and the
// parts that changed are copied to the window.

#include <optional>
#include <string>
#include <vector>

#include "app/messages.h"
#include "app/progress_view.h"
#include "app/refirm_dlg.h"
#include "app/screen_names.h"
#include "platform/text.h"
#include "res/bitmaps.h"
#include "ui/skin.h"

namespace {

// A line of the screen for the terminal: its English gloss, then the text as
// the unit shows it, as a message box's lines are told.
std::string TerminalLine(std::string head, const messages::LineText* line) {
  head += ':';
  if (line != nullptr) {
    head += ' ';
    head += line->gloss;
    head += " | " + platform::ToUtf8(line->text);
  }
  return head;
}

}  // namespace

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
  view_.OutOfStep();
  window_system().Echo(platform::ToUtf8(messages::kResetNotice));
  services().clock->Sleep(3000);
  services().board->SendBoardCommand(BoardControl::kReboot, 0);
}

void CRefirmDlg::DrawBar(int code) {
  if (total == 0) return;
  services().log->Status(code, done, total);
  const ProgressView::Frame frame = view_.Next(code, done, total);
  if (screen_ == nullptr) return;
  // Without a background every redraw meets the notice and the reset.
  if (!screen_->has_background()) DrawBack();

  // Only what changed is recomposed and copied; a picture that would not
  // change costs nothing. False when there is no picture.
  const auto show = [this](const ui::ProgressScreen::Progress& progress) {
    std::optional<std::vector<ui::Rect>> changed = screen_->Draw(messages::kTitle, progress);
    if (!changed) return false;
    for (const ui::Rect& part : view_.PartsToCopy(std::move(*changed))) CopyToWindow(part);
    return true;
  };
  const bool new_status = view_.NewStatus(code);
  if (new_status && frame.phase == screen_names::Phase::kOff) {
    // A blinking line cannot be read in its dark phase: its picture is of
    // the lit one, on the window for a moment before the dark one.
    ui::ProgressScreen::Progress lit = frame.progress;
    lit.status_color = ui::ProgressScreen::kWarningOn;
    if (!show(lit)) return;
    window_system().SaveScreenPicture(screen_names::Status(code, screen_names::Phase::kOn));
  }
  if (!show(frame.progress)) return;

  if (new_status) {
    window_system().Echo(
        TerminalLine("status " + std::to_string(code), messages::StatusLine(code)));
    if (frame.phase != screen_names::Phase::kOff) {
      window_system().SaveScreenPicture(screen_names::Status(code, frame.phase));
    }
  }
  const int echoed = view_.EchoPercent(code, total, frame.percent);
  if (echoed >= 0) window_system().Echo("  " + std::to_string(echoed) + " %");
}

void CRefirmDlg::DrawMsg(int code) {
  services().log->Closing(code);
  DrawBack();
  screen_->DrawClosing(messages::ClosingText(code));
  CopyToWindow(ui::ProgressScreen::kRefreshRect);
  window_system().Echo(
      TerminalLine("closing " + std::to_string(code), messages::ClosingLine(code)));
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
