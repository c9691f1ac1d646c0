#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ui {

// Answers for message boxes, one line per box in the order the boxes open:
// events separated by ';' — "key K" (a keypad key: 138 or "up" or "left",
// 139 or "enter", 140 or "down" or "right"), "tap X Y" (a tap in the box's
// own coordinates, inside its 400 x 180), "wait MS". "-" or an empty line
// gives its box no input; "#" starts a comment, and a line holding only a
// comment is not a box's line. A line may begin with the name of the box it
// answers and ':' ("older-version: key 139"): it then waits for the first
// box of that name. Any other key, a tap outside the box, a malformed event
// or a name that is no box's makes the whole script invalid.
struct ScriptEvent {
  enum class Type { kKey, kTap, kWait };
  Type type = Type::kKey;
  int a = 0;  // keypad code, tap x or milliseconds
  int b = 0;  // tap y

  bool operator==(const ScriptEvent&) const = default;
};
struct ScriptLine {
  std::vector<ScriptEvent> events;
  std::string box = {};  // the name of the box it waits for; empty for the next box

  bool operator==(const ScriptLine&) const = default;
};

// False with a message naming the line when the text is not a valid script.
// `box_names` are the names a line may begin with.
bool ParseBoxScript(std::string_view text, std::span<const std::string_view> box_names,
                    std::vector<ScriptLine>* lines, std::string* error);

}  // namespace ui
