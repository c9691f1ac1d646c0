/*
 * Joins fixed words, codes and table positions into picture names.
 */
#include "app/screen_names.h"

#include <cstdio>

#include "app/messages.h"

namespace screen_names {

std::string Status(int code, Phase phase) {
  std::string name = "status-";
  name += std::to_string(code);
  if (phase == Phase::kOn) name += "-on";
  if (phase == Phase::kOff) name += "-off";
  return name;
}

std::string Closing(int code) {
  std::string name = "closing-";
  name += std::to_string(code);
  return name;
}

std::string Box(std::u16string_view text, int kind, int selection) {
  std::string name = "message-unlisted";
  int number = 0;
  for (const messages::BoxText& box : messages::kBoxTexts) {
    // Counted before the comparison, so a match on the third entry gives "message-03-"; of two
    // equal texts the first wins.
    ++number;
    if (box.text != text) continue;
    // Room for "message-", up to six digits, the dash and the terminating null.
    char prefix[16];
    snprintf(prefix, sizeof prefix, "message-%02d-", number);
    name = prefix;
    name += box.name;
    break;
  }
  if (kind == 2) name += selection == 1 ? "-yes" : "-no";
  return name;
}

}  // namespace screen_names
