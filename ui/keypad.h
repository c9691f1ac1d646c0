#pragma once

#include <SDL.h>

namespace ui {

// The unit's keypad codes.
constexpr int kKeyUp = 138;     // highlights Yes
constexpr int kKeyEnter = 139;  // confirms
constexpr int kKeyDown = 140;   // highlights No

// The keypad code of a keyboard key (Up or Left, Enter, Down or Right), or 0.
inline int KeypadCode(SDL_Keycode key) {
  switch (key) {
    case SDLK_UP:
    case SDLK_LEFT:
      return kKeyUp;
    case SDLK_RETURN:
    case SDLK_KP_ENTER:
      return kKeyEnter;
    case SDLK_DOWN:
    case SDLK_RIGHT:
      return kKeyDown;
    default:
      return 0;
  }
}

}  // namespace ui
