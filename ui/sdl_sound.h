#pragma once

#include <memory>

#include "platform/sound.h"

namespace ui {

// SDL audio, opened on the first sound.
std::unique_ptr<platform::SoundPlayer> MakeSdlSoundPlayer();

}  // namespace ui
