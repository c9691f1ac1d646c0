#pragma once

// The names of the pictures of the screen, after what each shows: a run
// with --screens puts its number in front of them, refirm-screens writes
// them as they are. Lower-case letters, digits and '-' only. Inline, so
// that refirm-pack, which has no window, names them as the tool does.

#include <cstdio>
#include <string>
#include <string_view>

#include "app/messages.h"

namespace screen_names {

// The phase of a status line painted: kSteady for a line that does not blink.
enum class Phase { kSteady, kOn, kOff };

// "status-104-copy", after the code and the word of its line in
// messages::kStatusTexts; "status-108-boot-flash-on" or "-off" for a line
// that blinks. A code without a line is "status-105".
inline std::string Status(int code, Phase phase);
// "closing-111-completed", likewise from messages::kClosingTexts.
inline std::string Closing(int code);
// "message-NN-NAME" for the box of messages::kBoxTexts with this text, NN
// its place there from 01; a box with Yes and No (kind 2) adds the button
// selected, "-no" (0) or "-yes" (1). A text not in the table is
// "message-unlisted", with the same ending.
inline std::string Box(std::u16string_view text, int kind, int selection);

namespace internal {

inline std::string Named(const char* kind, int code, const messages::LineText* line) {
  std::string name = kind;
  name += std::to_string(code);
  if (line != nullptr) name += std::string("-") + line->name;
  return name;
}

}  // namespace internal

inline std::string Status(int code, Phase phase) {
  std::string name = internal::Named("status-", code, messages::StatusLine(code));
  if (phase == Phase::kOn) name += "-on";
  if (phase == Phase::kOff) name += "-off";
  return name;
}

inline std::string Closing(int code) {
  return internal::Named("closing-", code, messages::ClosingLine(code));
}

inline std::string Box(std::u16string_view text, int kind, int selection) {
  std::string name = "message-unlisted";
  if (const messages::BoxText* box = messages::FindBox(text); box != nullptr) {
    char prefix[24];
    snprintf(prefix, sizeof prefix, "message-%02d-",
             static_cast<int>(box - messages::kBoxTexts) + 1);
    name = prefix;
    name += box->name;
  }
  if (kind == 2) name += selection == 1 ? "-yes" : "-no";
  return name;
}

}  // namespace screen_names
