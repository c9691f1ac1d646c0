/*
 * Reads the steady clock in milliseconds and sleeps on it, at true speed or sped up by a factor,
 * and limits how long a thread may block before it reads the clock again.
 */
#include "platform/clock.h"

#include <algorithm>
#include <limits>
#include <thread>

namespace platform {
namespace {

// Never 0, on which a waiting loop would spin.
uint32_t AtLeastOneMs(uint64_t ms) {
  return static_cast<uint32_t>(std::clamp<uint64_t>(ms, 1, std::numeric_limits<uint32_t>::max()));
}

}  // namespace

uint64_t SystemClock::NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void SystemClock::Sleep(uint32_t ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

uint32_t Clock::RealWaitMs(uint64_t ms) {
  return AtLeastOneMs(ms);
}

// At least 1, as the methods divide by it.
ScaledClock::ScaledClock(uint32_t factor)
    : factor_(std::max<uint32_t>(factor, 1)), start_(std::chrono::steady_clock::now()) {}

uint64_t ScaledClock::NowMs() {
  using namespace std::chrono;
  // Microseconds keep the fraction: at factor 10, 250 real ones give 2 ms, not 0.
  const auto real = duration_cast<microseconds>(steady_clock::now() - start_).count();
  return static_cast<uint64_t>(real) * factor_ / 1000;
}

void ScaledClock::Sleep(uint32_t ms) {
  // Rounded up, so that the clock has moved on by at least `ms` afterwards.
  const uint64_t real_us = (uint64_t{ms} * 1000 + factor_ - 1) / factor_;
  std::this_thread::sleep_for(std::chrono::microseconds(real_us));
}

// Rounded up: 25 ms at factor 10 become 3 real ones.
uint32_t ScaledClock::RealWaitMs(uint64_t ms) {
  return AtLeastOneMs((ms + factor_ - 1) / factor_);
}

}  // namespace platform
