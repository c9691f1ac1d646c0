#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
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
  // A box opens; `box` is its name, empty for a box without one.
  virtual void Opened(std::string_view box) = 0;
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
  // The line (from 1) that the open box did not get because it waits for
  // another box, `*box`; 0 when the box is not passed over so.
  virtual int Waiting(std::string* box) const {
    box->clear();
    return 0;
  }
};

// Plays one script line per box, in the order the boxes open, once the box
// has painted; a line named for a box waits for the first box of that name,
// and the boxes that open before it get no input. Taps and keys go through the window system as a
// person's would; waits are on `clock`; a box that closes stops its line at once.
class ScriptPlayer : public BoxInput {
 public:
  ScriptPlayer(WindowSystem& windows, platform::Clock& clock, std::vector<ScriptLine> lines);
  ~ScriptPlayer() override;

  void Opened(std::string_view box) override;
  void Painted(const Rect& where) override;
  void Closed() override;
  // The box's line has been played (or it has none) and the box is open.
  bool PlayedOut() const override { return played_out_; }
  int Line() const override { return line_; }
  int Unused(int* first) const override;
  int Waiting(std::string* box) const override;

 private:
  void Play(const std::vector<ScriptEvent>& events, Rect where);
  void PlayEvents(const std::vector<ScriptEvent>& events, Rect where);

  WindowSystem& windows_;
  platform::Clock& clock_;
  std::vector<ScriptLine> lines_;
  size_t next_ = 0;
  std::vector<ScriptEvent> current_;
  int line_ = 0;
  bool waiting_ = false;  // the next line waits for another box than the open one
  bool started_ = false;
  std::thread player_;
  std::mutex mutex_;
  std::condition_variable stop_changed_;
  bool stop_ = false;
  std::atomic<bool> played_out_{false};
};

}  // namespace ui
