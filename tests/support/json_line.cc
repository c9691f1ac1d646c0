#include "tests/support/json_line.h"

#include <optional>
#include <stdexcept>

namespace testing_support {
namespace {

class Reader {
 public:
  explicit Reader(std::string_view text) : s_(text) {}

  bool ParseObject(std::map<std::string, JsonLine::Value>* out) {
    SkipSpace();
    if (!Take('{')) return Fail("expected '{'");
    SkipSpace();
    if (!Take('}')) {
      while (true) {
        SkipSpace();
        std::string name;
        if (!ParseString(&name)) return false;
        SkipSpace();
        if (!Take(':')) return Fail("expected ':' after a name");
        SkipSpace();
        JsonLine::Value value;
        if (!ParseValue(&value)) return false;
        if (!out->emplace(name, std::move(value)).second)
          return Fail("duplicate name '" + name + "'");
        SkipSpace();
        if (Take('}')) break;
        if (!Take(',')) return Fail("expected ',' or '}'");
      }
    }
    SkipSpace();
    if (pos_ != s_.size()) return Fail("text after the object");
    return true;
  }

  const std::string& error() const { return error_; }

 private:
  bool Fail(const std::string& why) {
    if (error_.empty()) error_ = why + " at byte " + std::to_string(pos_);
    return false;
  }
  bool AtEnd() const { return pos_ >= s_.size(); }
  char Peek() const { return AtEnd() ? '\0' : s_[pos_]; }
  bool Take(char c) {
    if (AtEnd() || s_[pos_] != c) return false;
    ++pos_;
    return true;
  }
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

  bool ParseValue(JsonLine::Value* out) {
    const char c = Peek();
    if (c == '"') {
      std::string text;
      if (!ParseString(&text)) return false;
      *out = std::move(text);
      return true;
    }
    if (c == '-' || (c >= '0' && c <= '9')) return ParseInteger(out);
    if (TakeWord("true")) {
      *out = true;
    } else if (TakeWord("false")) {
      *out = false;
    } else if (TakeWord("null")) {
      *out = JsonLine::Null{};
    } else if (c == '{' || c == '[') {
      return Fail("nested values are not expected");
    } else {
      return Fail("expected a value");
    }
    // "trueish" is not a value.
    const char next = Peek();
    if ((next >= 'a' && next <= 'z') || (next >= 'A' && next <= 'Z') ||
        (next >= '0' && next <= '9')) {
      return Fail("unexpected character after a literal");
    }
    return true;
  }

  bool ParseInteger(JsonLine::Value* out) {
    const bool negative = Take('-');
    if (AtEnd() || Peek() < '0' || Peek() > '9') return Fail("expected a digit");
    if (Peek() == '0' && pos_ + 1 < s_.size() && s_[pos_ + 1] >= '0' && s_[pos_ + 1] <= '9') {
      return Fail("leading zero");
    }
    // Accumulate as a negative number so that INT64_MIN fits.
    int64_t value = 0;
    while (!AtEnd() && Peek() >= '0' && Peek() <= '9') {
      const int digit = Peek() - '0';
      if (value < (INT64_MIN + digit) / 10) return Fail("integer out of range");
      value = value * 10 - digit;
      ++pos_;
    }
    const char next = Peek();
    if (next == '.' || next == 'e' || next == 'E') return Fail("only integers are expected");
    if (!negative) {
      if (value == INT64_MIN) return Fail("integer out of range");
      value = -value;
    }
    *out = value;
    return true;
  }

  // The four hex digits of a \u escape, or nothing with the error set.
  std::optional<uint32_t> ParseHex4() {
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
        Fail("bad hex digit in \\u escape");
        return std::nullopt;
      }
    }
    pos_ += 4;
    return v;
  }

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

  bool ParseEscape(std::string* out) {
    if (AtEnd()) return Fail("unterminated escape");
    const char c = s_[pos_++];
    switch (c) {
      case '"':
        *out += '"';
        return true;
      case '\\':
        *out += '\\';
        return true;
      case '/':
        *out += '/';
        return true;
      case 'b':
        *out += '\b';
        return true;
      case 'f':
        *out += '\f';
        return true;
      case 'n':
        *out += '\n';
        return true;
      case 'r':
        *out += '\r';
        return true;
      case 't':
        *out += '\t';
        return true;
      case 'u':
        break;
      default:
        --pos_;
        return Fail("unknown escape");
    }
    const std::optional<uint32_t> unit = ParseHex4();
    if (!unit) return false;
    uint32_t cp = *unit;
    if (cp >= 0xDC00 && cp <= 0xDFFF) return Fail("lone low surrogate");
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      if (!TakeWord("\\u")) return Fail("high surrogate without its low half");
      const std::optional<uint32_t> low = ParseHex4();
      if (!low) return false;
      if (*low < 0xDC00 || *low > 0xDFFF) return Fail("high surrogate without its low half");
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
    if (s_.size() - pos_ <= static_cast<size_t>(extra)) return Fail("truncated UTF-8");
    for (int i = 1; i <= extra; ++i) {
      const auto b = static_cast<unsigned char>(s_[pos_ + i]);
      if ((b & 0xC0) != 0x80) return Fail("invalid UTF-8");
      cp = (cp << 6) | (b & 0x3F);
    }
    static const uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      return Fail("invalid UTF-8");
    }
    out->append(s_.substr(pos_, extra + 1));
    pos_ += extra + 1;
    return true;
  }

  bool ParseString(std::string* out) {
    if (!Take('"')) return Fail("expected '\"'");
    while (true) {
      if (AtEnd()) return Fail("unterminated string");
      const auto c = static_cast<unsigned char>(s_[pos_]);
      if (c == '"') {
        ++pos_;
        return true;
      }
      if (c < 0x20) return Fail("control character in a string");
      if (c == '\\') {
        ++pos_;
        if (!ParseEscape(out)) return false;
      } else if (!CopyUtf8(out)) {
        return false;
      }
    }
  }

  std::string_view s_;
  size_t pos_ = 0;
  std::string error_;
};

}  // namespace

std::optional<JsonLine> JsonLine::Parse(std::string_view text, std::string* error) {
  JsonLine line;
  Reader reader(text);
  if (!reader.ParseObject(&line.values_)) {
    if (error != nullptr) *error = reader.error();
    return std::nullopt;
  }
  line.text_ = text;
  return line;
}

const JsonLine::Value& JsonLine::Get(const std::string& name) const {
  const auto it = values_.find(name);
  if (it == values_.end()) throw std::out_of_range("no field '" + name + "' in " + text_);
  return it->second;
}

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
