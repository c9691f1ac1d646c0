/*
 * Holds a window's events in order under one mutex, with paint_pending_ true exactly while a paint
 * request is in the deque.
 */
#include "ui/event_queue.h"

namespace ui {

void EventQueue::Post(const Event& event) {
  std::function<void()> waker;
  {
    std::lock_guard lock(mutex_);
    if (event.type == Event::Type::kPaint) {
      // The paint already queued has given its signal, so a repeat needs neither a notify nor the
      // waker.
      if (paint_pending_) return;
      paint_pending_ = true;
    }
    events_.push_back(event);
    waker = waker_;
  }
  ready_.notify_one();
  // Called from a copy after the lock is gone, so a waker that uses this queue cannot deadlock.
  if (waker) waker();
}

std::optional<Event> EventQueue::TryPop() {
  std::lock_guard lock(mutex_);
  if (events_.empty()) return std::nullopt;
  Event event = events_.front();
  events_.pop_front();
  if (event.type == Event::Type::kPaint) paint_pending_ = false;
  return event;
}

std::optional<Event> EventQueue::WaitUntil(platform::Clock& clock, uint64_t deadline) {
  {
    std::unique_lock lock(mutex_);
    if (!platform::WaitUntil(clock, ready_, lock, deadline, [this] { return !events_.empty(); })) {
      return std::nullopt;
    }
  }
  // TryPop locks the mutex itself, so the wait's lock must end first.
  return TryPop();
}

bool EventQueue::RemovePaint() {
  std::lock_guard lock(mutex_);
  if (!paint_pending_) return false;
  for (auto it = events_.begin(); it != events_.end(); ++it) {
    if (it->type == Event::Type::kPaint) {
      events_.erase(it);
      break;
    }
  }
  paint_pending_ = false;
  return true;
}

void EventQueue::Clear() {
  std::lock_guard lock(mutex_);
  events_.clear();
  paint_pending_ = false;
}

void EventQueue::SetWaker(std::function<void()> waker) {
  std::lock_guard lock(mutex_);
  waker_ = std::move(waker);
}

}  // namespace ui
