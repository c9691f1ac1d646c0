/*
 * Turns the text of a box script into one ScriptLine per message box. ParseBoxScript cuts the text
 * into lines, drops comments, has TakeBoxName strip a leading box name, then splits the rest at
 * ';' and gives each non-empty item to ParseEvent. Those two helpers explain a failure in `why`,
 * to which ParseBoxScript adds the line number; the first error ends the parse.
 */
#include "ui/box_script.h"

#include <charconv>
#include <climits>

#include "ui/keypad.h"
#include "ui/msg_box.h"

namespace ui {
namespace {

// '\r' counts as blank, so a script with CRLF line ends parses like one with LF.
std::string_view Trim(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(" \t\r");
  return s.substr(first, last - first + 1);
}

std::vector<std::string_view> Words(std::string_view s) {
  std::vector<std::string_view> words;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    size_t j = i;
    while (j < s.size() && s[j] != ' ' && s[j] != '\t') ++j;
    if (j > i) words.push_back(s.substr(i, j - i));
    i = j;
  }
  return words;
}

bool Number(std::string_view word, int min, int* value) {
  long long v = 0;
  const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), v);
  // from_chars stops at the first character that does not fit, so the end check is what turns down
  // "12ms"; a number too large for long long shows up in `ec`. `value` is written only on success.
  if (ec != std::errc() || end != word.data() + word.size() || v < min || v > INT_MAX) return false;
  *value = static_cast<int>(v);
  return true;
}

// A keypad key by name or code; 0 for none of the keypad's keys.
int KeyCode(std::string_view word) {
  static constexpr struct {
    std::string_view name;
    int code;
  } kNames[] = {{"up", kKeyUp},
                {"left", kKeyUp},
                {"enter", kKeyEnter},
                {"down", kKeyDown},
                {"right", kKeyDown}};
  for (const auto& key : kNames) {
    if (word == key.name) return key.code;
  }
  int code = 0;
  // Of the plain numbers just the three keypad codes pass: "139" gives 139, "141" gives 0.
  if (Number(word, 0, &code) && (code == kKeyUp || code == kKeyEnter || code == kKeyDown)) {
    return code;
  }
  return 0;
}

// `item` must hold at least one word, since words[0] is read at once; the caller skips blank
// items. On false, `event` may already be partly filled.
bool ParseEvent(std::string_view item, ScriptEvent* event, std::string* why) {
  const auto words = Words(item);
  const std::string_view verb = words[0];
  constexpr Rect kBox = rvCMsgBox::kBoxRect;
  if (verb == "key" && words.size() == 2) {
    event->type = ScriptEvent::Type::kKey;
    event->a = KeyCode(words[1]);
    if (event->a != 0) return true;
    *why = "unknown key '" + std::string(words[1]) +
           "' (up or left = 138, enter = 139, down or right = 140)";
  } else if (verb == "tap" && words.size() == 3) {
    event->type = ScriptEvent::Type::kTap;
    // Only a tap inside the box can answer it.
    if (Number(words[1], 0, &event->a) && Number(words[2], 0, &event->b) &&
        event->a < kBox.width() && event->b < kBox.height()) {
      return true;
    }
    *why = "tap needs X from 0 to " + std::to_string(kBox.width() - 1) + " and Y from 0 to " +
           std::to_string(kBox.height() - 1) + " (the box's own coordinates), not '" +
           std::string(item) + "'";
  } else if (verb == "wait" && words.size() == 2) {
    event->type = ScriptEvent::Type::kWait;
    if (Number(words[1], 0, &event->a)) return true;
    *why = "wait needs milliseconds of 0 or more";
  } else if (verb == "key" || verb == "tap" || verb == "wait") {
    *why = "wrong number of values for " + std::string(verb);
  } else {
    *why = "unknown event '" + std::string(verb) + "' (key K, tap X Y or wait MS)";
  }
  return false;
}

// Takes the box's name off the front of `line`, when it has one: the text
// before a ':', which no event holds.
bool TakeBoxName(std::string_view* line, std::span<const std::string_view> box_names,
                 std::string* name, std::string* why) {
  const size_t colon = line->find(':');
  if (colon == std::string_view::npos) return true;
  const std::string_view word = Trim(line->substr(0, colon));
  *line = Trim(line->substr(colon + 1));
  for (const std::string_view known : box_names) {
    if (word == known) {
      *name = word;
      return true;
    }
  }
  *why = "'" + std::string(word) + "' before ':' is no box's name (";
  if (box_names.empty()) *why += "no box has one";
  for (size_t i = 0; i < box_names.size(); ++i) {
    if (i != 0) *why += ", ";
    *why += box_names[i];
  }
  *why += ")";
  return false;
}

}  // namespace

bool ParseBoxScript(std::string_view text, std::span<const std::string_view> box_names,
                    std::vector<ScriptLine>* lines, std::string* error) {
  lines->clear();
  int number = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    // Counted before comment lines are skipped, so an error names the line's place in the text,
    // not its box.
    ++number;
    size_t end = text.find('\n', pos);
    // The last line may lack its '\n'. "key 139\n" is one line, as pos then equals text.size();
    // "key 139\n\n" is two, the second giving its box no input.
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;

    const size_t hash = line.find('#');
    const bool had_comment = hash != std::string_view::npos;
    line = Trim(line.substr(0, hash));
    if (had_comment && line.empty()) continue;  // a comment line is nobody's answer
    ScriptLine script_line;
    std::string why;
    if (!TakeBoxName(&line, box_names, &script_line.box, &why)) {
      *error = "line " + std::to_string(number) + ": " + why;
      return false;
    }
    std::vector<ScriptEvent>& events = script_line.events;
    if (!line.empty() && line != "-") {
      size_t start = 0;
      // With <=, a line ending in ';' goes round once more with an empty item, which is skipped:
      // "key up; key enter;" gives two events.
      while (start <= line.size()) {
        size_t semi = line.find(';', start);
        if (semi == std::string_view::npos) semi = line.size();
        const std::string_view item = Trim(line.substr(start, semi - start));
        start = semi + 1;
        if (item.empty()) continue;
        ScriptEvent event;
        if (!ParseEvent(item, &event, &why)) {
          *error = "line " + std::to_string(number) + ": " + why;
          // `lines` keeps what was parsed before the bad line, so callers must go by the return
          // value.
          return false;
        }
        events.push_back(event);
      }
    }
    // Pushed even without events, because a box that gets no input still needs its line.
    lines->push_back(std::move(script_line));
  }
  return true;
}

}  // namespace ui
