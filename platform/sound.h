#pragma once

#include <memory>
#include <string>

namespace platform {

// Short sounds of the user interface.
class SoundPlayer {
 public:
  virtual ~SoundPlayer() = default;
  // Starts playing the WAV file at `host_path` and returns at once. Nothing
  // happens while an earlier sound still plays, nor when the file or a sound
  // device is missing: a click is never worth an error.
  virtual void PlayAsync(const std::string& host_path) = 0;
};

}  // namespace platform
