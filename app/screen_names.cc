/*
 * Builds picture names from a fixed prefix, a number and the word found in the messages tables; a
 * failed lookup still yields a usable name.
 */
#include "app/screen_names.h"

#include <cstdio>

#include "app/messages.h"

namespace screen_names {

namespace {

std::string Named(const char* kind, int code, const messages::LineText* line) {
  std::string name = kind;
  name += std::to_string(code);
  if (line != nullptr) name += std::string("-") + line->name;
  return name;
}

}  // namespace

std::string Status(int code, Phase phase) {
  std::string name = Named("status-", code, messages::StatusLine(code));
  if (phase == Phase::kOn) name += "-on";
  if (phase == Phase::kOff) name += "-off";
  return name;
}

std::string Closing(int code) {
  return Named("closing-", code, messages::ClosingLine(code));
}

std::string Box(std::u16string_view text, int kind, int selection) {
  std::string name = "message-unlisted";
  int number = 0;
  // The first entry with this exact text wins; number is counted before the comparison, so a match
  // on the third entry gives "message-03-".
  for (const messages::BoxText& box : messages::kBoxTexts) {
    ++number;
    if (box.text != text) continue;
    char prefix[16];
    snprintf(prefix, sizeof prefix, "message-%02d-", number);
    name = prefix;
    name += box.name;
    break;
  }
  // Any selection other than 1 ends in "-no".
  if (kind == 2) name += selection == 1 ? "-yes" : "-no";
  return name;
}

}  // namespace screen_names
