/*
 * Plays scripted waits, keys and taps into message boxes. Opened picks the box's line, the first
 * Painted starts a thread that plays it, and Closed stops and joins that thread, so each box needs
 * the calls in that order. The mutex guards stop_, which both threads use.
 */
#include "ui/box_input.h"

#include <algorithm>

namespace ui {

ScriptPlayer::ScriptPlayer(WindowSystem& windows, platform::Clock& clock,
                           std::vector<ScriptLine> lines)
    : windows_(windows), clock_(clock), lines_(std::move(lines)) {}

ScriptPlayer::~ScriptPlayer() {
  Closed();
}

void ScriptPlayer::Opened(std::string_view box) {
  current_.clear();
  line_ = 0;
  waiting_ = false;
  if (next_ < lines_.size()) {
    const ScriptLine& line = lines_[next_];
    // A line named for another box stays at next_ and holds back the lines behind it.
    waiting_ = !line.box.empty() && line.box != box;
    if (!waiting_) {
      current_ = line.events;
      line_ = static_cast<int>(next_) + 1;
      ++next_;
    }
  }
  started_ = false;
  played_out_ = false;
}

int ScriptPlayer::Unused(int* first) const {
  *first = static_cast<int>(next_) + 1;
  return next_ < lines_.size() ? static_cast<int>(lines_.size() - next_) : 0;
}

int ScriptPlayer::Waiting(std::string* box) const {
  box->clear();
  if (!waiting_) return 0;
  *box = lines_[next_].box;
  return static_cast<int>(next_) + 1;
}

void ScriptPlayer::Painted(const Rect& where) {
  if (started_) return;
  started_ = true;
  {
    std::lock_guard lock(mutex_);
    stop_ = false;
  }
  // The thread gets its own copy of current_; an unjoined player_ here would terminate the
  // program.
  player_ = std::thread(&ScriptPlayer::Play, this, current_, where);
}

void ScriptPlayer::Closed() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  played_out_ = false;
  stop_changed_.notify_all();
  if (player_.joinable()) player_.join();
}

void ScriptPlayer::Play(const std::vector<ScriptEvent>& events, Rect where) {
  PlayEvents(events, where);
  std::lock_guard lock(mutex_);
  // Tested under the mutex, so a line cut short cannot set the flag after Closed cleared it.
  if (!stop_) played_out_ = true;
}

void ScriptPlayer::PlayEvents(const std::vector<ScriptEvent>& events, Rect where) {
  for (const ScriptEvent& event : events) {
    std::unique_lock lock(mutex_);
    if (stop_) return;
    switch (event.type) {
      case ScriptEvent::Type::kWait:
        platform::WaitUntil(clock_, stop_changed_, lock,
                            clock_.NowMs() + static_cast<uint32_t>(std::max(event.a, 0)),
                            [this] { return stop_; });
        break;
      case ScriptEvent::Type::kKey:
        lock.unlock();
        windows_.Key(event.a);
        break;
      case ScriptEvent::Type::kTap:
        lock.unlock();
        // Offsets count from the box's corner: 20 with left at 100 taps at 120.
        windows_.Tap(where.left + event.a, where.top + event.b);
        break;
    }
  }
}

}  // namespace ui
