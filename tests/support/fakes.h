#pragma once

// Stand-ins for the host layer that record what was asked of them.

#include <atomic>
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

// Sleeps return at once; the time moves on by what was slept.
class RecordingClock : public platform::Clock {
 public:
  uint64_t NowMs() override { return now_; }
  void Sleep(uint32_t ms) override {
    {
      std::lock_guard lock(mutex_);
      sleeps_.push_back(ms);
    }
    now_ += ms;
    if (on_sleep) on_sleep(ms);
  }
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
  std::atomic<uint64_t> now_{0};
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
