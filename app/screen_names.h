#pragma once

// The names of the pictures of the screen, after what each shows: a run
// with --screens puts its number in front of them, refirm-screens writes
// them as they are. Lower-case letters, digits and '-' only.

#include <string>
#include <string_view>

namespace screen_names {

// The phase of a status line painted: kSteady for a line that does not blink.
enum class Phase { kSteady, kOn, kOff };

// "status-104-copy", after the code and the word of its line in
// messages::kStatusTexts; "status-108-boot-flash-on" or "-off" for a line
// that blinks. A code without a line is "status-105".
std::string Status(int code, Phase phase);
// "closing-111-completed", likewise from messages::kClosingTexts.
std::string Closing(int code);
// "message-NN-NAME" for the box of messages::kBoxTexts with this text, NN
// its place there from 01; a box with Yes and No (kind 2) adds the button
// selected, "-no" (0) or "-yes" (1). A text not in the table is
// "message-unlisted", with the same ending.
std::string Box(std::u16string_view text, int kind, int selection);

}  // namespace screen_names
