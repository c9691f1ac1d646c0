#pragma once

// The run log's text as the tests of the log itself read it: line by line,
// each line an object whose members keep the order they were written in.

#include <string>
#include <vector>

#include "tests/support/json_value.h"

namespace testing_support {

// The lines of `text`, without their newlines; a last line without one
// counts too.
std::vector<std::string> Lines(const std::string& text);

// The members of a run-log line, in order. The line must be one JSON object
// that the whole-run tests' reader, JsonLine, takes too (flat, UTF-8 and
// JSON throughout); one that is not throws std::runtime_error saying why,
// which gtest reports as a failure of the test that asked.
std::vector<JsonValue::Member> ParseLogLine(const std::string& line);

// Every line a log's sinks hear, in order.
struct Collector {
  std::vector<std::string> lines;
  template <typename Log>
  void Attach(Log& log) {
    log.AddSink([this](const std::string& line) { lines.push_back(line); });
  }
};

}  // namespace testing_support
