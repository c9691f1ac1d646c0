#pragma once

// Stand-ins for the host layer that record what was asked of them.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/app_windows.h"
#include "platform/board_device.h"
#include "platform/clock.h"
#include "platform/process_launcher.h"
#include "platform/text.h"

namespace fakes {

// Time for tests. Sleeps return at once and move the time on by what was
// slept; Advance moves it as the test says. Made with a `speed`, the time
// also runs that many times as fast as real time, so that time-outs run out
// by themselves, soon; without one nothing else moves it, and a waiter (a
// dialog's timer, a box's time-out) sees its deadline only when the test
// brings it, looking again every real millisecond.
class RecordingClock : public platform::Clock {
 public:
  explicit RecordingClock(uint32_t speed = 0)
      : speed_(speed), start_(std::chrono::steady_clock::now()) {}

  uint64_t NowMs() override {
    uint64_t now = moved_;
    if (speed_ != 0) {
      const auto real = std::chrono::steady_clock::now() - start_;
      now += static_cast<uint64_t>(
                 std::chrono::duration_cast<std::chrono::microseconds>(real).count()) *
             speed_ / 1000;
    }
    return now;
  }
  void Sleep(uint32_t ms) override {
    {
      std::lock_guard lock(mutex_);
      sleeps_.push_back(ms);
    }
    moved_ += ms;
    if (on_sleep) on_sleep(ms);
  }
  uint32_t RealWaitMs(uint64_t ms) override {
    if (speed_ == 0) return 1;
    return static_cast<uint32_t>(std::clamp<uint64_t>((ms + speed_ - 1) / speed_, 1, 1000));
  }
  void Advance(uint64_t ms) { moved_ += ms; }

  std::vector<uint32_t> sleeps() {
    std::lock_guard lock(mutex_);
    return sleeps_;
  }
  int CountSleeps(uint32_t ms) {
    int n = 0;
    for (uint32_t s : sleeps()) n += s == ms;
    return n;
  }
  std::function<void(uint32_t)> on_sleep;

 private:
  const uint32_t speed_;
  const std::chrono::steady_clock::time_point start_;
  std::atomic<uint64_t> moved_{0};
  std::mutex mutex_;
  std::vector<uint32_t> sleeps_;
};

class RecordingBoard : public platform::BoardDevice {
 public:
  platform::Error Send(std::span<const uint8_t> packet) override {
    std::lock_guard lock(mutex_);
    if (!present) return platform::Error::kNotFound;
    packets.emplace_back(packet.begin(), packet.end());
    return platform::Error::kOk;
  }
  bool present = true;
  std::mutex mutex_;
  std::vector<std::vector<uint8_t>> packets;
};

class RecordingLauncher : public platform::ProcessLauncher {
 public:
  platform::Error Start(std::u16string_view path) override {
    started.push_back(platform::ToUtf8(path));
    return works ? platform::Error::kOk : platform::Error::kNotFound;
  }
  bool works = true;
  std::vector<std::string> started;
};

class RecordingAppWindows : public platform::AppWindows {
 public:
  bool Close(std::u16string_view title) override {
    calls.push_back("close " + platform::ToUtf8(title));
    return false;
  }
  int Broadcast(uint32_t message) override {
    calls.push_back("broadcast " + std::to_string(message));
    return 0;
  }
  bool Activate(std::u16string_view title) override {
    calls.push_back("activate " + platform::ToUtf8(title));
    return false;
  }
  std::vector<std::string> calls;
};

}  // namespace fakes
