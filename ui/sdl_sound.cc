/*
 * Plays WAV files through SDL's queued audio. PlayAsync loads the whole file, has Open match the
 * device to its format, queues the samples and returns while they play. The audio subsystem and
 * device are set up on first use and kept for later sounds; the mutex serialises calls.
 */
#include "ui/sdl_sound.h"

#include <SDL.h>
#include <sys/stat.h>

#include <mutex>

#include "platform/debug_output.h"

namespace ui {
namespace {

class SdlSoundPlayer : public platform::SoundPlayer {
 public:
  ~SdlSoundPlayer() override {
    if (device_ != 0) SDL_CloseAudioDevice(device_);
    if (initialised_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
  }

  void PlayAsync(const std::string& host_path) override {
    struct stat st;
    if (stat(host_path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    std::lock_guard lock(mutex_);
    if (device_ != 0 && SDL_GetQueuedAudioSize(device_) > 0) return;  // still playing
    SDL_AudioSpec format;
    Uint8* samples = nullptr;
    Uint32 length = 0;
    if (SDL_LoadWAV(host_path.c_str(), &format, &samples, &length) == nullptr) {
      platform::DebugPrint("click sound: %s\n", SDL_GetError());
      return;
    }
    if (Open(format)) {
      SDL_QueueAudio(device_, samples, length);
      // A newly opened device starts out paused.
      SDL_PauseAudioDevice(device_, 0);
    }
    // SDL_QueueAudio has copied the samples, so they can be freed while the sound plays.
    SDL_FreeWAV(samples);
  }

 private:
  // (Re)opens the device for the sound's format; false without a device.
  bool Open(const SDL_AudioSpec& wanted) {
    if (!initialised_) {
      // A failed subsystem start is not retried, whereas a failed device open below is tried again
      // on the next sound.
      if (failed_) return false;
      if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        platform::DebugPrint("no sound device: %s\n", SDL_GetError());
        failed_ = true;
        return false;
      }
      initialised_ = true;
    }
    if (device_ != 0 && wanted.freq == opened_.freq && wanted.format == opened_.format &&
        wanted.channels == opened_.channels) {
      return true;
    }
    if (device_ != 0) SDL_CloseAudioDevice(device_);
    SDL_AudioSpec request = wanted;
    // SDL_QueueAudio needs a device without a callback.
    request.callback = nullptr;
    // With no changes allowed, SDL converts to the hardware's format itself, so `opened_` keeps
    // the sound's format and the comparison above works.
    device_ = SDL_OpenAudioDevice(nullptr, 0, &request, &opened_, 0);
    if (device_ == 0) platform::DebugPrint("no sound device: %s\n", SDL_GetError());
    return device_ != 0;
  }

  std::mutex mutex_;
  bool initialised_ = false;
  bool failed_ = false;
  SDL_AudioDeviceID device_ = 0;
  SDL_AudioSpec opened_{};
};

}  // namespace

std::unique_ptr<platform::SoundPlayer> MakeSdlSoundPlayer() {
  return std::make_unique<SdlSoundPlayer>();
}

}  // namespace ui
