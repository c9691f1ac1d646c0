#pragma once

// Reads a run log (JSON Lines, one flat object per line) as bytes, with no
// file system: what `refirm-pack report` and its fuzz target share. A log
// comes from outside, so the reader bounds what it costs and says what it
// could not read rather than giving up.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pack {

// The most a log may cost: a longer line is left out as damaged, and the
// lines past the count are not read.
inline constexpr size_t kMaxLogLineBytes = 64 * 1024;
inline constexpr size_t kMaxLogLines = 100000;
inline constexpr size_t kMaxLogFields = 64;

// A field's value: the run log writes strings, integers and booleans; a
// number with a fraction or an exponent, or null, is kept as its text.
struct LogValue {
  enum class Kind { kString, kNumber, kBool, kNull };
  Kind kind = Kind::kNull;
  std::string text;      // the string decoded (UTF-8), or the literal as written
  long long number = 0;  // for an integer within range
  bool integer = false;
  bool flag = false;
};

// One line that is a JSON object with a number `t` and a string `event`.
struct LogEvent {
  size_t line = 0;  // from 1
  long long t = 0;
  std::string event;
  std::vector<std::pair<std::string, LogValue>> fields;  // in order, `t` and `event` too

  // Null when the field is not there (the first, should it repeat).
  const LogValue* Find(std::string_view name) const;
  // The field as a string (a number or a flag as written); `fallback` when absent.
  std::string Text(std::string_view name, std::string_view fallback = "") const;
  // The field as an integer; `fallback` when absent or not one.
  long long Int(std::string_view name, long long fallback = 0) const;
  bool Flag(std::string_view name) const;
  bool Has(std::string_view name) const { return Find(name) != nullptr; }
};

// What kept a part of the log from being read.
struct LogProblem {
  // "damaged": a line that is no run-log object; "too-long"; "cut": the
  // last line has no line end; "too-many-lines"; "schema": the vocabulary
  // is not the one read here; "no-start"; "no-end".
  std::string kind;
  size_t line = 0;  // 0: the log as a whole
  std::string text;
};

struct RunLogRead {
  std::vector<LogEvent> events;
  std::vector<LogProblem> problems;
  size_t lines = 0;       // lines seen, blank ones included
  long long schema = -1;  // from `start`; -1 without one
};

// The vocabulary this reader knows (the run log's `schema`).
inline constexpr long long kRunLogSchema = 1;

// Reads a whole log. Pure: the same bytes give the same result.
RunLogRead ReadRunLog(std::string_view bytes);

// One line read as a flat JSON object: false with the reason in *why.
bool ReadLogLine(std::string_view line, LogEvent* event, std::string* why);

}  // namespace pack
