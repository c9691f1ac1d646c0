// Tests of the clocks: the test build's scaled clock against the system's.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>

#include "platform/clock.h"

namespace platform {
namespace {

// The test build's clock: every timing shortened alike, never cut short.
TEST(PlatformClock, ScaledClockRunsFasterAndNeverWakesEarly) {
  ScaledClock clock(20);
  const auto real_start = std::chrono::steady_clock::now();
  const uint64_t start = clock.NowMs();
  clock.Sleep(1500);
  EXPECT_GE(clock.NowMs() - start, 1500u);
  EXPECT_GE(std::chrono::steady_clock::now() - real_start, std::chrono::milliseconds(75));
  EXPECT_EQ(clock.RealWaitMs(1500), 75u);
  EXPECT_EQ(clock.RealWaitMs(1501), 76u);  // rounded up: a wait never ends early
  EXPECT_EQ(clock.RealWaitMs(0), 1u);
  SystemClock system;
  EXPECT_EQ(system.RealWaitMs(1500), 1500u);
}

}  // namespace
}  // namespace platform
