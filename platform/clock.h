#pragma once

#include <cstdint>

namespace platform {

// Time as the tool waits for it: a monotonic millisecond count and sleeps.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual uint64_t NowMs() = 0;
  virtual void Sleep(uint32_t ms) = 0;
};

class SystemClock : public Clock {
 public:
  uint64_t NowMs() override;
  void Sleep(uint32_t ms) override;
};

}  // namespace platform
