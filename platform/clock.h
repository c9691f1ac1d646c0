#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace platform {

// Time as the tool waits for it: a monotonic millisecond count and sleeps.
// Every wait, timer, time-out and timestamp of the tool reads one clock, so
// that a test can drive it.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual uint64_t NowMs() = 0;
  virtual void Sleep(uint32_t ms) = 0;
  // A thread that waits for this clock and for something else as well (an
  // event, a stop) blocks at most this many real milliseconds, for a wait of
  // `ms` of this clock's, before it reads NowMs() again. At least 1; by
  // default the clock's milliseconds are real ones.
  virtual uint32_t RealWaitMs(uint64_t ms);
};

class SystemClock : public Clock {
 public:
  uint64_t NowMs() override;
  void Sleep(uint32_t ms) override;
};

// The system clock running `factor` times as fast: every timing of the
// design, shortened alike. Only test builds of the tool use it.
class ScaledClock : public Clock {
 public:
  explicit ScaledClock(uint32_t factor);
  uint64_t NowMs() override;
  void Sleep(uint32_t ms) override;
  uint32_t RealWaitMs(uint64_t ms) override;

 private:
  const uint32_t factor_;
  const std::chrono::steady_clock::time_point start_;
};

// Waits on `changed` (with `lock` held) until `ready()` holds or `clock`
// reaches `deadline`; returns ready(). Whoever makes `ready()` true notifies
// `changed`.
template <typename Ready>
bool WaitUntil(Clock& clock, std::condition_variable& changed, std::unique_lock<std::mutex>& lock,
               uint64_t deadline, Ready ready) {
  for (;;) {
    if (ready()) return true;
    const uint64_t now = clock.NowMs();
    if (now >= deadline) return false;
    changed.wait_for(lock, std::chrono::milliseconds(clock.RealWaitMs(deadline - now)));
  }
}

}  // namespace platform
