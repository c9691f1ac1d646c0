#pragma once

namespace ui {

// The unit's keypad codes.
constexpr int kKeyUp = 138;     // highlights Yes
constexpr int kKeyEnter = 139;  // confirms
constexpr int kKeyDown = 140;   // highlights No

}  // namespace ui
