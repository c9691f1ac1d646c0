#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

namespace platform {

// The top-level windows of the unit's other applications. The tool only asks
// them to close and passes them a message; it never learns whether they did.
class AppWindows {
 public:
  virtual ~AppWindows() = default;
  // Asks the first top-level window titled `title` to close. True when such a
  // window was found and asked.
  virtual bool Close(std::u16string_view title) = 0;
  // Sends `message` (both parameters 0) to every top-level window; returns
  // how many windows it was sent to.
  virtual int Broadcast(uint32_t message) = 0;
  // Brings the window titled `title` to the foreground; true when found.
  virtual bool Activate(std::u16string_view title) = 0;
};

// No display: there are no other windows to reach.
class NoAppWindows : public AppWindows {
 public:
  bool Close(std::u16string_view) override { return false; }
  int Broadcast(uint32_t) override { return 0; }
  bool Activate(std::u16string_view) override { return false; }
};

}  // namespace platform
