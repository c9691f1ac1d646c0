/*
 * Reads a JSON text into a tree of JsonValue nodes by recursive descent and answers typed lookups
 * on that tree. Parse copies the text into a shared string and runs a Parser over it, whose
 * methods advance one cursor, pos_, and return false once something is wrong, which unwinds the
 * whole parse. ParseValue gives a node its path and a pointer to the shared text before reading
 * its content, since children build their paths from their parent's. The accessors below check the
 * kind first and use that path and text when they throw.
 */
#include "tests/support/json_value.h"

#include <set>
#include <stdexcept>

namespace testing_support {

class JsonValue::Parser {
 public:
  // s_ views the heap string that text_ owns, so moving the pointer leaves the view valid. s_ must
  // stay declared before text_: members are initialised in declaration order, and *text has to be
  // read before text is moved from.
  explicit Parser(std::shared_ptr<const std::string> text) : s_(*text), text_(std::move(text)) {}

  // On failure `out` may be partly filled; Parse drops it. Empty or blank text fails in ParseValue
  // with "expected a value".
  bool ParseDocument(JsonValue* out) {
    SkipSpace();
    if (!ParseValue("", 0, out)) return false;
    SkipSpace();
    if (!AtEnd()) return Fail("text after the value");
    return true;
  }

  const std::string& error() const { return error_; }

 private:
  // Keeps the first error and returns false so that callers can return its result directly. The
  // offset is pos_ at the time of the call, so a caller that wants to point elsewhere moves pos_
  // first.
  bool Fail(const std::string& why) {
    if (error_.empty()) error_ = why + " at byte " + std::to_string(pos_);
    return false;
  }
  bool AtEnd() const { return pos_ >= s_.size(); }
  // The end of the text and a real NUL byte both give '\0'; where the difference matters, AtEnd
  // tells them apart.
  char Peek() const { return AtEnd() ? '\0' : s_[pos_]; }
  bool Take(char c) {
    if (AtEnd() || s_[pos_] != c) return false;
    ++pos_;
    return true;
  }
  // Does not look at what follows the word: in "truex" the word is taken and the "x" is then
  // refused by whoever called ParseValue.
  bool TakeWord(std::string_view word) {
    if (s_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }
  void SkipSpace() {
    while (!AtEnd() &&
           (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r')) {
      ++pos_;
    }
  }

  // `depth` counts the arrays and objects around the value.
  bool ParseValue(std::string path, int depth, JsonValue* out) {
    out->path_ = std::move(path);
    out->text_ = text_;
    const char c = Peek();
    if (c == '[' || c == '{') {
      // `depth` is the number of containers already open, so 64 nested brackets pass and the 65th
      // is refused before it recurses.
      if (depth == kMaxDepth) return Fail("nesting deeper than " + std::to_string(kMaxDepth));
      return c == '[' ? ParseArray(depth + 1, out) : ParseObject(depth + 1, out);
    }
    if (c == '"') {
      std::string text;
      if (!ParseString(&text)) return false;
      out->value_ = std::move(text);
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      return ParseInteger(out);
    } else if (TakeWord("true")) {
      out->value_ = true;
    } else if (TakeWord("false")) {
      out->value_ = false;
    } else if (TakeWord("null")) {
      out->value_ = nullptr;
    } else {
      return Fail("expected a value");
    }
    return true;
  }

  // The caller has already seen the '['. A trailing comma is refused because the loop then asks
  // ParseValue for an item and it finds ']'.
  bool ParseArray(int depth, JsonValue* out) {
    Take('[');
    std::vector<JsonValue> items;
    SkipSpace();
    if (!Take(']')) {
      do {
        SkipSpace();
        JsonValue item;
        if (!ParseValue(out->path_ + "[" + std::to_string(items.size()) + "]", depth, &item)) {
          return false;
        }
        items.push_back(std::move(item));
        SkipSpace();
      } while (Take(','));
      if (!Take(']')) return Fail("expected ',' or ']'");
    }
    out->value_ = std::move(items);
    return true;
  }

  bool ParseObject(int depth, JsonValue* out) {
    Take('{');
    std::vector<Member> members;
    std::set<std::string> names;
    SkipSpace();
    if (!Take('}')) {
      do {
        SkipSpace();
        if (Peek() != '"') return Fail("expected a name");
        const size_t name_at = pos_;
        std::string name;
        if (!ParseString(&name)) return false;
        if (!names.insert(name).second) {
          // Back to the opening quote of the repeated name, so that the error points there and not
          // past it.
          pos_ = name_at;
          return Fail("duplicate name '" + name + "'");
        }
        SkipSpace();
        if (!Take(':')) return Fail("expected ':' after a name");
        SkipSpace();
        JsonValue value;
        // An empty name shows as "" so that the path stays readable.
        const std::string step = name.empty() ? "\"\"" : name;
        const std::string path = out->path_.empty() ? step : out->path_ + "." + step;
        if (!ParseValue(path, depth, &value)) return false;
        members.emplace_back(std::move(name), std::move(value));
        SkipSpace();
      } while (Take(','));
      if (!Take('}')) return Fail("expected ',' or '}'");
    }
    out->value_ = std::move(members);
    return true;
  }

  bool ParseInteger(JsonValue* out) {
    const bool negative = Take('-');
    if (AtEnd() || Peek() < '0' || Peek() > '9') return Fail("expected a digit");
    // "0" and "-0" pass, both as 0; "01" and "-01" do not.
    if (Peek() == '0' && pos_ + 1 < s_.size() && s_[pos_ + 1] >= '0' && s_[pos_ + 1] <= '9') {
      return Fail("leading zero");
    }
    // Accumulate as a negative number so that INT64_MIN fits.
    int64_t value = 0;
    while (!AtEnd() && Peek() >= '0' && Peek() <= '9') {
      const int digit = Peek() - '0';
      // Tests before multiplying, as signed overflow is undefined. The division rounds towards
      // zero, which makes the bound exact: with value -922337203685477580, digit 8 is accepted and
      // gives INT64_MIN, while digit 9 has the bound -922337203685477579 and is refused.
      if (value < (INT64_MIN + digit) / 10) return Fail("integer out of range");
      value = value * 10 - digit;
      ++pos_;
    }
    const char next = Peek();
    if (next == '.' || next == 'e' || next == 'E') return Fail("only integers are expected");
    if (!negative) {
      // Without a minus sign this is 2^63, one more than int64_t holds, and negating it would
      // overflow.
      if (value == INT64_MIN) return Fail("integer out of range");
      value = -value;
    }
    out->value_ = value;
    return true;
  }

  // The four hex digits of a \u escape, or nothing with the error set.
  std::optional<uint32_t> ParseHex4() {
    // pos_ does not pass the end of s_, so the subtraction cannot wrap.
    if (s_.size() - pos_ < 4) {
      Fail("short \\u escape");
      return std::nullopt;
    }
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = s_[pos_ + i];
      v <<= 4;
      if (c >= '0' && c <= '9') {
        v |= c - '0';
      } else if (c >= 'a' && c <= 'f') {
        v |= c - 'a' + 10;
      } else if (c >= 'A' && c <= 'F') {
        v |= c - 'A' + 10;
      } else {
        // pos_ has not moved yet, so the offset is that of the first of the four digits, not of
        // the bad one.
        Fail("bad hex digit in \\u escape");
        return std::nullopt;
      }
    }
    pos_ += 4;
    return v;
  }

  // Expects a code point already checked by ParseEscape: no surrogate, at most 0x10FFFF. For
  // example 0x20AC takes the third branch and becomes E2 82 AC.
  static void AppendUtf8(std::string* out, uint32_t cp) {
    if (cp < 0x80) {
      *out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      *out += static_cast<char>(0xC0 | (cp >> 6));
      *out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      *out += static_cast<char>(0xE0 | (cp >> 12));
      *out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      *out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      *out += static_cast<char>(0xF0 | (cp >> 18));
      *out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      *out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      *out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  // A backslash and what follows it. A surrogate is judged by the whole
  // escape, which the error points at.
  bool ParseEscape(std::string* out) {
    const size_t start = pos_;
    Take('\\');
    if (AtEnd()) return Fail("unterminated escape");
    static constexpr std::string_view kNamed = "\"\\/bfnrt";
    static constexpr std::string_view kMeaning = "\"\\/\b\f\n\r\t";
    const char c = s_[pos_];
    // The two tables run in parallel and must keep the same order: 'n' is at index 5 in kNamed,
    // and kMeaning[5] is the newline.
    if (const size_t k = kNamed.find(c); k != std::string_view::npos) {
      *out += kMeaning[k];
      ++pos_;
      return true;
    }
    if (c != 'u') return Fail("unknown escape");
    ++pos_;
    const std::optional<uint32_t> unit = ParseHex4();
    if (!unit) return false;
    const auto unpaired = [&](const char* why) {
      pos_ = start;
      return Fail(why);
    };
    uint32_t cp = *unit;
    if (cp >= 0xDC00 && cp <= 0xDFFF) return unpaired("lone low surrogate");
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      if (!TakeWord("\\u")) return unpaired("high surrogate without its low half");
      const std::optional<uint32_t> low = ParseHex4();
      if (!low) return false;
      if (*low < 0xDC00 || *low > 0xDFFF) return unpaired("high surrogate without its low half");
      // Each half carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (*low - 0xDC00);
    }
    AppendUtf8(out, cp);
    return true;
  }

  // One UTF-8 sequence copied as it is; overlong forms, surrogates and
  // values past U+10FFFF are refused.
  bool CopyUtf8(std::string* out) {
    const auto b0 = static_cast<unsigned char>(s_[pos_]);
    int extra;
    uint32_t cp;
    if (b0 < 0x80) {
      extra = 0;
      cp = b0;
    } else if ((b0 & 0xE0) == 0xC0) {
      extra = 1;
      cp = b0 & 0x1F;
    } else if ((b0 & 0xF0) == 0xE0) {
      extra = 2;
      cp = b0 & 0x0F;
    } else if ((b0 & 0xF8) == 0xF0) {
      extra = 3;
      cp = b0 & 0x07;
    } else {
      return Fail("invalid UTF-8");
    }
    // The lead byte counts too, so a sequence with two continuation bytes needs three bytes left.
    if (s_.size() - pos_ <= static_cast<size_t>(extra)) return Fail("truncated UTF-8");
    for (int i = 1; i <= extra; ++i) {
      const auto b = static_cast<unsigned char>(s_[pos_ + i]);
      if ((b & 0xC0) != 0x80) return Fail("invalid UTF-8");
      cp = (cp << 6) | (b & 0x3F);
    }
    // The smallest code point that needs each length, indexed by `extra`. C0 80 decodes to 0,
    // below 0x80, and is refused as overlong.
    static const uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      return Fail("invalid UTF-8");
    }
    // pos_ moves only once the sequence is accepted, so the errors above point at its lead byte.
    out->append(s_.substr(pos_, extra + 1));
    pos_ += extra + 1;
    return true;
  }

  // Appends the decoded text to `out`; the caller has already seen the opening quote.
  bool ParseString(std::string* out) {
    Take('"');
    while (true) {
      if (AtEnd()) return Fail("unterminated string");
      // Unsigned, because where char is signed the bytes from 0x80 up would be negative and fail
      // the control character test below.
      const auto c = static_cast<unsigned char>(s_[pos_]);
      if (c == '"') {
        ++pos_;
        return true;
      }
      if (c < 0x20) return Fail("control character in a string");
      if (c == '\\') {
        if (!ParseEscape(out)) return false;
      } else if (!CopyUtf8(out)) {
        return false;
      }
    }
  }

  std::string_view s_;
  std::shared_ptr<const std::string> text_;
  size_t pos_ = 0;
  std::string error_;
};

// The caller's text need not outlive the result, as all nodes share the one copy made here.
// `error` is left untouched on success.
std::optional<JsonValue> JsonValue::Parse(std::string_view text, std::string* error) {
  Parser parser(std::make_shared<const std::string>(text));
  JsonValue value;
  if (!parser.ParseDocument(&value)) {
    if (error != nullptr) *error = parser.error();
    return std::nullopt;
  }
  return value;
}

namespace {

const char* KindName(JsonValue::Kind kind) {
  switch (kind) {
    case JsonValue::Kind::kNull:
      return "null";
    case JsonValue::Kind::kBool:
      return "true or false";
    case JsonValue::Kind::kInt:
      return "an integer";
    case JsonValue::Kind::kString:
      return "a string";
    case JsonValue::Kind::kArray:
      return "an array";
    case JsonValue::Kind::kObject:
      return "an object";
  }
  return "?";
}

}  // namespace

std::string JsonValue::Place() const {
  return path_.empty() ? "the top value" : "'" + path_ + "'";
}

// Being [[noreturn]], it lets operator[] and Size end on a call to it without returning a value.
void JsonValue::Throw(const std::string& what) const {
  throw std::out_of_range(what + ", in " + text());
}

// Uses the kind's number as the variant index, so kInt, 2, selects the int64_t. Reordering Kind or
// the alternatives alone would break this. The reference points into this value and lives no
// longer than it does.
template <JsonValue::Kind kKind>
const auto& JsonValue::As() const {
  if (kind() != kKind) Throw(Place() + " is " + KindName(kind()) + ", not " + KindName(kKind));
  return std::get<static_cast<size_t>(kKind)>(value_);
}

bool JsonValue::Bool() const {
  return As<Kind::kBool>();
}
int64_t JsonValue::Int() const {
  return As<Kind::kInt>();
}
const std::string& JsonValue::Str() const {
  return As<Kind::kString>();
}
const std::vector<JsonValue>& JsonValue::Items() const {
  return As<Kind::kArray>();
}
const std::vector<JsonValue::Member>& JsonValue::Members() const {
  return As<Kind::kObject>();
}

// Throws on a value that is not an object, through Members(), instead of answering false.
bool JsonValue::Has(std::string_view name) const {
  for (const Member& member : Members()) {
    if (member.first == name) return true;
  }
  return false;
}

// The parser refuses duplicate names, so the first match is the only one.
const JsonValue& JsonValue::operator[](std::string_view name) const {
  for (const Member& member : Members()) {
    if (member.first == name) return member.second;
  }
  Throw(Place() + " has no member '" + std::string(name) + "'");
}

const JsonValue& JsonValue::At(size_t index) const {
  const std::vector<JsonValue>& items = Items();
  if (index >= items.size()) {
    Throw(Place() + " has no item " + std::to_string(index) + " (it has " +
          std::to_string(items.size()) + ")");
  }
  return items[index];
}

// Checks the kind itself so that the message can name both accepted kinds; a string has no size
// here and throws.
size_t JsonValue::Size() const {
  if (kind() == Kind::kArray) return Items().size();
  if (kind() == Kind::kObject) return Members().size();
  Throw(Place() + " is " + KindName(kind()) + ", not an array or object");
}

}  // namespace testing_support
