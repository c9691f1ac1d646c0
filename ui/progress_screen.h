#pragma once

// The progress screen's off-screen picture: title, status line, bar and
// percentage over the skin's background, or a closing line. One thread
// composes it while another copies it to the window; every method takes the
// picture's lock itself.
//
// A redraw recomposes only the parts whose look changed (the status line,
// the bar, the percentage), each from the background up, and reports those
// parts: the pixels are always those of a full recomposition. Each part is
// clipped to its own rectangle, so the parts never overlap.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ui/font.h"
#include "ui/geometry.h"
#include "ui/surface.h"

namespace ui {

class ProgressScreen {
 public:
  static constexpr Rect kScreen{0, 0, 800, 480};
  static constexpr Rect kBarRect{194, 266, 605, 276};
  // Everything a progress redraw can change lies in here.
  static constexpr Rect kRefreshRect{193, 200, 606, 350};
  static constexpr Color kStatusColor{203, 203, 203};
  // The two looks of a blinking status line.
  static constexpr Color kWarningOn{255, 0, 0};
  static constexpr Color kWarningOff{0, 0, 0};

  // What one redraw shows.
  struct Progress {
    std::u16string_view status;  // the status line's text
    Color status_color;
    int fill_width = 0;  // of the bar, 0..kBarRect.width()
    int percent = -1;    // -1: no percentage line
  };

  // A black picture of the whole screen, and the fonts.
  ProgressScreen();

  // Takes the skin: the background (800 x 480), the bar's fill and frame.
  // Any may be null; without a background nothing but black is composed.
  void SetSkin(std::unique_ptr<Surface> background, std::unique_ptr<Surface> fill,
               std::unique_ptr<Surface> frame);
  bool has_background() const;

  enum class Back { kDrawn, kNoPicture, kNoBackground };
  // The background alone, over the whole picture; without a picture or a
  // background the picture is left as it is.
  Back DrawBack();
  // The progress; returns the rectangles whose pixels changed (the refresh
  // rectangle for a full recomposition), none when nothing did, and nothing
  // at all when there is no picture.
  std::optional<std::vector<Rect>> Draw(std::u16string_view title, const Progress& progress);
  // One closing line, centred, over what the picture holds.
  void DrawClosing(std::u16string_view text);
  // On `window`: black, with `text` centred in the title's font.
  void DrawNotice(Surface& window, std::u16string_view text) const;

  // Copies `part` of the picture to the same place of `target`.
  void CopyTo(Surface& target, const Rect& part);
  // Releases the picture and the skin: later draws and copies do nothing.
  void Release();

 private:
  // What the picture holds inside the refresh rectangle.
  struct Shown {
    bool progress = false;  // title, status, bar and percentage are drawn
    std::u16string status;
    Color status_color;
    int fill_width = -1;
    int percent = -1;
  };
  const Surface* TextImage(const Font& font, std::u16string_view text, Color color);
  void RestoreBackground(const Rect& part);
  void DrawTitleLocked(Surface& target, std::u16string_view title);
  void DrawStatus(std::u16string_view text, Color color);
  void DrawProgressBar(int width);
  void DrawPercent(int percent);

  mutable std::mutex mutex_;
  std::unique_ptr<Surface> surface_;
  std::unique_ptr<Surface> background_, fill_, frame_;
  std::unique_ptr<Font> title_font_, status_font_, percent_font_;
  Shown shown_;
  std::map<std::pair<const Font*, std::u16string>, std::unique_ptr<Surface>> text_images_;
};

}  // namespace ui
