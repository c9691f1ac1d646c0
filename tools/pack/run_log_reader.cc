/*
 * Turns the bytes of a run log into a list of events and a list of what could not be read.
 * ReadRunLog cuts the bytes into lines and hands each to ReadLogLine, which lets a LineParser read
 * the fields and then checks the two that an event must have. A line that fails becomes a problem
 * with its number, and reading goes on with the next one; only a cut last line or too many lines
 * end the loop. What concerns the log as a whole, its start and its end, is judged last, from the
 * events that were kept.
 */
#include "tools/pack/run_log_reader.h"

#include <charconv>
#include <cstdint>
#include <cstdio>

namespace pack {

namespace {

// A cursor over one line; every read fails with a reason, never past the end.
class LineParser {
 public:
  // Keeps a view and no copy: the line's bytes must outlive the parser.
  explicit LineParser(std::string_view text) : text_(text) {}

  // Reads the whole line as one object. On failure the fields read so far stay in *event, so the
  // caller must drop it.
  bool Object(LogEvent* event, std::string* why) {
    Blanks();
    if (!Take('{')) return Fail("not a JSON object", why);
    Blanks();
    // An empty object passes here; ReadLogLine turns it down for want of a time.
    if (Take('}')) return End(why);
    for (;;) {
      std::string name;
      LogValue value;
      Blanks();
      // Also catches a comma before the closing brace, as in {"t":1,}.
      if (at_ >= text_.size() || text_[at_] != '"') {
        return Fail("a field without a quoted name", why);
      }
      if (!String(&name)) return Fail(error_ + " in a field's name", why);
      Blanks();
      if (!Take(':')) return Fail("no ':' after the field \"" + Shown(name) + "\"", why);
      Blanks();
      if (!Value(&value)) return Fail(error_ + " in the field \"" + Shown(name) + "\"", why);
      // Asked before the field is added, so 64 fields pass and the 65th fails the line.
      if (event->fields.size() == kMaxLogFields) {
        return Fail("more than " + std::to_string(kMaxLogFields) + " fields", why);
      }
      event->fields.emplace_back(std::move(name), std::move(value));
      Blanks();
      if (Take('}')) return End(why);
      if (!Take(',')) return Fail("no ',' or '}' after a field", why);
    }
  }

 private:
  // Reasons travel in two steps: the readers of names and values leave theirs in error_ through
  // Error, and Object adds the field's name and hands the result to the caller through Fail.
  bool Fail(std::string reason, std::string* why) {
    *why = std::move(reason);
    return false;
  }
  bool End(std::string* why) {
    Blanks();
    return at_ == text_.size() || Fail("bytes after the object", why);
  }
  // The carriage return counts as a blank, so a log with CRLF line ends reads the same.
  void Blanks() {
    while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\r')) {
      ++at_;
    }
  }
  bool Take(char c) {
    if (at_ >= text_.size() || text_[at_] != c) return false;
    ++at_;
    return true;
  }
  // substr stops at the end of the text, so a word cut short simply does not match. The cursor
  // moves only on a match, which lets Value try one word after another.
  bool Literal(std::string_view word) {
    if (text_.substr(at_, word.size()) != word) return false;
    at_ += word.size();
    return true;
  }
  // A name for a message: at most 40 bytes.
  static std::string Shown(const std::string& name) {
    return name.size() <= 40 ? name : name.substr(0, 40) + "...";
  }

  bool Value(LogValue* value) {
    if (at_ >= text_.size()) return Error("no value");
    const char c = text_[at_];
    if (c == '"') {
      value->kind = LogValue::Kind::kString;
      return String(&value->text);
    }
    if (Literal("true") || Literal("false")) {
      value->kind = LogValue::Kind::kBool;
      // c was read before Literal moved the cursor, so it still tells which of the two words
      // matched. Something like "truex" passes here and fails in Object, which then finds no comma
      // or brace.
      value->flag = c == 't';
      value->text = value->flag ? "true" : "false";
      return true;
    }
    if (Literal("null")) {
      value->kind = LogValue::Kind::kNull;
      value->text = "null";
      return true;
    }
    if (c == '-' || (c >= '0' && c <= '9')) return Number(value);
    // Told apart from other bad values for the message's sake. Refusing nesting also means the
    // parser never recurses, however deep the input.
    if (c == '{' || c == '[') return Error("a nested value, which no run-log event has");
    return Error("no JSON value");
  }

  // Checks the number's form by hand and keeps its text. Only one without a fraction or an
  // exponent is converted: 12 becomes an integer, while 1.5 and 1e3 stay text.
  bool Number(LogValue* value) {
    const size_t begin = at_;
    const auto digits = [&] {
      const size_t from = at_;
      while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') ++at_;
      return at_ > from;
    };
    Take('-');
    if (!digits()) return Error("a malformed number");
    bool integer = true;
    if (Take('.')) {
      integer = false;
      if (!digits()) return Error("a malformed number");
    }
    if (at_ < text_.size() && (text_[at_] == 'e' || text_[at_] == 'E')) {
      ++at_;
      integer = false;
      if (!Take('+')) Take('-');
      if (!digits()) return Error("a malformed number");
    }
    value->kind = LogValue::Kind::kNumber;
    value->text = std::string(text_.substr(begin, at_ - begin));
    if (integer) {
      const char* first = value->text.data();
      const char* last = first + value->text.size();
      // A number too large for long long is no error: 9223372036854775808 keeps its text, with
      // `integer` false and `number` left at 0, and Int then gives its fallback.
      value->integer = std::from_chars(first, last, value->number).ec == std::errc();
    }
    return true;
  }

  // Four hex digits of a \u escape.
  bool Hex4(uint32_t* unit) {
    // The cursor never passes the end, so the subtraction cannot wrap round.
    if (text_.size() - at_ < 4) return false;
    *unit = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = text_[at_++];
      const int digit = c >= '0' && c <= '9'   ? c - '0'
                        : c >= 'a' && c <= 'f' ? c - 'a' + 10
                        : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                               : -1;
      if (digit < 0) return false;
      *unit = *unit * 16 + static_cast<uint32_t>(digit);
    }
    return true;
  }

  // Appends one code point in one to four bytes: 0x20AC becomes E2 82 AC. String has already
  // joined or refused surrogates, so none arrives here.
  static void AppendUtf8(std::string* out, uint32_t code) {
    if (code < 0x80) {
      *out += static_cast<char>(code);
    } else if (code < 0x800) {
      *out += static_cast<char>(0xC0 | (code >> 6));
      *out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      *out += static_cast<char>(0xE0 | (code >> 12));
      *out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      *out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      *out += static_cast<char>(0xF0 | (code >> 18));
      *out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      *out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      *out += static_cast<char>(0x80 | (code & 0x3F));
    }
  }

  // The length of the well-formed UTF-8 sequence at `at_`, 0 for none.
  size_t Utf8Length() const {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text_[at_ + i]); };
    // Reads a byte without asking, so the cursor must stand before the end, as it does in String.
    const unsigned char lead = byte(0);
    // A lead of 0xC0 or 0xC1 could only begin an overlong form and gives 0, as does a continuation
    // byte. A lead above 0xF4 comes out as 3 here and is turned down on the next line.
    size_t length = lead >= 0xF0 && lead <= 0xF4 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
    if (length == 0 || lead > 0xF4 || text_.size() - at_ < length) return 0;
    for (size_t i = 1; i < length; ++i) {
      if ((byte(i) & 0xC0) != 0x80) return 0;
    }
    // Overlong forms, surrogates and code points past U+10FFFF.
    if (lead == 0xE0 && byte(1) < 0xA0) return 0;
    // ED A0 80 would decode to U+D800, a surrogate, which UTF-8 does not allow.
    if (lead == 0xED && byte(1) >= 0xA0) return 0;
    if (lead == 0xF0 && byte(1) < 0x90) return 0;
    if (lead == 0xF4 && byte(1) >= 0x90) return 0;
    return length;
  }

  // A string: the escapes decoded; a byte of no well-formed UTF-8
  // sequence becomes the text \xhh, as the run log writes one.
  bool String(std::string* out) {
    if (!Take('"')) return Error("no string");
    for (;;) {
      if (at_ >= text_.size()) return Error("a string without its closing quote");
      const unsigned char c = static_cast<unsigned char>(text_[at_]);
      if (c == '"') {
        ++at_;
        return true;
      }
      // JSON wants control characters escaped. c is unsigned, so bytes from 0x80 up do not end
      // here.
      if (c < 0x20) return Error("a control character in a string");
      if (c == '\\') {
        ++at_;
        if (at_ >= text_.size()) return Error("a string without its closing quote");
        const char e = text_[at_++];
        switch (e) {
          case '"':
          case '\\':
          case '/':
            *out += e;
            break;
          case 'b':
            *out += '\b';
            break;
          case 'f':
            *out += '\f';
            break;
          case 'n':
            *out += '\n';
            break;
          case 'r':
            *out += '\r';
            break;
          case 't':
            *out += '\t';
            break;
          case 'u': {
            uint32_t unit = 0;
            if (!Hex4(&unit)) return Error("a malformed \\u escape");
            // A low half is valid only after a high one, and the branch below takes it together
            // with its high half; one met here stands alone.
            if (unit >= 0xDC00 && unit <= 0xDFFF) return Error("a lone low surrogate");
            if (unit >= 0xD800 && unit <= 0xDBFF) {
              uint32_t low = 0;
              if (!Literal("\\u") || !Hex4(&low) || low < 0xDC00 || low > 0xDFFF) {
                return Error("a lone high surrogate");
              }
              unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
            }
            AppendUtf8(out, unit);
            break;
          }
          default:
            return Error("an unknown escape in a string");
        }
        continue;
      }
      if (c < 0x80) {
        *out += static_cast<char>(c);
        ++at_;
        continue;
      }
      const size_t length = Utf8Length();
      if (length == 0) {
        char hex[8];
        snprintf(hex, sizeof hex, "\\x%02x", c);
        *out += hex;
        // Steps over the one bad byte only, so a good character right after it is still read as
        // such.
        ++at_;
        continue;
      }
      out->append(text_.substr(at_, length));
      at_ += length;
    }
  }

  bool Error(std::string reason) {
    error_ = std::move(reason);
    return false;
  }

  std::string_view text_;
  // Never greater than text_.size(); the substr calls and the length checks rely on it.
  size_t at_ = 0;
  std::string error_;
};

}  // namespace

// A plain search in the log's order, short because a line has at most 64 fields. The pointer leads
// into `fields` and is void once that vector changes.
const LogValue* LogEvent::Find(std::string_view name) const {
  for (const auto& [field, value] : fields) {
    if (field == name) return &value;
  }
  return nullptr;
}

std::string LogEvent::Text(std::string_view name, std::string_view fallback) const {
  const LogValue* value = Find(name);
  return value != nullptr ? value->text : std::string(fallback);
}

// A quoted number is a string, not an integer: for "5" in quotes this gives the fallback.
long long LogEvent::Int(std::string_view name, long long fallback) const {
  const LogValue* value = Find(name);
  return value != nullptr && value->integer ? value->number : fallback;
}

bool LogEvent::Flag(std::string_view name) const {
  const LogValue* value = Find(name);
  return value != nullptr && value->kind == LogValue::Kind::kBool && value->flag;
}

// Fills everything in *event but `line`, which the caller knows.
bool ReadLogLine(std::string_view line, LogEvent* event, std::string* why) {
  LineParser parser(line);
  if (!parser.Object(event, why)) return false;
  const LogValue* t = event->Find("t");
  const LogValue* name = event->Find("event");
  // `integer` is false for a fraction, an exponent and a number out of range, so those are refused
  // along with strings.
  if (t == nullptr || !t->integer || t->number < 0) {
    *why = "no time: the field \"t\" is not a whole number of milliseconds";
    return false;
  }
  if (name == nullptr || name->kind != LogValue::Kind::kString || name->text.empty()) {
    *why = "no event: the field \"event\" is not a name";
    return false;
  }
  event->t = t->number;
  event->event = name->text;
  return true;
}

RunLogRead ReadRunLog(std::string_view bytes) {
  RunLogRead read;
  size_t at = 0;
  while (at < bytes.size()) {
    // Asked only while bytes remain, so a log of exactly kMaxLogLines lines raises no problem.
    if (read.lines == kMaxLogLines) {
      read.problems.push_back({"too-many-lines", 0,
                               "the log has more than " + std::to_string(kMaxLogLines) +
                                   " lines; the rest is not read"});
      break;
    }
    const size_t end = bytes.find('\n', at);
    const bool whole = end != std::string_view::npos;
    const std::string_view line = bytes.substr(at, whole ? end - at : std::string_view::npos);
    at = whole ? end + 1 : bytes.size();
    // Counted before any check, so blank and damaged lines keep the numbers an editor would show.
    const size_t number = ++read.lines;
    if (!whole) {
      // Cut as it was written: what there is of the line tells nothing sure.
      read.problems.push_back({"cut", number,
                               "the last line ends without a line end: the log was cut while "
                               "it was written (" +
                                   std::to_string(line.size()) + " bytes left out)"});
      break;
    }
    if (line.find_first_not_of(" \t\r") == std::string_view::npos) continue;
    if (line.size() > kMaxLogLineBytes) {
      read.problems.push_back(
          {"too-long", number,
           "a line of " + std::to_string(line.size()) + " bytes, longer than any event: left out"});
      continue;
    }
    // A new event for each line, so that fields from a line that failed halfway cannot leak into
    // the next.
    LogEvent event;
    event.line = number;
    std::string why;
    if (!ReadLogLine(line, &event, &why)) {
      read.problems.push_back({"damaged", number, "not a run-log line: " + why});
      continue;
    }
    // The schema is below zero until a start line is read. One that is missing or no integer reads
    // as 0, which differs from kRunLogSchema and so is reported. The event is kept in either case.
    if (event.event == "start" && read.schema < 0) {
      read.schema = event.Int("schema", 0);
      if (read.schema != kRunLogSchema) {
        read.problems.push_back(
            {"schema", number,
             event.Has("schema")
                 ? "the log's vocabulary is schema " + event.Text("schema") +
                       ", and this report reads schema " + std::to_string(kRunLogSchema) +
                       ": what it shows may be wrong or missing"
                 : "the start line names no schema: the log is from another version"});
      }
    }
    read.events.push_back(std::move(event));
  }
  // Emptiness is asked first, as front() needs an element. This looks at kept events, not lines: a
  // damaged first line is reported both as damaged and as a missing start.
  if (read.events.empty() || read.events.front().event != "start") {
    read.problems.push_back({"no-start", 0, "the log does not begin with its start line"});
  }
  // An end line counts wherever it stands, not just as the last event.
  bool ended = false;
  for (const LogEvent& event : read.events) ended = ended || event.event == "end";
  if (!ended) {
    read.problems.push_back(
        {"no-end", 0, "the log has no end line: the run was cut short or is still running"});
  }
  return read;
}

}  // namespace pack
