/*
 * Turns one run-log line into a flat set of named values and hands them out by type. Parse lets
 * JsonValue read the text, takes over the scalar members and refuses nested ones. The typed
 * getters go through Get, and their exceptions quote the whole line, so that a failed test shows
 * what was logged.
 */
#include "tests/support/json_line.h"

#include <optional>
#include <stdexcept>

#include "tests/support/json_value.h"

namespace testing_support {

std::optional<JsonLine> JsonLine::Parse(std::string_view text, std::string* error) {
  const auto refuse = [error](const std::string& why) {
    if (error != nullptr) *error = why;
    return std::nullopt;
  };
  const std::optional<JsonValue> object = JsonValue::Parse(text, error);
  if (!object) return std::nullopt;
  if (object->kind() != JsonValue::Kind::kObject) return refuse("the line is not an object");
  JsonLine line;
  for (const auto& [name, value] : object->Members()) {
    switch (value.kind()) {
      case JsonValue::Kind::kNull:
        // A null is stored as a value of its own, so a field that is null stays distinct from one
        // that is missing.
        line.values_.emplace(name, Null{});
        break;
      case JsonValue::Kind::kBool:
        line.values_.emplace(name, value.Bool());
        break;
      case JsonValue::Kind::kInt:
        line.values_.emplace(name, value.Int());
        break;
      case JsonValue::Kind::kString:
        line.values_.emplace(name, value.Str());
        break;
      case JsonValue::Kind::kArray:
      case JsonValue::Kind::kObject:
        // A run-log line is flat.
        return refuse("nested value for '" + name + "'");
    }
  }
  // Kept for the messages of the getters below.
  line.text_ = text;
  return line;
}

const JsonLine::Value& JsonLine::Get(const std::string& name) const {
  const auto it = values_.find(name);
  if (it == values_.end()) throw std::out_of_range("no field '" + name + "' in " + text_);
  return it->second;
}

// Has comes first in these four because Get throws for a missing name; here a missing field just
// answers false.
bool JsonLine::IsNull(const std::string& name) const {
  return Has(name) && std::holds_alternative<Null>(Get(name));
}
bool JsonLine::IsStr(const std::string& name) const {
  return Has(name) && std::holds_alternative<std::string>(Get(name));
}
bool JsonLine::IsInt(const std::string& name) const {
  return Has(name) && std::holds_alternative<int64_t>(Get(name));
}
bool JsonLine::IsBool(const std::string& name) const {
  return Has(name) && std::holds_alternative<bool>(Get(name));
}

// Throws std::out_of_range both for a missing field and for one of another type, null included.
// Nothing is converted: Int refuses the string "5".
const std::string& JsonLine::Str(const std::string& name) const {
  const auto* v = std::get_if<std::string>(&Get(name));
  if (v == nullptr) throw std::out_of_range("field '" + name + "' is not a string in " + text_);
  return *v;
}

int64_t JsonLine::Int(const std::string& name) const {
  const auto* v = std::get_if<int64_t>(&Get(name));
  if (v == nullptr) throw std::out_of_range("field '" + name + "' is not an integer in " + text_);
  return *v;
}

bool JsonLine::Bool(const std::string& name) const {
  const auto* v = std::get_if<bool>(&Get(name));
  if (v == nullptr)
    throw std::out_of_range("field '" + name + "' is not true or false in " + text_);
  return *v;
}

}  // namespace testing_support
