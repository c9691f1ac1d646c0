#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "ui/box_script.h"
#include "ui/geometry.h"
#include "ui/window_system.h"

namespace ui {

// Input for message boxes that does not come from a person. The box calls
// these on its own thread.
class BoxInput {
 public:
  virtual ~BoxInput() = default;
  virtual void Opened() = 0;
  // `where` is the box on the screen.
  virtual void Painted(const Rect& where) = 0;
  virtual void Closed() = 0;
  // True once the input has nothing more for the open box: a box that then
  // stays open waits for an answer nobody gives. A person may always answer.
  virtual bool PlayedOut() const { return false; }
  // The script line (from 1) the open box got; 0 for none.
  virtual int Line() const { return 0; }
  // Lines that no box got so far, and the first of them (from 1).
  virtual int Unused(int* first) const {
    *first = 0;
    return 0;
  }
};

// Plays one script line per box, in the order the boxes open, once the box
// has painted. Taps and keys go through the window system as a person's
// would; waits are on `clock`; a box that closes stops its line at once.
class ScriptPlayer : public BoxInput {
 public:
  ScriptPlayer(WindowSystem& windows, platform::Clock& clock, std::vector<ScriptLine> lines);
  ~ScriptPlayer() override;

  void Opened() override;
  void Painted(const Rect& where) override;
  void Closed() override;
  // The box's line has been played (or it has none) and the box is open.
  bool PlayedOut() const override { return played_out_; }
  int Line() const override { return line_; }
  int Unused(int* first) const override;

 private:
  void Play(const ScriptLine& line, Rect where);
  void PlayEvents(const ScriptLine& line, Rect where);

  WindowSystem& windows_;
  platform::Clock& clock_;
  std::vector<ScriptLine> lines_;
  size_t next_ = 0;
  ScriptLine current_;
  int line_ = 0;
  bool started_ = false;
  std::thread player_;
  std::mutex mutex_;
  std::condition_variable stop_changed_;
  bool stop_ = false;
  std::atomic<bool> played_out_{false};
};

}  // namespace ui
