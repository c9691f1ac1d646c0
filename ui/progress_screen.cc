/*
 * Composes the progress screen in an off-screen 800 x 480 surface and tells the caller which parts
 * changed. DrawBack lays down the background and clears shown_, so the next Draw composes
 * everything; later Draws compare the new progress with shown_ and redraw just the parts that
 * differ. The returned rectangles can go to CopyTo, which brings them onto a target. mutex_ guards
 * the surface, the skin and shown_; the private drawing helpers take no lock and count on Draw
 * holding it.
 */
#include "ui/progress_screen.h"

#include <cstdio>

#include "platform/text.h"
#include "ui/text_layout.h"

namespace ui {
namespace {

// Title, status, frame and percent share no rows (200-225, 235-260, 265-277, 303-323), so one can
// be restored and redrawn without touching another. Keep them apart when moving one.
constexpr Rect kTitleRect{200, 200, 600, 225};
constexpr Rect kStatusRect{200, 235, 600, 260};
constexpr Rect kFrameRect{193, 265, 606, 277};
constexpr Rect kPercentRect{232, 303, 568, 323};
constexpr Rect kClosingRect{251, 210, 551, 235};

constexpr Color kWhite{255, 255, 255};
constexpr Color kBlack{0, 0, 0};
constexpr Color kAmber{252, 190, 0};

}  // namespace

ProgressScreen::ProgressScreen()
    : surface_(std::make_unique<Surface>(800, 480)),
      title_font_(Font::Create(24, 700)),
      status_font_(Font::Create(18, 700)),
      percent_font_(Font::Create(22, 700)) {
  surface_->Fill(kScreen, kBlack);
}

void ProgressScreen::SetSkin(std::unique_ptr<Surface> background, std::unique_ptr<Surface> fill,
                             std::unique_ptr<Surface> frame) {
  // shown_ is left alone: it takes a DrawBack to make the next Draw start over with the new
  // pictures.
  std::lock_guard lock(mutex_);
  background_ = std::move(background);
  fill_ = std::move(fill);
  frame_ = std::move(frame);
}

bool ProgressScreen::has_background() const {
  std::lock_guard lock(mutex_);
  return background_ != nullptr;
}

ProgressScreen::Back ProgressScreen::DrawBack() {
  std::lock_guard lock(mutex_);
  if (surface_ == nullptr) return Back::kNoPicture;
  shown_ = Shown();
  if (background_ == nullptr) return Back::kNoBackground;
  surface_->CopyFrom(*background_, 0, 0, 800, 480, 0, 0);
  return Back::kDrawn;
}

void ProgressScreen::DrawNotice(Surface& window, std::u16string_view text) const {
  window.Fill(kScreen, kBlack);
  if (title_font_ == nullptr) return;
  const int y = (480 - title_font_->height()) / 2;
  DrawCentered(window, *title_font_, platform::ToUtf8(text), {0, y, 800, 480}, kWhite);
}

const Surface* ProgressScreen::TextImage(const Font& font, std::u16string_view text, Color color) {
  // The key is the text plus three units for the color, so one text in two colors gets two images.
  // The cache owns the image; for empty text it is null, which callers check.
  std::u16string key(text);
  key += static_cast<char16_t>(color.r);
  key += static_cast<char16_t>(color.g);
  key += static_cast<char16_t>(color.b);
  auto& image = text_images_[{&font, key}];
  if (image == nullptr) image = font.Render(platform::ToUtf8(text), color);
  return image.get();
}

void ProgressScreen::RestoreBackground(const Rect& part) {
  if (background_ != nullptr) {
    surface_->CopyFrom(*background_, part.left, part.top, part.width(), part.height(), part.left,
                       part.top);
  }
}

void ProgressScreen::DrawTitleLocked(Surface& target, std::u16string_view title) {
  if (title_font_ == nullptr) return;
  if (const Surface* image = TextImage(*title_font_, title, kWhite)) {
    // Centers the image: one 300 pixels wide starts at 200 + (400 - 300) / 2 = 250.
    target.Blend(*image, kTitleRect.left + (kTitleRect.width() - image->width()) / 2,
                 kTitleRect.top, kTitleRect);
  }
}

void ProgressScreen::DrawStatus(std::u16string_view text, Color color) {
  RestoreBackground(kStatusRect);
  if (status_font_ == nullptr) return;
  if (const Surface* image = TextImage(*status_font_, text, color)) {
    surface_->Blend(*image, kStatusRect.left + (kStatusRect.width() - image->width()) / 2,
                    kStatusRect.top, kStatusRect);
  }
}

void ProgressScreen::DrawProgressBar(int width) {
  // Wiping the whole frame first lets the bar shrink as well as grow. The fill goes on after the
  // frame, and a width of 0 leaves the frame alone.
  RestoreBackground(kFrameRect);
  if (frame_ != nullptr) {
    surface_->CopyFrom(*frame_, 0, 0, 413, 12, kFrameRect.left, kFrameRect.top);
  }
  if (fill_ != nullptr && width > 0) {
    surface_->CopyFrom(*fill_, 0, 0, width, kBarRect.height(), kBarRect.left, kBarRect.top);
  }
}

void ProgressScreen::DrawPercent(int percent) {
  RestoreBackground(kPercentRect);
  // A negative percent just clears the old number. It returns before the cast below, which would
  // turn -1 into a huge value.
  if (percent < 0 || percent_font_ == nullptr) return;
  char text[16];
  snprintf(text, sizeof text, "%u%%", static_cast<unsigned>(percent));
  if (const Surface* image = TextImage(*percent_font_, platform::FromUtf8(text), kAmber)) {
    surface_->Blend(*image, kPercentRect.left + (kPercentRect.width() - image->width()) / 2,
                    kPercentRect.top, kPercentRect);
  }
}

std::optional<std::vector<Rect>> ProgressScreen::Draw(std::u16string_view title,
                                                      const Progress& progress) {
  std::lock_guard lock(mutex_);
  // nullopt means the surface was released; an empty list means that nothing changed.
  if (surface_ == nullptr) return std::nullopt;
  std::vector<Rect> changed;
  if (!shown_.progress || background_ == nullptr) {
    // A full recomposition from the background.
    if (background_ != nullptr) surface_->CopyFrom(*background_, 0, 0, 800, 480, 0, 0);
    DrawTitleLocked(*surface_, title);
    shown_ = Shown();
    // Without a background this stays false, so each Draw composes everything again.
    shown_.progress = background_ != nullptr;
    DrawStatus(progress.status, progress.status_color);
    DrawProgressBar(progress.fill_width);
    DrawPercent(progress.percent);
    changed.push_back(kRefreshRect);
  } else {
    // The rectangle reported must be the one the helper restores and draws in, or a copied part
    // would miss some of the change.
    if (progress.status != shown_.status || progress.status_color != shown_.status_color) {
      DrawStatus(progress.status, progress.status_color);
      changed.push_back(kStatusRect);
    }
    if (progress.fill_width != shown_.fill_width) {
      DrawProgressBar(progress.fill_width);
      changed.push_back(kFrameRect);
    }
    if (progress.percent != shown_.percent) {
      DrawPercent(progress.percent);
      changed.push_back(kPercentRect);
    }
  }
  if (shown_.progress) {
    shown_.status = progress.status;
    shown_.status_color = progress.status_color;
    shown_.fill_width = progress.fill_width;
    shown_.percent = progress.percent;
  }
  return changed;
}

void ProgressScreen::DrawClosing(std::u16string_view text) {
  std::lock_guard lock(mutex_);
  if (surface_ == nullptr || status_font_ == nullptr) return;
  // Nothing beneath the text is restored, and kClosingRect crosses the title's rows, so a DrawBack
  // beforehand is what removes the title.
  DrawCentered(*surface_, *status_font_, platform::ToUtf8(text), kClosingRect, kStatusColor);
}

void ProgressScreen::CopyTo(Surface& target, const Rect& part) {
  std::lock_guard lock(mutex_);
  if (surface_ == nullptr) return;
  target.CopyFrom(*surface_, part.left, part.top, part.width(), part.height(), part.left, part.top);
}

void ProgressScreen::Release() {
  std::lock_guard lock(mutex_);
  // From here on Draw gives nullopt, DrawBack gives kNoPicture and CopyTo does nothing. The fonts
  // stay, so DrawNotice still works.
  surface_.reset();
  background_.reset();
  fill_.reset();
  frame_.reset();
}

}  // namespace ui
