/*
 * Runs a window's modal loop: DoModal creates the window, then waits for an event or the next
 * timer, runs the due timers and hands the event to a handler until EndDialog sets the end flag.
 * EndDialog and Invalidate reach the loop through the queue and atomic members, so they work from
 * any thread; the timer map has no lock and belongs to the dialog's thread.
 */
#include "ui/dialog.h"

namespace ui {

Dialog::Dialog(WindowSystem& windows, platform::Clock& clock, const Rect& initial)
    : windows_(windows), clock_(clock), initial_(initial) {}

Dialog::~Dialog() {
  if (Window* window = window_.exchange(nullptr)) windows_.DestroyWindow(window);
}

int Dialog::DoModal() {
  // An object may run again, so what the last run left must go first; an EndDialog made before
  // this point is lost.
  end_requested_ = false;
  end_code_ = 0;
  queue_.Clear();
  timers_.clear();
  Window* window = windows_.CreateWindow(this, initial_);
  if (window == nullptr) return -1;
  window_ = window;
  OnInitDialog();
  Invalidate();
  while (!end_requested_) {
    const std::optional<Event> event = windows_.WaitEvent(queue_, clock_, NextDeadline());
    RunDueTimers();
    // A timer handler may have ended the run; the event already taken is then dropped.
    if (end_requested_ || !event) continue;
    switch (event->type) {
      case Event::Type::kPaint:
        Paint();
        break;
      case Event::Type::kTap:
        OnLButtonDown(event->x, event->y);
        break;
      case Event::Type::kKey:
        OnKeyDown(event->key);
        break;
      case Event::Type::kWake:
        break;
    }
  }
  timers_.clear();
  OnDestroy();
  windows_.DestroyWindow(window_.exchange(nullptr));
  queue_.Clear();
  return end_code_;
}

void Dialog::EndDialog(int code) {
  // The code is stored before the flag, because the loop returns it once it sees the flag; the
  // wake event then ends a wait in progress.
  end_code_ = code;
  end_requested_ = true;
  queue_.Post({Event::Type::kWake});
}

void Dialog::Invalidate() {
  queue_.Post({Event::Type::kPaint});
}

void Dialog::UpdateWindow() {
  if (queue_.RemovePaint()) Paint();
}

void Dialog::Paint() {
  Window* window = window_;
  if (window == nullptr) return;
  {
    WindowCanvas canvas(windows_, *window);
    OnPaint(canvas.surface());
  }
  OnPainted();
}

Rect Dialog::WindowRect() const {
  Window* window = window_;
  return window != nullptr ? window->rect() : Rect{};
}

void Dialog::SetTimer(int id, uint32_t period_ms) {
  timers_[id] = Timer{period_ms, clock_.NowMs() + period_ms};
}

void Dialog::KillTimer(int id) {
  timers_.erase(id);
}

void Dialog::RunDueTimers() {
  // A handler may set or kill timers, so look the timer up afresh each time.
  const uint64_t now = clock_.NowMs();
  for (auto it = timers_.begin(); it != timers_.end() && !end_requested_;) {
    const int id = it->first;
    if (it->second.next > now) {
      ++it;
      continue;
    }
    // Set before the handler runs, so that its own SetTimer or KillTimer has the last word.
    // Counting from now skips missed beats: with a period of 1000 due at 5000 but run at 5300, the
    // next is 6300.
    it->second.next = now + it->second.period;
    OnTimer(id);
    it = timers_.upper_bound(id);
  }
}

uint64_t Dialog::NextDeadline() const {
  // Without a timer the loop still looks round once an hour.
  uint64_t deadline = clock_.NowMs() + 3'600'000;
  for (const auto& [id, timer] : timers_) deadline = std::min(deadline, timer.next);
  return deadline;
}

void Dialog::MoveWindow(const Rect& rect) {
  if (Window* window = window_) windows_.MoveWindow(window, rect);
  Invalidate();
}

void Dialog::SetTopMost() {
  if (Window* window = window_) windows_.SetTopMost(window);
}

void Dialog::SetForeground() {
  if (Window* window = window_) windows_.SetForeground(window);
}

void Dialog::SetWindowText(std::u16string_view text) {
  windows_.SetTitle(text);
}

std::optional<WindowCanvas> Dialog::GetCanvas() {
  Window* window = window_;
  if (window == nullptr) return std::nullopt;
  return std::optional<WindowCanvas>(std::in_place, windows_, *window);
}

}  // namespace ui
