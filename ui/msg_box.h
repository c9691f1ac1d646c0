#pragma once

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "ui/box_input.h"
#include "ui/box_log.h"
#include "ui/dialog.h"
#include "ui/font.h"
#include "ui/surface.h"

namespace ui {

// The one message box: a modal box of 400 x 180 at (200, 150) with a text
// and no button (kind 0), OK (kind 1) or Yes and No (kind 2), closed by a
// tap, a keypad key or its timeout. One object serves every box, one at a
// time, on the thread that calls DoModal.
class rvCMsgBox : public Dialog {
 public:
  static constexpr int kTimerId = 10000;
  // Checks, in a headless run, whether a box without a timeout waits for an
  // answer that nobody gives.
  static constexpr int kUnansweredTimerId = 10001;
  static constexpr uint32_t kUnansweredCheckMs = 1000;
  static constexpr Rect kBoxRect{200, 150, 600, 330};
  // Button places in the box's own coordinates, right and bottom excluded.
  static constexpr Rect kOkButton{137, 115, 256, 152};
  static constexpr Rect kYesButton{52, 115, 171, 152};
  static constexpr Rect kNoButton{222, 115, 341, 152};
  // The text: lines at most 370 pixels wide, inside (15, top, 385, 160).
  static constexpr int kTextWidth = 370;
  static constexpr Rect kTextArea{15, 30, 385, 160};
  static constexpr Color kTextColor{203, 203, 203};

  // `log` and `input` may be null; `click` plays the click sound.
  rvCMsgBox(WindowSystem& windows, platform::Clock& clock, BoxLog* log, BoxInput* input,
            std::function<void()> click = {});

  // The terminal's line for each box gets the gloss `gloss` gives its text
  // (a short English rendering; empty for none).
  void SetGloss(std::function<std::string(std::u16string_view)> gloss) {
    gloss_ = std::move(gloss);
  }
  // The screen picture taken at each paint is named by `name` from the
  // text, the kind and the selection painted; "message" without one.
  void SetPictureName(std::function<std::string(std::u16string_view, int, int)> name) {
    pictureName_ = std::move(name);
  }
  std::string PictureName() const;
  // A box's name, from its text, is what a line of the box script may wait
  // for; empty for a box without one, and without `name`.
  void SetBoxName(std::function<std::string(std::u16string_view)> name) {
    boxName_ = std::move(name);
  }

  // Shows `text` and waits until the box closes. Returns 1 for Yes, OK, a tap
  // on a box without buttons or the timeout; 0 for No, or key 139 on a box
  // without Yes and No (on a Yes/No box 139 returns the highlighted button);
  // -1 when the box cannot be made. `timeout` is in milliseconds, -1 for
  // none; a non-zero `delay` makes every paint wait 500 ms first. In a
  // headless run, a box without a timeout that stays open for two checks
  // after its input has played out says once on standard error what it
  // waits for and how a script answers it. A box that gets no input because
  // the input's next line waits for another box says so on standard error
  // and to the log as it opens.
  virtual int DoModal(std::u16string_view text, int kind, int timeout, int delay);

  int selection() const { return selection_; }

 protected:
  bool OnInitDialog() override;
  void OnPaint(Surface& window) override;
  void OnPainted() override;
  void OnLButtonDown(int x, int y) override;
  void OnKeyDown(int key) override;
  void OnTimer(int id) override;
  void OnDestroy() override;

  // Copies `width` x `height` of `bitmap` from its top left to (x, y).
  static void DrawImage(Surface& target, const Surface* bitmap, int x, int y, int width,
                        int height);

 private:
  // The press feedback: dark image, 200 ms, light image, straight onto the
  // window rather than through a paint.
  void Press(const Rect& place, const Surface* dark, const Surface* light);
  void EchoOpened();
  void Click();
  void SayUnanswered() const;
  void SayPassedOver(const std::string& name, int line, const std::string& awaited) const;

  BoxLog* log_;
  BoxInput* input_;
  std::function<void()> click_;
  std::function<std::string(std::u16string_view)> gloss_;
  std::function<std::string(std::u16string_view, int, int)> pictureName_;
  std::function<std::string(std::u16string_view)> boxName_;
  std::unique_ptr<Font> font_;

  std::unique_ptr<Surface> background_;
  std::array<std::unique_ptr<Surface>, 4> buttons_;  // A to D
  std::u16string text_;
  int kind_ = 0;
  int timeout_ = -1;
  int delay_ = 0;
  int selection_ = 0;
  int opened_ = 0;            // boxes opened so far, this one included
  int unansweredChecks_ = 0;  // checks in a row that found no input left
};

}  // namespace ui
