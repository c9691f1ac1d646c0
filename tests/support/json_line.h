#pragma once

// One line of the run log: a flat JSON object whose values are strings,
// integers, true, false or null. It is read by JsonValue, whose strictness it
// keeps (no fractions or exponents, no duplicate names, nothing after the
// closing brace but white space, valid UTF-8 throughout); a line that is not
// an object, or holds an array or object, is refused as well.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace testing_support {

class JsonLine {
 public:
  struct Null {
    bool operator==(const Null&) const = default;
  };
  using Value = std::variant<Null, bool, int64_t, std::string>;

  // Parses `text`; on failure returns nothing and, when `error` is given,
  // says what is wrong and where: a byte offset, or the name of a nested
  // value.
  static std::optional<JsonLine> Parse(std::string_view text, std::string* error = nullptr);

  bool Has(const std::string& name) const { return values_.count(name) != 0; }
  bool IsNull(const std::string& name) const;
  bool IsStr(const std::string& name) const;
  bool IsInt(const std::string& name) const;
  bool IsBool(const std::string& name) const;

  // Typed getters. A missing field or one of another type throws
  // std::out_of_range with the field's name and the line, which gtest reports
  // as a failure of the test that asked.
  const std::string& Str(const std::string& name) const;
  int64_t Int(const std::string& name) const;
  bool Bool(const std::string& name) const;

  // The event's name and time, present on every run-log line.
  const std::string& Event() const { return Str("event"); }
  int64_t T() const { return Int("t"); }

  const std::map<std::string, Value>& values() const { return values_; }
  // The line as it was read.
  const std::string& text() const { return text_; }

 private:
  const Value& Get(const std::string& name) const;

  std::map<std::string, Value> values_;
  std::string text_;
};

}  // namespace testing_support
