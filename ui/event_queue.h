#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>

#include "platform/clock.h"

namespace ui {

struct Event {
  enum class Type { kWake, kPaint, kTap, kKey };
  Type type = Type::kWake;
  int x = 0, y = 0;  // kTap: the point in the window's own coordinates
  int key = 0;       // kKey: the keypad code
};

// The input of one window: a thread-safe queue that its modal loop waits on.
// Paint requests are merged while one is still pending.
class EventQueue {
 public:
  void Post(const Event& event);
  std::optional<Event> TryPop();
  // Waits for an event until `clock` reaches `deadline`; nullopt when the
  // deadline passed.
  std::optional<Event> WaitUntil(platform::Clock& clock, uint64_t deadline);
  // Takes a pending paint request out of the queue; false when none was.
  bool RemovePaint();
  void Clear();
  // Called after every post, outside the queue's lock (for example to wake a
  // thread that waits on something else as well).
  void SetWaker(std::function<void()> waker);

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Event> events_;
  bool paint_pending_ = false;
  std::function<void()> waker_;
};

}  // namespace ui
