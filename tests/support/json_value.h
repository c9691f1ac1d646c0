#pragma once

// A JSON document read whole into a tree, as the tests read what the tools
// write. The reader is strict: null, true, false, integers that fit in
// int64_t (no fractions or exponents: the tools never write them), strings,
// arrays and objects, and nothing after the value but white space. Strings
// must be UTF-8 throughout: an overlong form, an encoded surrogate, a value
// past U+10FFFF, a control byte or a lone surrogate escape refuses the text.
// Escapes are decoded. An object keeps its members in order and may not name
// one twice. Nesting is limited so that a hostile text cannot exhaust the
// stack.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace testing_support {

class JsonValue {
 public:
  enum class Kind { kNull, kBool, kInt, kString, kArray, kObject };
  using Member = std::pair<std::string, JsonValue>;

  // Arrays and objects open at once.
  static constexpr int kMaxDepth = 64;

  // Parses `text`; on failure returns nothing and, when `error` is given,
  // says what is wrong and where (a byte offset).
  static std::optional<JsonValue> Parse(std::string_view text, std::string* error = nullptr);

  Kind kind() const { return static_cast<Kind>(value_.index()); }
  bool IsNull() const { return kind() == Kind::kNull; }

  // Typed access. A value of another kind, a missing member or an item past
  // the end throws std::out_of_range naming the value's place in the
  // document (as in `files[2].name`) and the whole text, which gtest reports
  // as a failure of the test that asked.
  bool Bool() const;
  int64_t Int() const;
  const std::string& Str() const;
  const std::vector<JsonValue>& Items() const;
  const std::vector<Member>& Members() const;
  bool Has(std::string_view name) const;
  const JsonValue& operator[](std::string_view name) const;
  const JsonValue& At(size_t index) const;
  // The items of an array or the members of an object.
  size_t Size() const;

  // Where this value is in the document: empty for the top value.
  const std::string& path() const { return path_; }
  // The whole document as it was read.
  const std::string& text() const { return *text_; }

 private:
  class Parser;

  // Only Parse makes values: each knows its place and the document.
  JsonValue() = default;

  // The value held, when it is of kind `kKind`.
  template <Kind kKind>
  const auto& As() const;
  // "the top value" or the path in quotes, for messages.
  std::string Place() const;
  [[noreturn]] void Throw(const std::string& what) const;

  // The alternatives in Kind's order.
  std::variant<std::nullptr_t, bool, int64_t, std::string, std::vector<JsonValue>,
               std::vector<Member>>
      value_;
  std::string path_;
  std::shared_ptr<const std::string> text_;
};

}  // namespace testing_support
