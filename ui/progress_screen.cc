// The progress screen of the main dialog: composed on the off-screen picture
// by the worker and copied to the window in part after each redraw, and
// whole by the paint handler.
//
// A redraw recomposes only the parts whose look changed (the status line,
// the bar, the percentage), each from the background up, and copies only
// those to the window: the pixels are always those of a full recomposition.
// Each part is clipped to its own rectangle, so the parts never overlap.

#include <cstdio>
#include <string>

#include "app/refirm_dlg.h"
#include "platform/text.h"
#include "res/bitmaps.h"
#include "ui/status_text.h"

namespace {

using ui::Color;
using ui::Rect;

constexpr Rect kScreen{0, 0, 800, 480};
constexpr Rect kTitleRect{200, 200, 600, 225};
constexpr Rect kStatusRect{200, 235, 600, 260};
constexpr Rect kFrameRect{193, 265, 606, 277};
constexpr Rect kPercentRect{232, 303, 568, 323};
constexpr Rect kClosingRect{251, 210, 551, 235};

constexpr Color kWhite{255, 255, 255};
constexpr Color kLightGrey{203, 203, 203};
constexpr Color kRed{255, 0, 0};
constexpr Color kBlack{0, 0, 0};
constexpr Color kAmber{252, 190, 0};

constexpr char16_t kTitle[] = u"업그레이드를 진행합니다.";
constexpr char16_t kResetNotice[] = u"리셋 후 업데이트를 계속 진행합니다.";

}  // namespace

std::unique_ptr<ui::Surface> CRefirmDlg::LoadSkinBitmap(int id) {
  return res::LoadBitmap(id);
}

void CRefirmDlg::InitVariable() {
  total = 0;
  done = 0;
  {
    std::lock_guard lock(surface_mutex_);
    surface_ = std::make_unique<ui::Surface>(800, 480);
    surface_->Fill(kScreen, kBlack);
  }
  barRect_ = {194, 266, 605, 276};
  refreshRect_ = {193, 200, 606, 350};
  titleFont_ = ui::Font::Create(24, 700);
  statusFont_ = ui::Font::Create(18, 700);
  percentFont_ = ui::Font::Create(22, 700);
  LoadBitmapFunc();
  DrawBack();
}

void CRefirmDlg::LoadBitmapFunc() {
  auto background = LoadSkinBitmap(res::kScreenBackground);
  auto fill = LoadSkinBitmap(res::kBarFill);
  auto frame = LoadSkinBitmap(res::kBarFrame);
  std::lock_guard lock(surface_mutex_);
  background_ = std::move(background);
  fill_ = std::move(fill);
  frame_ = std::move(frame);
}

void CRefirmDlg::DrawBack() {
  {
    std::lock_guard lock(surface_mutex_);
    if (surface_ == nullptr) return;
    shown_ = Shown();
    if (background_ != nullptr) {
      surface_->CopyFrom(*background_, 0, 0, 800, 480, 0, 0);
      return;
    }
  }
  // Without its background the screen cannot be composed: say so on a black
  // window, then have the board reset the unit. The caller carries on.
  if (auto canvas = GetCanvas()) {
    ui::Surface& window = canvas->surface();
    window.Fill(kScreen, kBlack);
    if (titleFont_ != nullptr) {
      const std::string notice = platform::ToUtf8(kResetNotice);
      const int y = (480 - titleFont_->height()) / 2;
      ui::DrawCentered(window, *titleFont_, notice, {0, y, 800, 480}, kWhite);
    }
  }
  windowInSync_ = false;
  window_system().Echo(platform::ToUtf8(kResetNotice));
  services().clock.Sleep(3000);
  services().board.SendBoardCommand(BoardControl::kReboot, 0);
}

void CRefirmDlg::DrawTitle(ui::Surface& target) {
  if (const ui::Surface* title = TextImage(*titleFont_, kTitle, kWhite)) {
    target.Blend(*title, kTitleRect.left + (kTitleRect.width() - title->width()) / 2,
                 kTitleRect.top, kTitleRect);
  }
}

const ui::Surface* CRefirmDlg::TextImage(const ui::Font& font, std::u16string_view text,
                                         Color color) {
  std::u16string key(text);
  key += static_cast<char16_t>(color.r);
  key += static_cast<char16_t>(color.g);
  key += static_cast<char16_t>(color.b);
  auto& image = textImages_[{&font, key}];
  if (image == nullptr) image = font.Render(platform::ToUtf8(text), color);
  return image.get();
}

void CRefirmDlg::RestoreBackground(const Rect& part) {
  if (background_ != nullptr) {
    surface_->CopyFrom(*background_, part.left, part.top, part.width(), part.height(), part.left,
                       part.top);
  }
}

void CRefirmDlg::DrawStatus(int code, Color color) {
  RestoreBackground(kStatusRect);
  if (statusFont_ == nullptr) return;
  if (const ui::Surface* text = TextImage(*statusFont_, ui::StatusText(code), color)) {
    surface_->Blend(*text, kStatusRect.left + (kStatusRect.width() - text->width()) / 2,
                    kStatusRect.top, kStatusRect);
  }
}

void CRefirmDlg::DrawProgressBar(int width) {
  RestoreBackground(kFrameRect);
  if (frame_ != nullptr)
    surface_->CopyFrom(*frame_, 0, 0, 413, 12, kFrameRect.left, kFrameRect.top);
  if (fill_ != nullptr && width > 0) {
    surface_->CopyFrom(*fill_, 0, 0, width, barRect_.height(), barRect_.left, barRect_.top);
  }
}

void CRefirmDlg::DrawPercent(int percent) {
  RestoreBackground(kPercentRect);
  if (percent < 0 || percentFont_ == nullptr) return;
  char text[16];
  snprintf(text, sizeof text, "%u%%", static_cast<unsigned>(percent));
  if (const ui::Surface* image = TextImage(*percentFont_, platform::FromUtf8(text), kAmber)) {
    surface_->Blend(*image, kPercentRect.left + (kPercentRect.width() - image->width()) / 2,
                    kPercentRect.top, kPercentRect);
  }
}

void CRefirmDlg::DrawBar(int code) {
  if (total == 0) return;
  services().log.Status(code, done, total);

  Color color = kLightGrey;
  if (code == 108 || code == 109) {
    color = blink_ || done == total ? kRed : kBlack;
    blink_ = !blink_;
  } else {
    blink_ = true;
  }
  uint32_t percent = done * 100u / total;
  if (percent > 100) percent = 100;
  const int width = static_cast<int>(percent * static_cast<uint32_t>(barRect_.width()) / 100u);
  const int percent_shown = code == 110 ? -1 : static_cast<int>(percent);

  // Without a background every redraw meets the notice and the reset.
  bool have_background;
  {
    std::lock_guard lock(surface_mutex_);
    have_background = background_ != nullptr;
  }
  if (!have_background) DrawBack();

  // Only what changed is recomposed and copied; a picture that would not
  // change costs nothing.
  std::vector<Rect> changed;
  {
    std::lock_guard lock(surface_mutex_);
    if (surface_ == nullptr) return;
    if (!shown_.progress || background_ == nullptr) {
      // A full recomposition from the background.
      if (background_ != nullptr) surface_->CopyFrom(*background_, 0, 0, 800, 480, 0, 0);
      if (titleFont_ != nullptr) DrawTitle(*surface_);
      shown_ = Shown();
      shown_.progress = background_ != nullptr;
      DrawStatus(code, color);
      DrawProgressBar(width);
      DrawPercent(percent_shown);
      changed.push_back(refreshRect_);
    } else {
      const bool status_changed =
          ui::StatusText(code) != ui::StatusText(shown_.statusCode) || color != shown_.statusColor;
      if (status_changed) {
        DrawStatus(code, color);
        changed.push_back(kStatusRect);
      }
      if (width != shown_.fillWidth) {
        DrawProgressBar(width);
        changed.push_back(kFrameRect);
      }
      if (percent_shown != shown_.percent) {
        DrawPercent(percent_shown);
        changed.push_back(kPercentRect);
      }
    }
    if (shown_.progress) {
      shown_.statusCode = code;
      shown_.statusColor = color;
      shown_.fillWidth = width;
      shown_.percent = percent_shown;
    }
  }
  if (!windowInSync_) changed.assign(1, refreshRect_);
  for (const Rect& part : changed) CopyToWindow(part);
  windowInSync_ = true;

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
  {
    std::lock_guard lock(surface_mutex_);
    if (surface_ != nullptr && statusFont_ != nullptr) {
      const std::string text = platform::ToUtf8(ui::ClosingText(code));
      ui::DrawCentered(*surface_, *statusFont_, text, kClosingRect, kLightGrey);
    }
  }
  CopyToWindow(refreshRect_);
  window_system().Echo("closing: " + platform::ToUtf8(ui::ClosingText(code)));
  window_system().SaveScreenPicture("closing");
}

void CRefirmDlg::OnPaint(ui::Surface& window) {
  std::lock_guard lock(surface_mutex_);
  if (surface_ != nullptr) window.CopyFrom(*surface_, 0, 0, 800, 480, 0, 0);
}

void CRefirmDlg::CopySurface(ui::Surface& target) {
  std::lock_guard lock(surface_mutex_);
  if (surface_ != nullptr) target.CopyFrom(*surface_, 0, 0, 800, 480, 0, 0);
}

void CRefirmDlg::Repaint() {
  CopyToWindow(kScreen);
}

// The window's pixels are always locked before the picture's, here and in
// the paint handler.
void CRefirmDlg::CopyToWindow(const Rect& part) {
  auto canvas = GetCanvas();
  if (!canvas) return;
  std::lock_guard lock(surface_mutex_);
  if (surface_ == nullptr) return;
  canvas->surface().CopyFrom(*surface_, part.left, part.top, part.width(), part.height(), part.left,
                             part.top);
}
