// The answers for the message boxes (--script FILE), as any bytes a file
// may hold.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/oracle.h"
#include "ui/box_script.h"

namespace {

using ui::ScriptEvent;
using ui::ScriptLine;

// The names the unit's boxes have, and two that share a beginning with them.
constexpr std::string_view kNames[] = {"older-version", "trip-older", "trip-not-connected-1",
                                       "trip"};

// The script written plainly: one line per box, "-" for a box without input,
// each named as it was.
std::string Print(const std::vector<ScriptLine>& lines) {
  std::string text;
  for (const ScriptLine& line : lines) {
    if (!line.box.empty()) text += line.box + ": ";
    std::string events;
    for (const ScriptEvent& event : line.events) {
      // The separator goes in front of each event but the first, so key 138 then wait 50 for the
      // box "trip" prints as "trip: key 138; wait 50".
      if (!events.empty()) events += "; ";
      switch (event.type) {
        case ScriptEvent::Type::kKey:
          events += "key " + std::to_string(event.a);
          break;
        case ScriptEvent::Type::kTap:
          events += "tap " + std::to_string(event.a) + " " + std::to_string(event.b);
          break;
        case ScriptEvent::Type::kWait:
          events += "wait " + std::to_string(event.a);
          break;
      }
    }
    text += (events.empty() ? "-" : events) + "\n";
  }
  return text;
}

// Key codes run from 138 to 140 with both ends included; a tap lies in 0..399 by 0..179, so 400 or
// 180 is already outside. A wait has no upper limit here.
bool Valid(const ScriptEvent& event) {
  switch (event.type) {
    case ScriptEvent::Type::kKey:
      return event.a >= 138 && event.a <= 140;
    case ScriptEvent::Type::kTap:
      return event.a >= 0 && event.a < 400 && event.b >= 0 && event.b < 180;
    case ScriptEvent::Type::kWait:
      return event.a >= 0;
  }
  // Reached only when the type holds a value that is none of the cases above; such an event counts
  // as invalid.
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<ScriptLine> lines;
  std::string error;
  if (!ui::ParseBoxScript(text, kNames, &lines, &error)) {
    Require(error.starts_with("line "), "a refused script names the line");
    return 0;
  }
  Require(error.empty(), "a script taken leaves the error alone");
  // The one added is for a last line without a line end: "a\nb" has one '\n' but two lines.
  Require(lines.size() <= static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) + 1,
          "at most one box per line of text");
  for (const ScriptLine& line : lines) {
    for (const ScriptEvent& event : line.events) {
      Require(Valid(event), "every event is one a box takes");
    }
    // Whole names are compared, so "trip-o" would not pass for "trip-older". An empty name is a
    // line that names no box.
    Require(line.box.empty() ||
                std::find(std::begin(kNames), std::end(kNames), line.box) != std::end(kNames),
            "a line waits only for a box's name");
  }
  std::vector<ScriptLine> again;
  // The parsed lines are compared, not the text, since Print may space or spell the same script
  // differently from the input.
  Require(ui::ParseBoxScript(Print(lines), kNames, &again, &error) && again == lines,
          "parse, print, parse: the same");
  return 0;
}
