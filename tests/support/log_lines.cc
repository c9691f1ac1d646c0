#include "tests/support/log_lines.h"

#include <stdexcept>

#include "tests/support/json_line.h"

namespace testing_support {

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
  return lines;
}

std::vector<JsonValue::Member> ParseLogLine(const std::string& line) {
  std::string why;
  if (!JsonLine::Parse(line, &why)) throw std::runtime_error(why + "\nline: " + line);
  // JsonLine holds the members by name; the order comes from the document.
  return JsonValue::Parse(line)->Members();
}

}  // namespace testing_support
