#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <optional>
#include <string_view>

#include "platform/clock.h"
#include "ui/event_queue.h"
#include "ui/window_system.h"

namespace ui {

// A modal dialog: DoModal makes its window and runs its loop on the calling
// thread until EndDialog, dispatching paints, taps, keys and timers to the
// handlers below, all on that thread. One object can run many times, one run
// at a time. Its timers run on the clock it is given.
class Dialog : public WindowClient {
 public:
  // `initial` is where the window first appears; OnInitDialog may move it.
  Dialog(WindowSystem& windows, platform::Clock& clock, const Rect& initial);
  ~Dialog() override;

  // Returns the end code, or -1 when the window cannot be made.
  int DoModal();

  // Ends the run with `code` once the current handler returns. Any thread.
  void EndDialog(int code);
  // Asks for a paint. Any thread.
  void Invalidate();
  // Paints now if a paint is pending. Dialog thread only.
  void UpdateWindow();

  // Timers fire on the dialog thread every `period_ms` until killed. Setting
  // an existing id restarts it. Dialog thread only.
  void SetTimer(int id, uint32_t period_ms);
  void KillTimer(int id);

  void MoveWindow(const Rect& rect);
  void SetTopMost();
  void SetForeground();
  void SetWindowText(std::u16string_view text);

  // Draws straight onto the window, outside a paint: nullopt while the
  // dialog has no window. Any thread.
  std::optional<WindowCanvas> GetCanvas();

  // Where the window is on the screen (empty while it has none).
  Rect WindowRect() const;
  bool running() const { return window_.load() != nullptr; }
  WindowSystem& window_system() { return windows_; }
  platform::Clock& clock() { return clock_; }
  EventQueue& queue() override { return queue_; }

 protected:
  virtual bool OnInitDialog() { return true; }
  virtual void OnPaint(Surface& window) { (void)window; }
  virtual void OnTimer(int id) { (void)id; }
  virtual void OnLButtonDown(int x, int y) { (void)x, (void)y; }
  virtual void OnKeyDown(int key) { (void)key; }
  virtual void OnDestroy() {}
  // After a paint, once the window's pixels are released.
  virtual void OnPainted() {}

 private:
  struct Timer {
    uint32_t period;
    uint64_t next;  // on the clock
  };

  void Paint();
  void RunDueTimers();
  uint64_t NextDeadline() const;

  WindowSystem& windows_;
  platform::Clock& clock_;
  const Rect initial_;
  EventQueue queue_;
  std::atomic<Window*> window_{nullptr};
  std::atomic<bool> end_requested_{false};
  std::atomic<int> end_code_{0};
  std::map<int, Timer> timers_;
};

}  // namespace ui
