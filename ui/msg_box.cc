/*
 * Shows a modal message box, lets a tap, a key or a timeout close it, and reports its course to
 * the terminal, the log and the scripted input. DoModal stores the box's parameters, announces it
 * and runs the Dialog loop, which calls the handlers on the same thread. They share kind_,
 * selection_ and the pictures that OnInitDialog loads and OnDestroy frees, and they close the box
 * through EndDialog, whose code DoModal returns. One object serves box after box, so DoModal
 * resets the per-box state while opened_ counts on.
 */
#include "ui/msg_box.h"

#include <algorithm>
#include <cstdio>

#include "platform/text.h"
#include "res/bitmaps.h"
#include "ui/keypad.h"
#include "ui/skin.h"
#include "ui/text_layout.h"

namespace ui {
namespace {

// Slots in buttons_: A and B hold the light and dark picture of OK or of No, C and D those of Yes.
enum { kA, kB, kC, kD };

}  // namespace

rvCMsgBox::rvCMsgBox(WindowSystem& windows, platform::Clock& clock, BoxLog* log, BoxInput* input,
                     std::function<void()> click)
    : Dialog(windows, clock, kBoxRect), log_(log), input_(input), click_(std::move(click)) {}

int rvCMsgBox::DoModal(std::u16string_view text, int kind, int timeout, int delay) {
  text_ = text;
  kind_ = kind;
  timeout_ = timeout;
  delay_ = delay;
  // Must be reset before the loop starts, or a Yes/No box would open with the previous box's
  // choice; 0 highlights No.
  selection_ = 0;
  ++opened_;
  unansweredChecks_ = 0;
  EchoOpened();
  if (log_ != nullptr) log_->MessageOpen(text_, kind_, timeout_);
  if (input_ != nullptr) {
    const std::string name = boxName_ ? boxName_(text_) : std::string();
    input_->Opened(name);
    std::string awaited;
    if (const int line = input_->Waiting(&awaited); line > 0) SayPassedOver(name, line, awaited);
  }
  const int result = Dialog::DoModal();
  const int line = input_ != nullptr ? input_->Line() : 0;
  if (input_ != nullptr) input_->Closed();
  window_system().Echo("  answer: " + std::to_string(result));
  if (log_ != nullptr) log_->Message(text_, kind_, timeout_, result, line);
  return result;
}

void rvCMsgBox::EchoOpened() {
  std::string line = "message (kind " + std::to_string(kind_) +
                     (timeout_ == -1 ? ", no timeout" : ", " + std::to_string(timeout_) + " ms") +
                     "):";
  if (gloss_) {
    const std::string gloss = gloss_(text_);
    if (!gloss.empty()) line += " " + gloss;
  }
  const std::string text = platform::ToUtf8(text_);
  size_t start = 0;
  for (;;) {
    const size_t end = text.find('\n', start);
    // At the last line `end` is npos, and substr cuts the huge count down to what is left. An
    // empty text still gives one "  | " line.
    line += "\n  | " + text.substr(start, end - start);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  window_system().Echo(line);
}

void rvCMsgBox::SayUnanswered() const {
  std::string what;
  std::string how;
  const std::string n = std::to_string(opened_);
  // The tap points are the middles of the button rectangles: OK spans x 137 to 256 and y 115 to
  // 152, hence 196 133. If a button moves, its hint must move too.
  switch (kind_) {
    case 0:
      what = "no button";
      how = "\"tap 200 90\" (anywhere in the box: 1) or \"key enter\" (0)";
      break;
    case 1:
      what = "an OK button";
      how = "\"tap 196 133\" (OK: 1) or \"key enter\" (0)";
      break;
    default:
      what = "Yes and No, No highlighted";
      how =
          "\"key up; key enter\" or \"tap 111 133\" (Yes: 1), \"key enter\" or \"tap 281 133\" "
          "(No: 0)";
      break;
  }
  std::string text = "refirm: message box " + n + " (kind " + std::to_string(kind_) + ", " + what +
                     ", no timeout) waits for an answer that nobody gives:";
  const std::string body = platform::ToUtf8(text_);
  size_t start = 0;
  for (;;) {
    const size_t end = body.find('\n', start);
    text += "\n  | " + body.substr(start, end - start);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  text += "\n  answer it with line " + n + " of the --script file (lines of comments alone " +
          "not counted): " + how + "\n";
  fputs(text.c_str(), stderr);
  fflush(stderr);
  if (log_ != nullptr) log_->Unanswered(opened_, kind_, text_);
}

void rvCMsgBox::SayPassedOver(const std::string& name, int line, const std::string& awaited) const {
  const std::string box =
      "message box " + std::to_string(opened_) + (name.empty() ? "" : " (" + name + ")");
  const std::string text = "refirm: " + box + " gets no input: line " + std::to_string(line) +
                           " of the --script file waits for the box " + awaited + "\n";
  fputs(text.c_str(), stderr);
  fflush(stderr);
  if (log_ != nullptr) log_->ScriptWaits(opened_, name, line, awaited);
}

bool rvCMsgBox::OnInitDialog() {
  background_ = ui::LoadBitmap(res::kBoxBackground);
  MoveWindow(kBoxRect);
  SetTopMost();
  SetForeground();
  if (kind_ == 1) {
    buttons_[kA] = ui::LoadBitmap(res::kOkLight);
    buttons_[kB] = ui::LoadBitmap(res::kOkDark);
  } else if (kind_ == 2) {
    buttons_[kC] = ui::LoadBitmap(res::kYesLight);
    buttons_[kD] = ui::LoadBitmap(res::kYesDark);
    buttons_[kA] = ui::LoadBitmap(res::kNoLight);
    buttons_[kB] = ui::LoadBitmap(res::kNoDark);
  }
  font_ = Font::Create(24, 600);
  if (timeout_ != -1) SetTimer(kTimerId, static_cast<uint32_t>(timeout_));
  if (timeout_ == -1 && window_system().headless()) {
    SetTimer(kUnansweredTimerId, kUnansweredCheckMs);
  }
  return true;
}

void rvCMsgBox::DrawImage(Surface& target, const Surface* bitmap, int x, int y, int width,
                          int height) {
  if (bitmap != nullptr) target.CopyFrom(*bitmap, 0, 0, width, height, x, y);
}

void rvCMsgBox::OnPaint(Surface& window) {
  // Any non-zero delay_ gives the same 500 ms. The sleep holds up the dialog thread, so taps and
  // keys wait meanwhile.
  if (delay_ != 0) clock().Sleep(500);
  // Composed off screen and copied over at the end, so the window does not show a half-drawn box.
  Surface memory(window.width(), window.height());
  memory.Fill({0, 0, memory.width(), memory.height()}, {0, 0, 0});
  DrawImage(memory, background_.get(), 0, 0, kBoxRect.width(), kBoxRect.height());
  const auto place = [&](const Rect& r, const std::unique_ptr<Surface>& bitmap) {
    DrawImage(memory, bitmap.get(), r.left, r.top, r.width(), r.height());
  };
  if (kind_ == 1) {
    place(kOkButton, buttons_[kA]);
  } else if (kind_ == 2 && selection_ == 0) {
    // The light picture marks the highlighted button: with selection_ 0, Yes is dark and No is
    // light.
    place(kYesButton, buttons_[kD]);
    place(kNoButton, buttons_[kA]);
  } else if (kind_ == 2) {
    place(kYesButton, buttons_[kC]);
    place(kNoButton, buttons_[kB]);
  }
  if (font_ != nullptr) {
    // The text is measured as one line to place its first line: higher for
    // every further 370 pixels, never above 30.
    const std::string text = platform::ToUtf8(text_);
    const int n = SingleLineWidth(*font_, text) / kTextWidth;
    // A kind 1 text 400 pixels wide has n = 1 and starts at 60 - 25 = 35; at 800 pixels n = 2, and
    // 60 - 50 = 10 is raised to 30.
    const int top = std::max((kind_ == 0 ? 80 : 60) - 25 * n, 30);
    const Rect area{kTextArea.left, top, kTextArea.right, kTextArea.bottom};
    int y = top;
    for (const std::string& line : WrapLines(*font_, text, kTextWidth)) {
      // With lines of 24 pixels from top 30, the sixth starts at 150 and is clipped at 160; a
      // seventh would start at 174 and is dropped.
      if (y >= area.bottom) break;
      const int x = area.left + (kTextWidth - font_->TextWidth(line)) / 2;
      font_->Draw(memory, line, x, y, kTextColor, area);
      y += font_->height();
    }
  }
  window.CopyFrom(memory, 0, 0, kBoxRect.width(), kBoxRect.height(), 0, 0);
}

std::string rvCMsgBox::PictureName() const {
  return pictureName_ ? pictureName_(text_, kind_, selection_) : "message";
}

void rvCMsgBox::OnPainted() {
  window_system().SaveScreenPicture(PictureName());
  if (input_ != nullptr) input_->Painted(WindowRect());
}

void rvCMsgBox::Press(const Rect& place, const Surface* dark, const Surface* light) {
  // Each canvas lives just for its own `if`, so none is held through the sleep. If the window is
  // gone by then, GetCanvas gives nullopt and that picture is left out.
  if (auto canvas = GetCanvas())
    DrawImage(canvas->surface(), dark, place.left, place.top, place.width(), place.height());
  clock().Sleep(200);
  if (auto canvas = GetCanvas())
    DrawImage(canvas->surface(), light, place.left, place.top, place.width(), place.height());
}

void rvCMsgBox::Click() {
  if (click_) click_();
}

// A tap beside the buttons leaves a box of kind 1 or 2 open. On a hit, Press blocks this thread
// for 200 ms before EndDialog.
void rvCMsgBox::OnLButtonDown(int x, int y) {
  if (kind_ == 0) {
    Click();
    EndDialog(1);
  } else if (kind_ == 1) {
    if (kOkButton.Contains(x, y)) {
      Click();
      Press(kOkButton, buttons_[kB].get(), buttons_[kA].get());
      EndDialog(1);
    }
  } else if (kind_ == 2) {
    if (kYesButton.Contains(x, y)) {
      Click();
      Press(kYesButton, buttons_[kD].get(), buttons_[kC].get());
      EndDialog(1);
    } else if (kNoButton.Contains(x, y)) {
      Click();
      Press(kNoButton, buttons_[kB].get(), buttons_[kA].get());
      EndDialog(0);
    }
  }
}

void rvCMsgBox::OnKeyDown(int key) {
  switch (key) {
    case kKeyUp:
    case kKeyDown:
      if (kind_ != 2) return;
      selection_ = key == kKeyUp ? 1 : 0;
      // Invalidate asks for the paint and UpdateWindow carries it out here, so the new highlight
      // shows before the next key is handled.
      Invalidate();
      UpdateWindow();
      break;
    case kKeyEnter:
      EndDialog(kind_ == 2 ? selection_ : 0);
      break;
    default:
      break;
  }
}

void rvCMsgBox::OnTimer(int id) {
  if (id == kUnansweredTimerId) {
    // Two checks in a row, so that the last scripted event has had its turn.
    const bool played_out = input_ == nullptr || input_->PlayedOut();
    // A check that finds input left starts the count again. With checks 1000 ms apart, the report
    // comes after about 2000 ms at the earliest.
    unansweredChecks_ = played_out ? unansweredChecks_ + 1 : 0;
    if (unansweredChecks_ < 2) return;
    // Killed so that the report is made once per box; the box itself stays open.
    KillTimer(kUnansweredTimerId);
    SayUnanswered();
    return;
  }
  if (id != kTimerId) return;
  KillTimer(kTimerId);
  EndDialog(1);
}

void rvCMsgBox::OnDestroy() {
  background_.reset();
  // The next box may be of another kind and loads just its own buttons, so none may be left over.
  for (auto& button : buttons_) button.reset();
  font_.reset();
}

}  // namespace ui
