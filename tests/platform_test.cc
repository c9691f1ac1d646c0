// Tests of the host layer: text and code page conversion, the unit root's
// path mapping, files and folders, the board device, the instance lock,
// starting programs, the run log and the errno table.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/app_volume.h"
#include "platform/board_device.h"
#include "platform/codepage.h"
#include "platform/error.h"
#include "platform/file_system.h"
#include "platform/instance_lock.h"
#include "platform/process_launcher.h"
#include "platform/run_log.h"
#include "platform/text.h"
#include "platform/unit_root.h"
#include "tests/support/fakes.h"
#include "tests/support/json_line.h"
#include "tests/support/temp_folder.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using testing_support::TempFolder;

// ---------------------------------------------------------------------------
// Helpers

void WriteFile(const std::string& path, const std::string& content, mode_t mode = 0644) {
  // Binary mode keeps the bytes as given and trunc replaces earlier content. A failed ASSERT in a
  // void helper like this one ends the helper alone: the test is marked failed but carries on with
  // its next statement.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  ASSERT_TRUE(out) << "cannot write " << path;
  out << content;
  // Closing flushes the buffered content and gives up the write descriptor. A script that is still
  // open for writing cannot be executed, so the tests that start one depend on this. The chmod
  // afterwards sets the exact mode, whatever the umask was and also for a file that existed
  // before.
  out.close();
  ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
}

// A missing file and an empty one both read as "", because the stream of a failed open delivers no
// bytes. Where the difference matters, check for the entry first, as the launcher test does with
// WaitForFile.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Creates missing parents too, and a folder that is already there is no error, so a test may name
// nested folders in whatever order suits it.
void MakeDir(const std::string& path) {
  std::error_code ec;
  fs::create_directories(path, ec);
  ASSERT_FALSE(ec) << path << ": " << ec.message();
}

void MakeLink(const std::string& target, const std::string& link) {
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0) << link << " -> " << target;
}

// lstat looks at the entry itself, so a link whose target is gone still counts as existing. A
// failed lstat, for whatever reason, counts as missing.
bool LExists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// A link to a folder gives false here, since lstat does not follow it. Together with IsLink this
// lets a test tell a folder from a link that merely leads to one.
bool IsDir(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsLink(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// The loop variable is unsigned so that bytes from 0x80 up index the digit table properly: 0xEC
// gives 0xEC >> 4 = 14, "E", and 0xEC & 15 = 12, "C". Comparing such text instead of raw strings
// makes a failed expectation show the exact bytes.
std::string Hex(const std::string& bytes) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    if (!out.empty()) out += ' ';
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

// Prints UTF-16 code units rather than characters, so a surrogate pair appears as two entries:
// U+1F600 becomes "U+d83d U+de00 ". The cast to unsigned makes the stream print the number.
std::string Hex16(const std::u16string& text) {
  std::ostringstream out;
  out << std::hex;
  for (char16_t c : text) out << "U+" << static_cast<unsigned>(c) << ' ';
  return out.str();
}

// A strict reader for the flat JSON objects of the run log. Values keep their
// kind: strings are unescaped, numbers and literals are kept as written.
struct JsonValue {
  // The kind keeps the string "true" apart from the literal true, and "1" from 1, which the text
  // by itself could not do.
  enum class Kind { kString, kNumber, kLiteral } kind;
  std::string text;
};
using JsonObject = std::vector<std::pair<std::string, JsonValue>>;

// Reads by recursive descent over one cursor, i_, which moves forward and is never set back. A
// reader therefore serves for a single ReadObject call. Whitespace between tokens is not skipped,
// so {"a": 1} with a blank after the colon is refused. Nested objects and arrays are refused as
// bad values.
class JsonReader {
 public:
  explicit JsonReader(const std::string& text) : s_(text) {}

  // False with a reason when `s_` is not exactly one flat object.
  bool ReadObject(JsonObject* object, std::string* why) {
    // Fields are added as they are read, so after a failure the object holds those that came
    // before the bad one. Order and repeated names are kept, because the result is a vector and
    // not a map.
    object->clear();
    if (!Take('{')) return Fail(why, "no '{'");
    // An immediate closing brace is the empty object. Otherwise the loop demands a field name
    // after each comma, so {"a":1,} fails with "bad field name" at the brace.
    if (!Take('}')) {
      do {
        std::string name;
        if (!ReadString(&name)) return Fail(why, "bad field name");
        if (!Take(':')) return Fail(why, "no ':'");
        JsonValue value;
        if (!ReadValue(&value)) return Fail(why, "bad value for " + name);
        object->emplace_back(std::move(name), std::move(value));
      } while (Take(','));
      if (!Take('}')) return Fail(why, "no '}'");
    }
    // A complete object followed by one more byte, even a newline, is refused. This is what holds
    // a log line to exactly one object.
    if (i_ != s_.size()) return Fail(why, "text after the object");
    return true;
  }

 private:
  // Returns false so that callers can report and leave in one statement. The offset is where the
  // cursor stopped, which may lie just past the byte that caused the refusal, since ReadString and
  // Hex4 step over a byte before judging it.
  bool Fail(std::string* why, const std::string& reason) {
    *why = reason + " at byte " + std::to_string(i_);
    return false;
  }
  bool Take(char c) {
    // On a mismatch or at the end of the text the cursor stays where it is, so a caller can try
    // one character and then another.
    if (i_ < s_.size() && s_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }
  bool Hex4(unsigned* v) {
    // The length is checked once up front, so the loop can index four bytes without further
    // checks. The value is built digit by digit: "00e9" goes 0, 0, 0xe, 0xe9, which is 233.
    if (i_ + 4 > s_.size()) return false;
    *v = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = s_[i_++];
      *v <<= 4;
      if (c >= '0' && c <= '9')
        *v |= c - '0';
      else if (c >= 'a' && c <= 'f')
        *v |= c - 'a' + 10;
      else if (c >= 'A' && c <= 'F')
        *v |= c - 'A' + 10;
      else
        return false;
    }
    return true;
  }
  // Appends to `out` without clearing it first, so callers pass an empty string. Succeeds with the
  // cursor just past the closing quote; a text that ends before that quote falls out of the loop
  // and is refused.
  bool ReadString(std::string* out) {
    if (!Take('"')) return false;
    std::u16string escaped;  // \u escapes gathered until the next plain byte
    auto flush = [&] {
      *out += ToUtf8(escaped);
      escaped.clear();
    };
    while (i_ < s_.size()) {
      // Unsigned, because with a signed char the bytes of Hangul in UTF-8 would be negative and
      // fail the check for control bytes below.
      const auto c = static_cast<unsigned char>(s_[i_++]);
      if (c == '"') {
        flush();
        return true;
      }
      if (c < 0x20) return false;  // control bytes must be escaped
      if (c != '\\') {
        flush();
        *out += static_cast<char>(c);
        continue;
      }
      // A backslash as the last byte of the text has nothing to escape.
      if (i_ >= s_.size()) return false;
      const char e = s_[i_++];
      if (e == 'u') {
        unsigned v;
        if (!Hex4(&v)) return false;
        escaped += static_cast<char16_t>(v);
        // No flush here: the next escape may be the second half of a surrogate pair.
        continue;
      }
      flush();
      switch (e) {
        case '"':
          *out += '"';
          break;
        case '\\':
          *out += '\\';
          break;
        case '/':
          *out += '/';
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
        // An escape outside the set JSON defines, such as \x, is refused rather than passed
        // through.
        default:
          return false;
      }
    }
    return false;
  }
  bool ReadValue(JsonValue* value) {
    // The first byte decides the kind. A string is unescaped by ReadString; a literal is matched
    // by its spelling; what remains must be an integer.
    if (i_ < s_.size() && s_[i_] == '"') {
      value->kind = JsonValue::Kind::kString;
      return ReadString(&value->text);
    }
    for (const char* literal : {"true", "false", "null"}) {
      // This is a prefix match at the cursor. "trueish" is taken as true here and refused
      // afterwards by ReadObject, which finds neither a comma nor a closing brace. At the end of
      // the text the compared part is empty and matches nothing.
      if (s_.compare(i_, std::char_traits<char>::length(literal), literal) == 0) {
        value->kind = JsonValue::Kind::kLiteral;
        value->text = literal;
        i_ += value->text.size();
        return true;
      }
    }
    const size_t start = i_;
    Take('-');
    // Marks where the digits begin, after the optional sign, so that a lone "-" is seen as having
    // none. For "-200" start is at the sign and digits one further, and the stored text keeps the
    // sign. Fractions and exponents are not read: of "1.5" the 1 is taken and the object then
    // fails at the dot.
    const size_t digits = i_;
    while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
    if (i_ == digits) return false;
    // "0" and "-0" pass because one digit was read; "012" has three digits starting with 0 and is
    // refused.
    if (s_[digits] == '0' && i_ - digits > 1) return false;  // no leading zeros
    value->kind = JsonValue::Kind::kNumber;
    value->text = s_.substr(start, i_ - start);
    return true;
  }

  // A reference, not a copy: the text has to outlive the reader. ParseLine keeps to this by using
  // the reader within one expression.
  const std::string& s_;
  size_t i_ = 0;
};

// Also holds every line to the whole-run tests' reader, which refuses any
// line that is not UTF-8 and JSON throughout.
JsonObject ParseLine(const std::string& line) {
  // The checks are EXPECTs, so a bad line marks the test as failed and the function still returns
  // whatever fields were read. Tests that index into the result compare its size first to stay
  // within it.
  JsonObject object;
  std::string why;
  EXPECT_TRUE(JsonReader(line).ReadObject(&object, &why)) << why << "\nline: " << line;
  EXPECT_TRUE(testing_support::JsonLine::Parse(line, &why).has_value())
      << why << "\nline: " << line;
  return object;
}

// The newline ends a line rather than separating two: "a\nb\n" and "a\nb" both give "a" and "b",
// and an empty text gives no line. Empty lines in the middle are kept. Whether the last newline is
// present has to be checked apart from this.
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

// ---------------------------------------------------------------------------
// platform/text

struct TextPair {
  // Becomes the suffix of the generated test's name, so it has to be unique within the table and
  // made of letters and digits.
  const char* name;
  std::u16string wide;
  std::string utf8;
};

class PlatformTextRoundTrip : public testing::TestWithParam<TextPair> {};

TEST_P(PlatformTextRoundTrip, ConvertsBothWays) {
  const TextPair& c = GetParam();
  // Each direction is checked against the table and not against the other, so two conversions with
  // matching errors cannot cancel out.
  EXPECT_EQ(Hex(ToUtf8(c.wide)), Hex(c.utf8));
  EXPECT_EQ(Hex16(FromUtf8(c.utf8)), Hex16(c.wide));
}

// The bounds sit where the encoded length changes: U+07FF is the last of two bytes (DF BF), U+0800
// the first of three (E0 A0 80), U+10000 the first of four. The text with a NUL gives its length,
// 3, since a plain literal would end at the NUL. Some literals are split in two because a hex
// escape would otherwise swallow a following "b" as another digit.
INSTANTIATE_TEST_SUITE_P(
    Platform, PlatformTextRoundTrip,
    testing::Values(
        TextPair{"Empty", u"", ""},
        TextPair{"Ascii", u"\\NAND_FLASH\\App\\Main.exe", "\\NAND_FLASH\\App\\Main.exe"},
        TextPair{"Nul", std::u16string(u"a\0b", 3), std::string("a\0b", 3)},
        TextPair{"Hangul", u"업그레이드",
                 "\xEC\x97\x85\xEA\xB7\xB8\xEB\xA0\x88\xEC\x9D\xB4\xEB\x93\x9C"},
        TextPair{"TwoByteBounds", u"\u0080\u07FF", "\xC2\x80\xDF\xBF"},
        TextPair{"ThreeByteBounds", u"\u0800\uFFFF", "\xE0\xA0\x80\xEF\xBF\xBF"},
        TextPair{"AroundSurrogates", u"\uD7FF\uE000", "\xED\x9F\xBF\xEE\x80\x80"},
        TextPair{"SurrogatePair", u"a\U0001F600b",
                 "a\xF0\x9F\x98\x80"
                 "b"},
        TextPair{"Supplementary", u"\U00010000\U0010FFFF", "\xF0\x90\x80\x80\xF4\x8F\xBF\xBF"}),
    [](const testing::TestParamInfo<TextPair>& info) { return std::string(info.param.name); });

// One direction only: malformed bytes cannot come back from the replacement character, so these
// cases do not fit the round-trip table.
struct MalformedUtf8 {
  const char* name;
  std::string utf8;
  std::u16string wide;
};

class PlatformTextMalformedUtf8 : public testing::TestWithParam<MalformedUtf8> {};

TEST_P(PlatformTextMalformedUtf8, BecomesReplacementCharacter) {
  const MalformedUtf8& c = GetParam();
  EXPECT_EQ(Hex16(FromUtf8(c.utf8)), Hex16(c.wide));
}

// The number of replacement characters is part of the rule. A sequence cut short costs one,
// however many of its bytes were there: "x", EC, 97 gives "x" and a single U+FFFD. FF and FE can
// start nothing and cost one each. The byte that breaks a sequence is read afresh, so EC after F0
// 9F still begins the Hangul syllable that follows.
INSTANTIATE_TEST_SUITE_P(
    Platform, PlatformTextMalformedUtf8,
    testing::Values(MalformedUtf8{"LoneContinuation",
                                  "a\x80"
                                  "b",
                                  u"a\uFFFDb"},
                    MalformedUtf8{"InvalidLeadBytes", "\xFF\xFE", u"\uFFFD\uFFFD"},
                    MalformedUtf8{"LatinOneByte", "caf\xE9", u"caf\uFFFD"},
                    MalformedUtf8{"TruncatedAtEnd", "x\xEC\x97", u"x\uFFFD"},
                    MalformedUtf8{"TruncatedBeforeAscii", "\xEC\x97/", u"\uFFFD/"},
                    MalformedUtf8{"TruncatedBeforeValidCharacter", "\xF0\x9F\xEC\x97\x85",
                                  u"\uFFFD업"},
                    MalformedUtf8{"EncodedHighSurrogate", "\xED\xA0\x80", u"\uFFFD"},
                    MalformedUtf8{"EncodedLowSurrogate", "\xED\xBF\xBF!", u"\uFFFD!"},
                    MalformedUtf8{"AboveUnicodeRange", "\xF4\x90\x80\x80", u"\uFFFD"}),
    [](const testing::TestParamInfo<MalformedUtf8>& info) { return std::string(info.param.name); });

TEST(PlatformText, OverlongFormsNeverDecodeToTheirCharacter) {
  // Overlong forms of '/' and '.' must not let a name sneak a separator in.
  for (const std::string bad : {"\xC0\xAF", "\xE0\x80\xAF", "\xF0\x80\x80\xAF", "\xC0\xAE"}) {
    // A decoder that skipped the minimum-length check would turn C0 AF into 0x2F, the slash. The
    // angle brackets show that the characters on both sides survive. How many replacement
    // characters stand between them is left open, hence the lower bound of three.
    const std::u16string wide = FromUtf8("<" + bad + ">");
    EXPECT_EQ(wide.find(u'/'), std::u16string::npos) << Hex(bad);
    EXPECT_EQ(wide.find(u'.'), std::u16string::npos) << Hex(bad);
    EXPECT_NE(wide.find(u'\uFFFD'), std::u16string::npos) << Hex(bad);
    // An ASSERT, because front and back must not be called on an empty string.
    ASSERT_GE(wide.size(), 3u);
    EXPECT_EQ(wide.front(), u'<');
    EXPECT_EQ(wide.back(), u'>');
  }
}

TEST(PlatformText, UnpairedSurrogatesBecomeReplacementCharacter) {
  const struct {
    std::u16string wide;
    std::string utf8;
  } cases[] = {
      {u"a" + std::u16string(1, 0xD83D), "a\xEF\xBF\xBD"},  // high at the end
      {std::u16string(1, 0xD83D) + u"A",
       "\xEF\xBF\xBD"
       "A"},  // high then ASCII
      {std::u16string(1, 0xDE00) + u"A",
       "\xEF\xBF\xBD"
       "A"},                                                                     // lone low
      {std::u16string{0xDE00, 0xD83D}, "\xEF\xBF\xBD\xEF\xBF\xBD"},              // reversed pair
      {std::u16string{0xD83D, 0xD83D, 0xDE00}, "\xEF\xBF\xBD\xF0\x9F\x98\x80"},  // high, then pair
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Hex(ToUtf8(c.wide)), Hex(c.utf8)) << Hex16(c.wide);
  }
}

TEST(PlatformText, ArbitraryBytesGiveWellFormedText) {
  // Every byte value in every position: the result is well-formed UTF-16 and
  // survives a round trip unchanged.
  std::string bytes;
  // 37 is odd, so i * 37 modulo 256 runs through the byte values once each in a scrambled order,
  // as i and 255 - i do in rising and falling order. For i = 2 the three bytes are 02, FD and 4A.
  // The whole input is 768 bytes.
  for (int i = 0; i < 256; ++i) {
    bytes += static_cast<char>(i);
    bytes += static_cast<char>(255 - i);
    bytes += static_cast<char>((i * 37) & 0xFF);
  }
  const std::u16string wide = FromUtf8(bytes);
  for (size_t i = 0; i < wide.size(); ++i) {
    const char16_t c = wide[i];
    if (c >= 0xD800 && c <= 0xDBFF) {
      ASSERT_LT(i + 1, wide.size());
      ASSERT_TRUE(wide[i + 1] >= 0xDC00 && wide[i + 1] <= 0xDFFF) << i;
      // Steps over the low half just checked. Without it the next round would take that half for
      // an unpaired one and fail.
      ++i;
    } else {
      ASSERT_FALSE(c >= 0xDC00 && c <= 0xDFFF) << i;
    }
  }
  // The first conversion has already replaced what was malformed, so from here on the text must
  // pass through both conversions unchanged.
  EXPECT_EQ(FromUtf8(ToUtf8(wide)), wide);
}

// ---------------------------------------------------------------------------
// platform/codepage

struct AnsiCase {
  const char* name;
  std::u16string wide;
  std::string ansi;
};

class PlatformCodepageRoundTrip : public testing::TestWithParam<AnsiCase> {};

TEST_P(PlatformCodepageRoundTrip, ConvertsBothWays) {
  const AnsiCase& c = GetParam();
  EXPECT_EQ(Hex(ToAnsi(c.wide)), Hex(c.ansi));
  EXPECT_EQ(Hex16(FromAnsi(c.ansi)), Hex16(c.wide));
}

// The code page mixes one and two bytes per character. In the extended syllable, 8C 63, the second
// byte equals the ASCII letter "c", so the bytes have to be read in pairs from the front; looking
// at a byte alone does not tell what it is.
INSTANTIATE_TEST_SUITE_P(
    Platform, PlatformCodepageRoundTrip,
    testing::Values(
        AnsiCase{"Empty", u"", ""}, AnsiCase{"Ascii", u"NK.bin", "NK.bin"},
        AnsiCase{"Backslashes", u"\\NAND_FLASH\\App", "\\NAND_FLASH\\App"},
        AnsiCase{"OneHangulSyllable", u"업", "\xBE\xF7"},
        AnsiCase{"HangulWord", u"업그레이드", "\xBE\xF7\xB1\xD7\xB7\xB9\xC0\xCC\xB5\xE5"},
        AnsiCase{"ExtendedHangul", u"똠", "\x8C\x63"},
        AnsiCase{"MixedPath", u"\\SD_CARD\\한글.txt", "\\SD_CARD\\\xC7\xD1\xB1\xDB.txt"},
        AnsiCase{"GreekAndKana", u"Ωあ", "\xA5\xD8\xAA\xA2"}),
    [](const testing::TestParamInfo<AnsiCase>& info) { return std::string(info.param.name); });

class PlatformCodepageUnmappable : public testing::TestWithParam<AnsiCase> {};

// The way back is not tested because "?" returns as a plain question mark and the original
// character is lost.
TEST_P(PlatformCodepageUnmappable, BecomesQuestionMark) {
  const AnsiCase& c = GetParam();
  EXPECT_EQ(Hex(ToAnsi(c.wide)), Hex(c.ansi));
}

INSTANTIATE_TEST_SUITE_P(
    Platform, PlatformCodepageUnmappable,
    testing::Values(AnsiCase{"LatinAccent", u"caf\u00E9", "caf?"},
                    AnsiCase{"Arabic", u"a\u0627b", "a?b"},
                    AnsiCase{"SeveralInARow", u"\u0627\u0628업", "??\xBE\xF7"},
                    AnsiCase{"SurrogatePairIsOneCharacter", u"a\U0001F600b", "a?b"},
                    AnsiCase{"TwoPairs", u"\U0001F600\U0001F601", "??"},
                    AnsiCase{"LoneHighSurrogateInside", u"a" + std::u16string(1, 0xD83D) + u"b",
                             "a?b"},
                    AnsiCase{"LoneHighSurrogateAtEnd", u"a" + std::u16string(1, 0xD83D), "a?"},
                    AnsiCase{"LoneLowSurrogate", u"a" + std::u16string(1, 0xDE00) + u"b", "a?b"}),
    [](const testing::TestParamInfo<AnsiCase>& info) { return std::string(info.param.name); });

TEST(PlatformCodepage, LongTextConvertsCompletely) {
  // Longer than any internal buffer, with unmappable characters scattered in.
  // `back` is `wide` as it returns from the code page: each unmappable
  // character a question mark.
  std::u16string wide;
  std::string ansi;
  std::u16string back;
  // The 700 rounds give 8 emoji, 232 letters and 460 syllables: 708 UTF-16 units and 1160 bytes.
  // Mixing widths puts the two-byte characters at both odd and even offsets, so a conversion done
  // in chunks would meet one split across a boundary.
  for (int i = 0; i < 700; ++i) {
    if (i % 97 == 13) {
      wide += u"\U0001F600";
      ansi += '?';
      back += u'?';
    } else if (i % 3 == 0) {
      wide += u"a";
      ansi += 'a';
      back += u'a';
    } else {
      wide += u"업";
      ansi += "\xBE\xF7";
      back += u"업";
    }
  }
  // Starts from `wide`, while the check after it starts from `ansi` and expects `back`, since the
  // emoji have become question marks and cannot return.
  EXPECT_EQ(ToAnsi(wide), ansi);
  EXPECT_EQ(FromAnsi(ansi), back);
}

TEST(PlatformCodepage, InvalidAnsiBytesBecomeReplacementCharacter) {
  // FF does not begin a character in this code page. BE does, being the first byte of the syllable
  // tested above, but here its second byte is missing. Each costs one replacement character.
  const struct {
    std::string ansi;
    std::u16string wide;
  } cases[] = {
      {"a\xFF"
       "b",
       u"a\uFFFDb"},
      {"a\xBE", u"a\uFFFD"},  // a lead byte cut off at the end
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Hex16(FromAnsi(c.ansi)), Hex16(c.wide)) << Hex(c.ansi);
  }
}

TEST(PlatformCodepage, ConvertsOnSeveralThreadsAtOnce) {
  const std::u16string wide = u"\\NAND_FLASH\\업그레이드\\" + std::u16string(200, u'한');
  // The expected bytes are made and checked on one thread first, so a mismatch counted below comes
  // from the concurrent use.
  const std::string ansi = ToAnsi(wide);
  ASSERT_EQ(FromAnsi(ansi), wide);
  // One slot per thread, so the threads share no counter and need no lock. The comparison with
  // zeros happens after the joins, on the test's own thread.
  std::vector<int> bad(4, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // `t` is captured by value because the loop variable moves on while the thread runs. The rest
    // is captured by reference and stays alive until the joins below.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        if (ToAnsi(wide) != ansi || FromAnsi(ansi) != wide) ++bad[t];
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(bad, std::vector<int>(4, 0));
}

// ---------------------------------------------------------------------------
// platform/unit_root

class PlatformUnitRoot : public testing::Test {
 protected:
  // The tree has mixed-case names to be found under other spellings, two folders that differ in
  // case alone, names outside ASCII and a link to nothing. "Foo" and "FOO" side by side need a
  // host file system that tells case apart.
  void SetUp() override {
    MakeDir(dir_.Path("SD_CARD/Upgrade"));
    WriteFile(dir_.Path("SD_CARD/Upgrade/NK.bin"), "nk");
    MakeDir(dir_.Path("NAND_FLASH/App"));
    WriteFile(dir_.Path("NAND_FLASH/App/Main.exe"), "");
    MakeDir(dir_.Path("dev"));
    WriteFile(dir_.Path("dev/GDS1"), "");
    MakeDir(dir_.Path("Both/Foo"));
    MakeDir(dir_.Path("Both/FOO"));
    MakeDir(dir_.Path("업그레이드"));
    WriteFile(dir_.Path("업그레이드/파일.txt"), "");
    MakeDir(dir_.Path("Été"));
    MakeLink("nowhere", dir_.Path("Dangling"));
  }

  TempFolder dir_{"platform"};
};

TEST_F(PlatformUnitRoot, MapsUnitPathsIntoTheRoot) {
  const UnitRoot root(dir_.path());
  const struct {
    std::u16string unit;
    std::string host;  // below the root
  } cases[] = {
      {u"\\SD_CARD\\Upgrade\\NK.bin", "/SD_CARD/Upgrade/NK.bin"},
      // Case-insensitive fallback, component by component.
      {u"\\sd_card\\UPGRADE\\nk.BIN", "/SD_CARD/Upgrade/NK.bin"},
      {u"\\nand_flash\\app\\main.exe", "/NAND_FLASH/App/Main.exe"},
      {u"\\dangling", "/Dangling"},
      // The exact name wins over another entry that differs in case only.
      {u"\\Both\\Foo", "/Both/Foo"},
      {u"\\Both\\FOO", "/Both/FOO"},
      // Missing components are kept as written, and so is all after them.
      {u"\\SD_CARD\\New", "/SD_CARD/New"},
      {u"\\sd_card\\New\\upgrade\\X", "/SD_CARD/New/upgrade/X"},
      {u"\\Missing\\sd_card", "/Missing/sd_card"},
      // Only ASCII letters fold: Hangul is matched as is, accented letters don't fold.
      {u"\\업그레이드\\파일.txt", "/업그레이드/파일.txt"},
      {u"\\ÉTÉ", "/ÉTÉ"},
      {u"\\été", "/été"},
      // Empty, "." and ".." components are dropped.
      {u"", ""},
      {u"\\", ""},
      {u"\\\\SD_CARD\\\\Upgrade\\", "/SD_CARD/Upgrade"},
      {u"SD_CARD\\Upgrade", "/SD_CARD/Upgrade"},
      {u"\\.\\SD_CARD\\.\\Upgrade\\.", "/SD_CARD/Upgrade"},
      {u"\\..", ""},
      {u"\\..\\..\\etc\\passwd", "/etc/passwd"},
      {u"\\SD_CARD\\..\\..\\..\\Windows", "/SD_CARD/Windows"},
      {u"\\...\\x", "/.../x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(root.HostPath(c.unit), dir_.path() + c.host) << ToUtf8(c.unit);
  }
}

// Neither entry matches exactly, and both match when case is ignored. The test accepts either, so
// callers must not rely on which one they get.
TEST_F(PlatformUnitRoot, FallbackPicksAnEntryDifferingOnlyInCase) {
  const UnitRoot root(dir_.path());
  const std::string host = root.HostPath(u"\\both\\foo");
  EXPECT_TRUE(host == dir_.Path("Both/Foo") || host == dir_.Path("Both/FOO")) << host;
}

TEST_F(PlatformUnitRoot, FallbackOnlyWhenTheExactNameIsMissing) {
  // A file named exactly as asked is used even though a folder with another
  // case sits next to it.
  WriteFile(dir_.Path("SD_CARD/upgrade"), "plain file");
  const UnitRoot root(dir_.path());
  EXPECT_EQ(root.HostPath(u"\\SD_CARD\\upgrade"), dir_.Path("SD_CARD/upgrade"));
  // The other direction of the same rule: with a plain file "upgrade" now present, the exact
  // folder name still leads to the folder and on to the file in it.
  EXPECT_EQ(root.HostPath(u"\\SD_CARD\\Upgrade\\NK.bin"), dir_.Path("SD_CARD/Upgrade/NK.bin"));
}

// A device name loses its trailing colon and any folder parts, then is matched under dev without
// regard to case. GDS1 exists in the fixture and is found from "gds1:"; COM3 does not exist and is
// kept as written, so a missing device shows up when it is used and not here.
TEST_F(PlatformUnitRoot, DeviceNamesMapUnderDev) {
  const UnitRoot root(dir_.path());
  const struct {
    std::u16string device;
    std::string host;
  } cases[] = {
      {u"GDS1:", "/dev/GDS1"}, {u"gds1:", "/dev/GDS1"},         {u"GDS1", "/dev/GDS1"},
      {u"COM3:", "/dev/COM3"}, {u"..\\..\\COM3:", "/dev/COM3"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(root.DevicePath(c.device), dir_.path() + c.host) << ToUtf8(c.device);
  }
}

// The tests compare paths as strings, and a slash left at the end of the root would double the one
// that begins each component.
TEST_F(PlatformUnitRoot, TrailingSlashesOfTheRootAreDropped) {
  const UnitRoot root(dir_.path() + "//");
  EXPECT_EQ(root.dir(), dir_.path());
  EXPECT_EQ(root.HostPath(u"\\sd_card"), dir_.Path("SD_CARD"));
  EXPECT_EQ(root.DevicePath(u"GDS1:"), dir_.Path("dev/GDS1"));
}

// Here the root is itself a slash. It must not be stripped to nothing, as other trailing slashes
// are, nor doubled in front of a component: the device path is "/dev/COM3".
TEST(PlatformUnitRootHost, SystemRootGivesPlainAbsolutePaths) {
  const UnitRoot root("/");
  EXPECT_EQ(root.dir(), "/");
  EXPECT_EQ(root.HostPath(u""), "/");
  EXPECT_EQ(root.HostPath(u"\\.."), "/");
  EXPECT_EQ(root.HostPath(u"\\TMP"), "/tmp");  // /TMP is missing, /tmp is not
  EXPECT_EQ(root.DevicePath(u"COM3:"), "/dev/COM3");
}

// "/" separates components too, so "../" hidden inside a component cannot
// lead out of the unit root.
TEST_F(PlatformUnitRoot, SlashInsideAComponentNeverLeavesTheRoot) {
  const UnitRoot root(dir_.path());
  for (const std::u16string unit :
       {u"\\../outside", u"\\SD_CARD/../../outside", u"\\SD_CARD\\Upgrade/../../../outside"}) {
    const std::string host = root.HostPath(unit);
    // rfind with position 0 is a test for a prefix. The slash is part of the prefix, so a sibling
    // folder whose name merely starts like the root's does not pass.
    EXPECT_EQ(host.rfind(dir_.path() + "/", 0), 0u) << host;
    // Works out the ".." parts by text alone, without touching the disk. If the path relative to
    // the root then begins with "..", it has left the root; the root itself gives "." and passes.
    const fs::path normal = fs::path(host).lexically_normal();
    const fs::path rel = normal.lexically_relative(dir_.path());
    EXPECT_FALSE(rel.empty() || *rel.begin() == "..")
        << ToUtf8(unit) << " -> " << host << " (" << normal.string() << ")";
  }
}

TEST(PlatformUnitRootNames, SameUnitNameFoldsAsciiOnly) {
  // "[" is 0x5B and "{" is 0x7B, "@" is 0x40 and "`" is 0x60. Folding by setting the bit 0x20
  // without checking for a letter would make these pairs equal. Accented letters differ in case
  // here and stay different, since they lie outside ASCII.
  const struct {
    std::string a, b;
    bool same;
  } cases[] = {
      {"Main.exe", "MAIN.EXE", true},
      {"nk.bin", "NK.bin", true},
      {"", "", true},
      {"a", "ab", false},
      {"a_b", "A_B", true},
      {"[a]", "{A}", false},  // '[' and '{' differ by 0x20
      {"@", "`", false},
      {"été", "ÉTÉ", false},
      {"업그레이드", "업그레이드", true},
      {"업", "엽", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SameUnitName(c.a, c.b), c.same) << c.a << " vs " << c.b;
    // Asked in both orders, because the comparison has to be symmetric; lengths differ in the "a"
    // and "ab" case.
    EXPECT_EQ(SameUnitName(c.b, c.a), c.same) << c.b << " vs " << c.a;
  }
}

// ---------------------------------------------------------------------------
// platform/file_system

class PlatformFileSystem : public testing::Test {
 protected:
  // Both links with a target point at entries whose content the tests read again later, so a call
  // that followed a link by mistake would be noticed. "gone" is never created by the setup.
  void SetUp() override {
    MakeDir(dir_.Path("Folder/Inner"));
    WriteFile(dir_.Path("Folder/Inner/data.bin"), "payload");
    WriteFile(dir_.Path("File.txt"), "text");
    MakeLink(dir_.Path("File.txt"), dir_.Path("LinkToFile"));
    MakeLink(dir_.Path("Folder"), dir_.Path("LinkToFolder"));
    MakeLink(dir_.Path("gone"), dir_.Path("Dangling"));
  }

  // The order of these three members matters: they are built in the order declared, root_ from the
  // path of dir_ and fs_ from root_. googletest makes a new fixture for each test, so changes to
  // the tree do not carry over.
  TempFolder dir_{"platform"};
  UnitRoot root_{dir_.path()};
  PosixFileSystem fs_{root_};
};

TEST_F(PlatformFileSystem, ExistsForEveryKindOfEntry) {
  // A link exists by itself, target or not. A path that goes on below a plain file is simply
  // absent, and the root of the unit, written as a lone backslash, exists.
  const struct {
    std::u16string path;
    bool exists;
  } cases[] = {
      {u"\\File.txt", true},         {u"\\file.TXT", true},
      {u"\\Folder", true},           {u"\\folder\\inner\\DATA.BIN", true},
      {u"\\LinkToFile", true},       {u"\\LinkToFolder", true},
      {u"\\Dangling", true},         {u"\\dangling", true},
      {u"\\Missing", false},         {u"\\Missing\\File.txt", false},
      {u"\\File.txt\\below", false}, {u"\\", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fs_.Exists(c.path), c.exists) << ToUtf8(c.path);
  }
}

TEST_F(PlatformFileSystem, DeleteFileRemovesAFile) {
  EXPECT_EQ(fs_.DeleteFile(u"\\file.txt"), Error::kOk);
  EXPECT_FALSE(LExists(dir_.Path("File.txt")));
  EXPECT_FALSE(fs_.Exists(u"\\File.txt"));
  EXPECT_EQ(fs_.DeleteFile(u"\\File.txt"), Error::kNotFound);
}

// Removing folders is left to RemoveDirectory. Both a folder holding a folder and one holding a
// file are tried, and the content is read again to show that the refusal removed nothing.
TEST_F(PlatformFileSystem, DeleteFileRefusesAFolder) {
  EXPECT_EQ(fs_.DeleteFile(u"\\Folder"), Error::kIsDirectory);
  EXPECT_EQ(fs_.DeleteFile(u"\\Folder\\Inner"), Error::kIsDirectory);
  EXPECT_TRUE(IsDir(dir_.Path("Folder/Inner")));
  EXPECT_EQ(ReadFile(dir_.Path("Folder/Inner/data.bin")), "payload");
}

TEST_F(PlatformFileSystem, DeleteFileRemovesLinksNeverTheirTargets) {
  EXPECT_EQ(fs_.DeleteFile(u"\\LinkToFile"), Error::kOk);
  EXPECT_EQ(fs_.DeleteFile(u"\\LinkToFolder"), Error::kOk);
  EXPECT_EQ(fs_.DeleteFile(u"\\Dangling"), Error::kOk);
  EXPECT_FALSE(LExists(dir_.Path("LinkToFile")));
  EXPECT_FALSE(LExists(dir_.Path("LinkToFolder")));
  EXPECT_FALSE(LExists(dir_.Path("Dangling")));
  EXPECT_EQ(ReadFile(dir_.Path("File.txt")), "text");
  EXPECT_EQ(ReadFile(dir_.Path("Folder/Inner/data.bin")), "payload");
}

TEST_F(PlatformFileSystem, DeleteFileOfMissingPaths) {
  EXPECT_EQ(fs_.DeleteFile(u"\\Missing"), Error::kNotFound);
  EXPECT_EQ(fs_.DeleteFile(u"\\Missing\\x"), Error::kNotFound);
  // A plain file in the middle of a path is told apart from a missing component: the first gives
  // kNotDirectory, the second kNotFound, in line with ENOTDIR and ENOENT in the errno table at the
  // end.
  EXPECT_EQ(fs_.DeleteFile(u"\\File.txt\\x"), Error::kNotDirectory);
}

TEST_F(PlatformFileSystem, CreateDirectory) {
  EXPECT_EQ(fs_.CreateDirectory(u"\\New"), Error::kOk);
  EXPECT_TRUE(IsDir(dir_.Path("New")));
  // The parent is found without regard to case, while the new name is kept as written: \folder\NEW
  // creates Folder/NEW.
  EXPECT_EQ(fs_.CreateDirectory(u"\\folder\\NEW"), Error::kOk);
  EXPECT_TRUE(IsDir(dir_.Path("Folder/NEW")));
  EXPECT_EQ(fs_.CreateDirectory(u"\\업그레이드"), Error::kOk);
  EXPECT_TRUE(IsDir(dir_.Path("업그레이드")));
}

TEST_F(PlatformFileSystem, CreateDirectoryFailures) {
  // The host would accept "FOLDER" next to "Folder", but to the unit these are one name, so it
  // counts as existing. A link to nothing also occupies its name: creating the folder must not go
  // through it and make "gone", which the last check after the loop confirms.
  const struct {
    std::u16string path;
    Error error;
  } cases[] = {
      {u"\\Folder", Error::kExists},
      {u"\\FOLDER", Error::kExists},  // the same folder on the unit
      {u"\\File.txt", Error::kExists},
      {u"\\Dangling", Error::kExists},
      {u"\\Missing\\New", Error::kNotFound},
      {u"\\File.txt\\New", Error::kNotDirectory},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fs_.CreateDirectory(c.path), c.error) << ToUtf8(c.path);
  }
  EXPECT_FALSE(LExists(dir_.Path("FOLDER")));
  EXPECT_FALSE(LExists(dir_.Path("Missing")));
  EXPECT_FALSE(LExists(dir_.Path("gone")));
}

TEST_F(PlatformFileSystem, RemoveDirectory) {
  MakeDir(dir_.Path("Empty"));
  EXPECT_EQ(fs_.RemoveDirectory(u"\\EMPTY"), Error::kOk);
  EXPECT_FALSE(LExists(dir_.Path("Empty")));
  EXPECT_EQ(fs_.RemoveDirectory(u"\\Empty"), Error::kNotFound);
}

TEST_F(PlatformFileSystem, RemoveDirectoryFailures) {
  // The link to a folder is refused as no folder, so neither the link nor what it leads to is
  // removed. The three checks after the loop confirm that the content and the link are still
  // there.
  const struct {
    std::u16string path;
    Error error;
  } cases[] = {
      {u"\\Folder", Error::kNotEmpty},           {u"\\Folder\\Inner", Error::kNotEmpty},
      {u"\\Missing", Error::kNotFound},          {u"\\File.txt", Error::kNotDirectory},
      {u"\\LinkToFolder", Error::kNotDirectory},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fs_.RemoveDirectory(c.path), c.error) << ToUtf8(c.path);
  }
  EXPECT_EQ(ReadFile(dir_.Path("Folder/Inner/data.bin")), "payload");
  EXPECT_EQ(ReadFile(dir_.Path("File.txt")), "text");
  EXPECT_TRUE(IsLink(dir_.Path("LinkToFolder")));
}

// A folder of the unit's own may be a link the unit maker set up: listed
// through it on request, while nothing inside it is followed.
TEST_F(PlatformFileSystem, ListThroughLinkFollowsTheLinkAtThePathAlone) {
  // Added after the setup so that the listed folder holds a link of its own, which has to be
  // reported as a link and not as the file it leads to.
  MakeLink(dir_.Path("File.txt"), dir_.Path("Folder/InnerLink"));
  const struct {
    std::u16string path;
    Error error;
  } cases[] = {
      {u"\\Folder", Error::kOk},
      {u"\\LinkToFolder", Error::kOk},
      {u"\\linktofolder", Error::kOk},
      {u"\\Dangling", Error::kNotFound},
      {u"\\LinkToFile", Error::kNotDirectory},
      {u"\\File.txt", Error::kNotDirectory},
      {u"\\Missing", Error::kNotFound},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(ToUtf8(c.path));
    std::vector<DirEntry> entries;
    EXPECT_EQ(fs_.ListThroughLink(c.path, &entries), c.error);
    if (c.error != Error::kOk) {
      // A failed listing leaves nothing behind in the vector, so a caller cannot mistake a partial
      // result for an empty or a complete folder.
      EXPECT_TRUE(entries.empty());
      continue;
    }
    // A map, since a folder's entries come in no fixed order.
    std::map<std::string, EntryType> listed;
    for (const DirEntry& entry : entries) listed[ToUtf8(entry.name)] = entry.type;
    EXPECT_EQ(listed, (std::map<std::string, EntryType>{{"Inner", EntryType::kDirectory},
                                                        {"InnerLink", EntryType::kLink}}));
  }
  std::vector<DirEntry> entries;
  // The plain List refuses the same link that ListThroughLink accepts; following it has to be
  // asked for by the choice of call.
  EXPECT_EQ(fs_.List(u"\\LinkToFolder", &entries), Error::kNotDirectory);
}

// A replacement overwrites what an interrupted one left, whatever its
// permissions, takes the source's permissions, and leaves nothing beside.
TEST_F(PlatformFileSystem, ReplaceFileOverwritesALeftoverTemporaryFile) {
  WriteFile(dir_.Path("Folder/cal.dat"), "old calibration");
  WriteFile(dir_.Path("Folder/cal.dat.tmp"), "half a calib");
  // Mode 0444 keeps an ordinary user from opening the leftover for writing, so the replacement
  // cannot just open it and write over it.
  ASSERT_EQ(chmod(dir_.Path("Folder/cal.dat.tmp").c_str(), 0444), 0);
  ASSERT_EQ(chmod(dir_.Path("File.txt").c_str(), 0640), 0);
  // Ties the name used for the leftover above to the one ReplaceFile works with. If the two
  // drifted apart, the leftover would no longer be in the way and the test would prove little.
  EXPECT_EQ(PosixFileSystem::TemporaryName(u"cal.dat"), u"cal.dat.tmp");

  // Both paths are given in another case. The target must be the existing cal.dat, so no second
  // file CAL.DAT may appear beside it.
  ASSERT_EQ(fs_.ReplaceFile(u"\\file.txt", u"\\FOLDER\\CAL.DAT"), Error::kOk);
  EXPECT_EQ(ReadFile(dir_.Path("Folder/cal.dat")), "text");
  EXPECT_FALSE(fs::exists(dir_.Path("Folder/cal.dat.tmp")));
  EXPECT_FALSE(fs::exists(dir_.Path("Folder/CAL.DAT")));
  struct stat st;
  ASSERT_EQ(stat(dir_.Path("Folder/cal.dat").c_str(), &st), 0);
  // 0640 was set on File.txt above. The replaced file had 0644 and the leftover 0444, so the
  // result shows whose permissions were taken.
  EXPECT_EQ(st.st_mode & 0777, 0640u);

  // A source that cannot be read leaves the target as it was.
  EXPECT_EQ(fs_.ReplaceFile(u"\\LinkToFile", u"\\Folder\\cal.dat"), Error::kAccessDenied);
  // A missing source gives its own error. After both failures the target still holds "text" from
  // the replacement that worked, and the listing below shows no temporary file.
  EXPECT_EQ(fs_.ReplaceFile(u"\\Missing", u"\\Folder\\cal.dat"), Error::kNotFound);
  EXPECT_EQ(ReadFile(dir_.Path("Folder/cal.dat")), "text");
  EXPECT_TRUE(IsLink(dir_.Path("LinkToFile")));
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir_.Path("Folder"))) {
    names.push_back(entry.path().filename());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Inner", "cal.dat"}));
}

// Sync accepts folders as well as files. Reading from the medium gives the same content as a plain
// read, and a link is refused in this mode too.
TEST_F(PlatformFileSystem, SyncAndReadFromTheMedium) {
  EXPECT_EQ(fs_.Sync(u"\\Folder"), Error::kOk);
  EXPECT_EQ(fs_.Sync(u"\\File.txt"), Error::kOk);
  EXPECT_EQ(fs_.Sync(u"\\Missing"), Error::kNotFound);
  std::unique_ptr<platform::File> file;
  ASSERT_EQ(fs_.Open(u"\\folder\\inner\\data.bin", platform::OpenMode::kReadFromMedium, &file),
            Error::kOk);
  char bytes[16];
  size_t got = 0;
  ASSERT_EQ(file->Read(bytes, sizeof bytes, &got), Error::kOk);
  EXPECT_EQ(std::string(bytes, got), "payload");
  EXPECT_EQ(fs_.Open(u"\\LinkToFile", platform::OpenMode::kReadFromMedium, &file),
            Error::kAccessDenied);
}

// Every way of reading leaves the access time as it was; an access time
// older than the change is one the kernel would otherwise update.
TEST_F(PlatformFileSystem, ReadsLeaveTheAccessTimeAlone) {
  const std::string host = dir_.Path("Folder/Inner/data.bin");
  // The first entry sets the access time; UTIME_OMIT in the second leaves the modification time at
  // the moment the file was written. That keeps the access time older than the change, the case in
  // which Linux with its usual mount options would update it on a read.
  const timespec times[2] = {{1000000000, 0}, {0, UTIME_OMIT}};  // 2001
  ASSERT_EQ(utimensat(AT_FDCWD, host.c_str(), times, 0), 0);
  // Takes the file over by value, so it is closed when the call returns and before the next way of
  // reading is tried.
  auto read_whole = [](std::unique_ptr<platform::File> file) {
    char bytes[16];
    size_t got = 0;
    EXPECT_EQ(file->Read(bytes, sizeof bytes, &got), Error::kOk);
    EXPECT_EQ(std::string(bytes, got), "payload");
  };
  for (const platform::OpenMode mode :
       {platform::OpenMode::kRead, platform::OpenMode::kReadFromMedium}) {
    std::unique_ptr<platform::File> file;
    ASSERT_EQ(fs_.Open(u"\\Folder\\Inner\\data.bin", mode, &file), Error::kOk);
    read_whole(std::move(file));
  }
  std::unique_ptr<platform::Folder> inner, outer;
  ASSERT_EQ(fs_.OpenFolder(u"\\Folder\\Inner", &inner), Error::kOk);
  ASSERT_EQ(fs_.OpenFolder(u"\\Folder", &outer), Error::kOk);
  std::unique_ptr<platform::File> file;
  ASSERT_EQ(inner->Open(u"data.bin", platform::OpenMode::kRead, &file), Error::kOk);
  read_whole(std::move(file));
  EXPECT_EQ(inner->CopyFileTo(u"data.bin", *outer, u"copy.bin"), Error::kOk);
  EXPECT_EQ(fs_.CopyFile(u"\\Folder\\Inner\\data.bin", u"\\Folder\\other.bin", false, false),
            Error::kOk);
  // Reads the copy and not the source: the helper is an ordinary read and would itself move the
  // access time that is checked next.
  EXPECT_EQ(ReadFile(dir_.Path("Folder/other.bin")), "payload");
  struct stat st;
  ASSERT_EQ(stat(host.c_str(), &st), 0);
  EXPECT_EQ(st.st_atim.tv_sec, 1000000000);
}

// Where a file should be, a FIFO, a socket, a link or a folder is refused at
// once by every call that reads a file: an open of a FIFO that nobody writes
// to would otherwise wait forever.
class PlatformOddEntries : public PlatformFileSystem {
 protected:
  // The base setup runs first because the link here points at its File.txt. The entries have the
  // names listed in kKinds, which the tests use to find them.
  void SetUp() override {
    PlatformFileSystem::SetUp();
    MakeDir(dir_.Path("Odd/folder"));
    ASSERT_EQ(mkfifo(dir_.Path("Odd/fifo").c_str(), 0644), 0);
    MakeSocket(dir_.Path("Odd/socket"));
    MakeLink(dir_.Path("gone"), dir_.Path("Odd/dangling"));
    MakeLink(dir_.Path("File.txt"), dir_.Path("Odd/link"));
  }
  // Runs even when the setup stopped early; socket_ is then still -1 and there is nothing to
  // close.
  void TearDown() override {
    if (socket_ >= 0) close(socket_);
  }

  // Binding a Unix socket to a path is what creates the entry on the file system. The descriptor
  // is kept in socket_ for TearDown to close.
  void MakeSocket(const std::string& path) {
    socket_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(socket_, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Strictly less, so that a terminating zero remains after the path. copy does not write one;
    // it comes from the zero-initialised address.
    ASSERT_LT(path.size(), sizeof address.sun_path);
    path.copy(address.sun_path, path.size());
    ASSERT_EQ(bind(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  }

  // The errors expected for one kind of entry. They differ for a folder alone: opening it to read
  // gives kIsDirectory, while naming it as the source of a copy gives kAccessDenied.
  struct Kind {
    const char* name;
    Error open;  // to read
    Error copy;  // as the source of a copy or a replacement
  };
  static constexpr Kind kKinds[] = {
      {"fifo", Error::kNotFile, Error::kNotFile},
      {"socket", Error::kNotFile, Error::kNotFile},
      {"dangling", Error::kAccessDenied, Error::kAccessDenied},
      {"link", Error::kAccessDenied, Error::kAccessDenied},
      {"folder", Error::kIsDirectory, Error::kAccessDenied},
  };

  int socket_ = -1;
};

TEST_F(PlatformOddEntries, OnlyAPlainFileIsReadOrCopied) {
  std::unique_ptr<platform::Folder> odd, target;
  ASSERT_EQ(fs_.OpenFolder(u"\\Odd", &odd), Error::kOk);
  ASSERT_EQ(fs_.OpenFolder(u"\\Folder", &target), Error::kOk);
  // Seven calls per kind: two modes by path, the same two through an open folder, a copy each way
  // and a replacement. A call that waited on the FIFO would hang the test rather than fail it.
  for (const Kind& c : kKinds) {
    SCOPED_TRACE(c.name);
    const std::u16string name = FromUtf8(c.name);
    const std::u16string path = u"\\Odd\\" + name;
    std::unique_ptr<platform::File> file;
    EXPECT_EQ(fs_.Open(path, OpenMode::kRead, &file), c.open);
    EXPECT_EQ(fs_.Open(path, OpenMode::kReadFromMedium, &file), c.open);
    EXPECT_EQ(odd->Open(name, OpenMode::kRead, &file), c.open);
    EXPECT_EQ(odd->Open(name, OpenMode::kReadFromMedium, &file), c.open);
    EXPECT_EQ(fs_.CopyFile(path, u"\\Folder\\copy", false, false), c.copy);
    EXPECT_EQ(odd->CopyFileTo(name, *target, u"copy"), c.copy);
    EXPECT_EQ(fs_.ReplaceFile(path, u"\\File.txt"), c.copy);
  }
  // Neither the copy's target nor the replacement's temporary file may be left over, and the file
  // to be replaced keeps its content.
  EXPECT_FALSE(LExists(dir_.Path("Folder/copy")));
  EXPECT_FALSE(LExists(dir_.Path("File.txt.tmp")));
  EXPECT_EQ(ReadFile(dir_.Path("File.txt")), "text");
}

// The application volume's capacity file is read only when it is a plain
// file; anything else there is a capacity file that cannot be used.
TEST_F(PlatformOddEntries, CapacityFileMustBeAPlainFile) {
  MakeDir(dir_.Path("NAND_FLASH"));
  MakeDir(dir_.Path("dev"));
  // Made once, before there is a capacity file, and asked again after each change in dev. The
  // answers have to follow the file's present state.
  PosixAppVolume volume(root_);
  std::string error;
  EXPECT_TRUE(volume.CheckCapacityFile(&error)) << error;  // none: the host's space counts
  WriteFile(dir_.Path("capacity"), "1048576\n");
  // Its target is a well-formed capacity file, so the refusal is shown to come from the link and
  // not from what stands behind it.
  MakeLink(dir_.Path("capacity"), dir_.Path("Odd/capacity-link"));
  std::vector<std::string> kinds = {"capacity-link"};
  for (const Kind& c : kKinds) kinds.push_back(c.name);
  for (const std::string& kind : kinds) {
    SCOPED_TRACE(kind);
    // Moving the entry itself into place lets the kinds built by the fixture be used as they are;
    // a rename moves a link and not its target. The rename at the end of the round frees the name
    // for the next kind.
    fs::rename(dir_.Path("Odd/" + kind), dir_.Path("dev/DSK1"));
    EXPECT_FALSE(volume.CheckCapacityFile(&error));
    EXPECT_NE(error.find("dev/DSK1"), std::string::npos) << error;
    uint64_t bytes = 0;
    // With an unusable capacity file both sizes are refused. The volume must not fall back to the
    // host's own space, as it does when there is no such file.
    EXPECT_FALSE(volume.FreeBytes(&bytes));
    EXPECT_FALSE(volume.CapacityBytes(&bytes));
    fs::rename(dir_.Path("dev/DSK1"), dir_.Path("Odd/" + kind));
  }
  fs::copy_file(dir_.Path("capacity"), dir_.Path("dev/DSK1"));
  uint64_t bytes = 0;
  EXPECT_TRUE(volume.CheckCapacityFile(&error)) << error;
  // The trailing newline of the content is accepted: "1048576\n" reads as 1048576.
  EXPECT_TRUE(volume.CapacityBytes(&bytes));
  EXPECT_EQ(bytes, 1048576u);
}

// Below the card's folder no link is followed, wherever it stands in a path;
// the unit's own folders, and the card's folder itself, may be links the
// unit maker set up.
TEST(PlatformCard, NothingOnTheCardIsFollowed) {
  // Two links stand where links are allowed, SD_CARD and NAND_FLASH, and two stand below the card,
  // where they are not. Elsewhere holds the files that would be reached if one of the latter were
  // followed.
  TempFolder dir("platform");
  MakeDir(dir.Path("Card/SYSTEM/App"));
  WriteFile(dir.Path("Card/SYSTEM/App/a.bin"), "a");
  MakeDir(dir.Path("Elsewhere/sub"));
  WriteFile(dir.Path("Elsewhere/y"), "y");
  WriteFile(dir.Path("Elsewhere/sub/z"), "z");
  MakeDir(dir.Path("NandReal/App"));
  WriteFile(dir.Path("NandReal/App/f"), "f");
  MakeLink(dir.Path("Card"), dir.Path("SD_CARD"));
  MakeLink(dir.Path("NandReal"), dir.Path("NAND_FLASH"));
  MakeLink(dir.Path("Elsewhere"), dir.Path("Card/SYSTEM/x1"));
  MakeLink(dir.Path("Elsewhere"), dir.Path("Card/Linked"));
  // On the host this is a single name containing a backslash. In a unit path the same text reads
  // as "y" inside "x1", so handing the name out would make it stand for another entry.
  WriteFile(dir.Path("Card/SYSTEM/x1\\y"), "a name of two names");
  UnitRoot root(dir.path());
  SystemClock clock;
  RunLog log(clock);
  std::vector<std::string> lines;
  log.AddSink([&](const std::string& line) { lines.push_back(line); });
  PosixFileSystem files(root, &log);

  EXPECT_TRUE(files.Exists(u"\\SD_CARD\\SYSTEM\\App\\a.bin"));
  EXPECT_TRUE(files.Exists(u"\\NAND_FLASH\\App\\f"));
  EXPECT_TRUE(files.Exists(u"\\SD_CARD\\SYSTEM\\x1"));  // the link itself
  const struct {
    std::u16string path;
    bool as_on_the_host;  // in the host's case: what ExactHostPath reaches
  } cases[] = {
      {u"\\SD_CARD\\SYSTEM\\x1\\y", true},
      {u"\\sd_card\\system\\X1\\Y", false},
      {u"\\SD_CARD\\Linked\\sub\\z", true},
      {u"\\SD_CARD\\linked\\SUB", false},
  };
  for (const auto& c : cases) {
    const std::u16string& path = c.path;
    SCOPED_TRACE(ToUtf8(path));
    // An empty host path is how the root reports that a path has no place on the host. The file
    // calls below turn it into kNotFound, the same answer as for an entry that is absent.
    EXPECT_EQ(root.HostPath(path), "");
    // ExactHostPath does not ignore case, so it is tried with the spellings that match the host's
    // names.
    if (c.as_on_the_host) {
      EXPECT_EQ(root.ExactHostPath(path), "");
    }
    EXPECT_FALSE(files.Exists(path));
    EXPECT_EQ(files.DeleteFile(path), Error::kNotFound);
    std::unique_ptr<platform::File> file;
    EXPECT_EQ(files.Open(path, platform::OpenMode::kRead, &file), Error::kNotFound);
    EXPECT_EQ(files.Open(path, platform::OpenMode::kWrite, &file), Error::kNotFound);
    // Here the path is the target of a copy, and in the next call the source of a replacement, so
    // both roles are covered. Opening for writing is tried above for the same reason: nothing may
    // be created on the far side of the link.
    EXPECT_EQ(files.CopyFile(u"\\SD_CARD\\SYSTEM\\App\\a.bin", path, false, false),
              Error::kNotFound);
    EXPECT_EQ(files.ReplaceFile(path, u"\\SD_CARD\\b.bin"), Error::kNotFound);
    std::vector<platform::DirEntry> entries;
    // Leaves open which error it is; what counts is that the folder behind the link is not listed.
    EXPECT_NE(files.List(path, &entries), Error::kOk);
  }
  EXPECT_EQ(files.CreateDirectory(u"\\SD_CARD\\Linked\\new"), Error::kNotFound);
  EXPECT_EQ(files.RemoveDirectory(u"\\SD_CARD\\Linked\\sub"), Error::kNotFound);
  // Shows that the deletes, writes and folder calls above did not reach through the links.
  EXPECT_EQ(ReadFile(dir.Path("Elsewhere/y")), "y");
  EXPECT_EQ(ReadFile(dir.Path("Elsewhere/sub/z")), "z");
  EXPECT_FALSE(fs::exists(dir.Path("Elsewhere/new")));

  // A listed name holding a backslash is left out, and the log says so.
  std::vector<platform::DirEntry> entries;
  ASSERT_EQ(files.List(u"\\SD_CARD\\SYSTEM", &entries), Error::kOk);
  std::vector<std::string> names;
  for (const auto& entry : entries) names.push_back(ToUtf8(entry.name));
  std::sort(names.begin(), names.end());
  // The link x1 is listed as an entry of its own, while the file with the backslash is missing
  // from the names.
  EXPECT_EQ(names, (std::vector<std::string>{"App", "x1"}));
  for (const auto& entry : entries) {  // numbered as the file system numbers them
    struct stat st;
    // lstat, so that for x1 the number of the link is compared and not that of the folder it
    // points to.
    ASSERT_EQ(lstat(dir.Path("SD_CARD/SYSTEM/" + ToUtf8(entry.name)).c_str(), &st), 0);
    EXPECT_EQ(entry.id, st.st_ino);
  }
  // The one line comes from the single successful listing; the refused calls before it logged
  // nothing.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("\"name-left-out\""), std::string::npos) << lines[0];
}

// A listed name the unit cannot have, one holding "\" or a control
// character, is left out of every listing, and the log names it as it is.
TEST(PlatformListing, NamesTheUnitCannotHaveAreLeftOut) {
  const struct {
    std::string name;
    bool kept;
  } cases[] = {
      {"plain.bin", true},  {"é 한글 ~!.txt", true}, {"a\\b", false},
      {"cr\r", false},      {"lf\nx", false},        {"tab\tx", false},
      {"\x01start", false}, {"unit\x1f", false},     {"del\x7f", false},
  };
  TempFolder dir("platform");
  MakeDir(dir.Path("Box"));
  std::set<std::string> kept;
  // A multiset, because the same name is logged again for each listing and the number of times is
  // compared too.
  std::multiset<std::string> left_out;
  for (const auto& c : cases) {
    WriteFile(dir.Path("Box/" + c.name), "x");
    if (c.kept) {
      kept.insert(c.name);
    } else {
      left_out.insert(c.name);
    }
  }
  UnitRoot root(dir.path());
  SystemClock clock;
  RunLog log(clock);
  std::vector<std::string> lines;
  log.AddSink([&](const std::string& line) { lines.push_back(line); });
  PosixFileSystem files(root, &log);
  const auto names = [](const std::vector<platform::DirEntry>& entries) {
    std::set<std::string> out;
    for (const auto& entry : entries) out.insert(ToUtf8(entry.name));
    return out;
  };

  std::vector<platform::DirEntry> entries;
  ASSERT_EQ(files.List(u"\\Box", &entries), Error::kOk);
  EXPECT_EQ(names(entries), kept);
  std::unique_ptr<platform::Folder> folder;
  ASSERT_EQ(files.OpenFolder(u"\\Box", &folder), Error::kOk);  // lists once more
  for (const bool sizes : {true, false}) {
    ASSERT_EQ(folder->List(&entries, sizes), Error::kOk);
    EXPECT_EQ(names(entries), kept);
  }

  std::multiset<std::string> logged;
  for (const std::string& line : lines) {
    const JsonObject object = ParseLine(line);
    // Four fields: the time, the event, the folder and the name. ParseLine has undone the escapes,
    // so the logged name can be compared byte for byte with the name on disk, control characters
    // included.
    ASSERT_EQ(object.size(), 4u) << line;
    EXPECT_EQ(object[1].second.text, "name-left-out");
    EXPECT_EQ(object[2].second.text, "\\Box");
    logged.insert(object[3].second.text);
  }
  std::multiset<std::string> expected;
  // List is called three times, once by path and twice on the folder with and without sizes. Seven
  // names are refused, so 21 lines are expected.
  for (int listing = 0; listing < 3; ++listing) expected.insert(left_out.begin(), left_out.end());
  EXPECT_EQ(logged, expected);
}

// ---------------------------------------------------------------------------
// platform/board_device

Error SendBytes(BoardDevice& device, const std::vector<uint8_t>& packet) {
  // Lets the tests write a packet as a braced list, which converts to a vector but could not be
  // passed as a span so simply.
  return device.Send(std::span<const uint8_t>(packet.data(), packet.size()));
}

TEST(PlatformBoardDevice, PlainFileCollectsPacketsInOrder) {
  TempFolder dir("platform");
  WriteFile(dir.Path("GDS1"), "old:");
  PosixBoardDevice device(dir.Path("GDS1"));
  EXPECT_EQ(SendBytes(device, {0x01, 0x02, 0x03}), Error::kOk);
  EXPECT_EQ(SendBytes(device, {0x00, 0xFF}), Error::kOk);
  EXPECT_EQ(SendBytes(device, {0x7E}), Error::kOk);
  // The length is given because the data contains a zero byte: 4 bytes of "old:" and 3 + 2 + 1
  // bytes of packets make 10. The content from before stays in front, so packets are added and do
  // not replace it.
  EXPECT_EQ(Hex(ReadFile(dir.Path("GDS1"))), Hex(std::string("old:\x01\x02\x03\x00\xFF\x7E", 10)));
}

TEST(PlatformBoardDevice, SeparateDevicesOnTheSameFileAppend) {
  TempFolder dir("platform");
  WriteFile(dir.Path("GDS1"), "");
  PosixBoardDevice first(dir.Path("GDS1"));
  PosixBoardDevice second(dir.Path("GDS1"));
  EXPECT_EQ(SendBytes(first, {'a', 'b'}), Error::kOk);
  EXPECT_EQ(SendBytes(second, {'c'}), Error::kOk);
  // This write shows that data goes to the current end of the file. With a position of its own,
  // the first device would stand at 2 after "ab" and put "d" over the "c".
  EXPECT_EQ(SendBytes(first, {'d'}), Error::kOk);
  EXPECT_EQ(ReadFile(dir.Path("GDS1")), "abcd");
}

TEST(PlatformBoardDevice, MissingDeviceIsNotCreated) {
  TempFolder dir("platform");
  // Tried with a present and with an absent parent folder. Making the device object reports
  // nothing in either case; the error comes from Send.
  for (const std::string rel : {"GDS1", "dev/GDS1"}) {
    PosixBoardDevice device(dir.Path(rel));
    EXPECT_EQ(SendBytes(device, {1, 2}), Error::kNotFound) << rel;
    EXPECT_FALSE(LExists(dir.Path(rel))) << rel;
  }
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(PlatformBoardDevice, FolderIsNoDevice) {
  TempFolder dir("platform");
  MakeDir(dir.Path("GDS1"));
  PosixBoardDevice device(dir.Path("GDS1"));
  EXPECT_EQ(SendBytes(device, {1}), Error::kIsDirectory);
  EXPECT_TRUE(fs::is_empty(dir.Path("GDS1")));
}

TEST(PlatformBoardDevice, FifoWithAReaderReceivesThePackets) {
  TempFolder dir("platform");
  ASSERT_EQ(mkfifo(dir.Path("GDS1").c_str(), 0600), 0);
  // Opened without blocking, since a plain open for reading would wait for a writer that does not
  // exist yet. With the reader in place first, the packets stay in the pipe until they are read.
  const int reader = open(dir.Path("GDS1").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  PosixBoardDevice device(dir.Path("GDS1"));
  EXPECT_EQ(SendBytes(device, {0x10, 0x20, 0x30}), Error::kOk);
  EXPECT_EQ(SendBytes(device, {0x40}), Error::kOk);
  char buffer[16];
  // Both packets, 3 + 1 bytes, wait in the pipe and are fetched by one read.
  const ssize_t n = read(reader, buffer, sizeof buffer);
  close(reader);
  ASSERT_EQ(n, 4);
  EXPECT_EQ(Hex(std::string(buffer, 4)), "10 20 30 40");
}

TEST(PlatformBoardDevice, FifoWithoutAReaderDoesNotBlock) {
  TempFolder dir("platform");
  ASSERT_EQ(mkfifo(dir.Path("GDS1").c_str(), 0600), 0);
  PosixBoardDevice device(dir.Path("GDS1"));
  // More than a pipe holds, so a blocking write would never return.
  const std::vector<uint8_t> big(1 << 20, 0x55);
  // The packet is 1,048,576 bytes, while a Linux pipe holds 65,536 by default. Send still answers
  // kOk, and does so again for the small packet after it, so on a FIFO this result does not mean
  // that somebody received the data.
  EXPECT_EQ(SendBytes(device, big), Error::kOk);
  EXPECT_EQ(SendBytes(device, {1, 2, 3}), Error::kOk);
}

// ---------------------------------------------------------------------------
// platform/instance_lock

using LockState = InstanceLock::State;

TEST(PlatformInstanceLock, SecondHolderIsRefusedUntilRelease) {
  TempFolder dir("platform");
  // Two objects in one process stand for two runs of the program. This asks for a lock that
  // belongs to the object: POSIX record locks, for one, belong to the process and would let the
  // second in.
  PosixInstanceLock first(dir.path(), "APP_UPGRADE");
  PosixInstanceLock second(dir.path(), "APP_UPGRADE");
  ASSERT_EQ(first.Acquire(), LockState::kHeld);
  EXPECT_TRUE(LExists(dir.Path("APP_UPGRADE.lock")));
  EXPECT_EQ(second.Acquire(), LockState::kHeldElsewhere);
  EXPECT_EQ(second.Acquire(), LockState::kHeldElsewhere);  // a refusal holds nothing
  EXPECT_EQ(first.Acquire(), LockState::kHeld);            // holding it again is fine
  first.Release();
  EXPECT_EQ(second.Acquire(), LockState::kHeld);
  EXPECT_EQ(first.Acquire(), LockState::kHeldElsewhere);
  second.Release();
  second.Release();  // a second release does nothing
  EXPECT_EQ(first.Acquire(), LockState::kHeld);
  // The presence of the file says nothing about whether the lock is held.
  EXPECT_TRUE(LExists(dir.Path("APP_UPGRADE.lock")));  // the file stays for the next run
}

TEST(PlatformInstanceLock, EndingTheHolderReleasesTheLock) {
  TempFolder dir("platform");
  // The extra slash at the end of the root must still lead to the same lock file, or the second
  // object would get a lock of its own.
  PosixInstanceLock second(dir.path() + "/", "APP_UPGRADE");
  {
    // The inner scope ends the holder without a call to Release, so it is the destructor that has
    // to give up the lock.
    PosixInstanceLock first(dir.path(), "APP_UPGRADE");
    ASSERT_EQ(first.Acquire(), LockState::kHeld);
    EXPECT_EQ(second.Acquire(), LockState::kHeldElsewhere);
  }
  EXPECT_EQ(second.Acquire(), LockState::kHeld);
}

TEST(PlatformInstanceLock, DifferentNamesAndRootsAreIndependent) {
  TempFolder dir("platform");
  TempFolder other("platform");
  // A lock is identified by root and name together; changing either gives another lock, and the
  // three can be held at once.
  PosixInstanceLock a(dir.path(), "APP_UPGRADE");
  PosixInstanceLock b(dir.path(), "OTHER");
  PosixInstanceLock c(other.path(), "APP_UPGRADE");
  EXPECT_EQ(a.Acquire(), LockState::kHeld);
  EXPECT_EQ(b.Acquire(), LockState::kHeld);
  EXPECT_EQ(c.Acquire(), LockState::kHeld);
}

TEST(PlatformInstanceLock, ProgramsStartedLaterDoNotInheritTheLock) {
  // A launched program outlives the tool; it must not keep the lock alive.
  TempFolder dir("platform");
  PosixInstanceLock first(dir.path(), "APP_UPGRADE");
  ASSERT_EQ(first.Acquire(), LockState::kHeld);
  // The child starts with copies of the parent's descriptors, the lock's among them. A lock tied
  // to the open file would last as long as such a copy stays open, which is why the descriptor has
  // to close on exec.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Stand-in for a launched program: exec replaces the image, and a
    // close-on-exec descriptor is gone afterwards.
    execl("/bin/sleep", "sleep", "5", static_cast<char*>(nullptr));
    // Reached when exec fails. _exit leaves at once, so the forked copy of the test does not run
    // on as a second test program.
    _exit(127);
  }
  first.Release();
  PosixInstanceLock second(dir.path(), "APP_UPGRADE");
  // The exec may not have happened yet: poll, bounded.
  LockState state = LockState::kUnavailable;
  for (int i = 0; i < 500; ++i) {
    state = second.Acquire();
    if (state == LockState::kHeld) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The child is ended and reaped before the result is checked, so it does not linger whichever
  // way the test goes.
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  EXPECT_EQ(state, LockState::kHeld);
}

TEST(PlatformInstanceLock, UnusableRootIsUnavailable) {
  TempFolder dir("platform");
  WriteFile(dir.Path("plain"), "");
  // No folder, no parent folder, and a plain file in place of the folder. The answer is a state of
  // its own, so a caller can tell a lock that cannot be used from one held by another run. Release
  // after such a failure is allowed, and the missing root is not created.
  for (const std::string& root :
       {dir.Path("missing"), dir.Path("missing/deeper"), dir.Path("plain")}) {
    PosixInstanceLock lock(root, "APP_UPGRADE");
    EXPECT_EQ(lock.Acquire(), LockState::kUnavailable) << root;
    lock.Release();
  }
  EXPECT_FALSE(LExists(dir.Path("missing")));
}

TEST(PlatformInstanceLock, UnwritableRootIsUnavailable) {
  if (geteuid() == 0) GTEST_SKIP() << "permissions do not bind the super-user";
  TempFolder dir("platform");
  MakeDir(dir.Path("ro"));
  // Without write permission on the folder the lock file cannot be created in it.
  ASSERT_EQ(chmod(dir.Path("ro").c_str(), 0555), 0);
  PosixInstanceLock lock(dir.Path("ro"), "APP_UPGRADE");
  EXPECT_EQ(lock.Acquire(), LockState::kUnavailable);
}

// ---------------------------------------------------------------------------
// platform/process_launcher

bool WaitForFile(const std::string& path) {
  // Start returns once the program is started and does not wait for it to do its work, so the
  // tests have to poll for the result.
  for (int i = 0; i < 1000; ++i) {  // at most about ten seconds
    if (LExists(path)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

std::string MarkerScript(const std::string& marker) {
  // Writes its argument count to a temporary name, then renames it, so that
  // the marker appears complete.
  return "#!/bin/sh\nprintf '%s' \"$#\" > '" + marker + ".tmp' && mv '" + marker + ".tmp' '" +
         marker + "'\n";
}

TEST(PlatformProcessLauncher, StartsAnExecutableWithoutArguments) {
  TempFolder dir("platform");
  MakeDir(dir.Path("NAND_FLASH/App"));
  WriteFile(dir.Path("NAND_FLASH/App/Main.exe"), MarkerScript(dir.Path("started")), 0755);
  const UnitRoot root(dir.path());
  PosixProcessLauncher launcher(root);
  // The path is written in another case than the file on disk, so this also shows that the
  // launcher goes through the unit root's mapping.
  ASSERT_EQ(launcher.Start(u"\\nand_flash\\app\\MAIN.EXE"), Error::kOk);
  ASSERT_TRUE(WaitForFile(dir.Path("started")));
  // The script prints $#, the number of its arguments, with no newline after it, so "0" is the
  // whole content.
  EXPECT_EQ(ReadFile(dir.Path("started")), "0");
}

// Runs `start` in a child process of its own, which then tells whether it has
// any child: a refused start must have spawned nothing at all.
struct Outcome {
  Error error;
  // Also true when no answer could be obtained, because the pipe failed or the report came up
  // short. Tests that expect false then fail instead of passing without evidence.
  bool spawned;
};

Outcome StartInIsolation(const std::function<Error()>& start) {
  int pipefd[2];
  if (pipe(pipefd) != 0) return {Error::kIo, true};
  // If the fork fails, the parent's branch runs with no child behind it: the read finds the pipe
  // closed, and the incomplete report gives kIo and true.
  const pid_t child = fork();
  if (child == 0) {
    close(pipefd[0]);
    // Run here and not in the test itself, so that a program it starts becomes a child of this
    // process, which has no others.
    const Error error = start();
    int status = 0;
    // With no child at all, waitpid fails at once with ECHILD. If there is one, it waits for it to
    // end and returns its id, so a started program is noticed even if it is still running.
    const bool spawned = waitpid(-1, &status, 0) != -1 || errno != ECHILD;
    const int report[2] = {static_cast<int>(error), spawned ? 1 : 0};
    [[maybe_unused]] const ssize_t n = write(pipefd[1], report, sizeof report);
    // Ends the forked copy without destructors or exit handlers, which belong to the parent's copy
    // of the test.
    _exit(0);
  }
  // While the parent held its own write end open, the read below would not see the end of the data
  // if the child died without reporting.
  close(pipefd[1]);
  int report[2] = {static_cast<int>(Error::kIo), 1};
  const ssize_t n = read(pipefd[0], report, sizeof report);
  close(pipefd[0]);
  waitpid(child, nullptr, 0);
  if (n != static_cast<ssize_t>(sizeof report)) return {Error::kIo, true};
  return {static_cast<Error>(report[0]), report[1] != 0};
}

TEST(PlatformProcessLauncher, IsolationNoticesAStartedProgram) {
  // The check used below does see a program that was started.
  TempFolder dir("platform");
  WriteFile(dir.Path("Run.exe"), MarkerScript(dir.Path("started")), 0755);
  const UnitRoot root(dir.path());
  PosixProcessLauncher launcher(root);
  // A counterpart to the refusal test: it would fail if StartInIsolation said "nothing spawned"
  // regardless of what happened.
  const Outcome outcome = StartInIsolation([&] { return launcher.Start(u"\\Run.exe"); });
  EXPECT_EQ(outcome.error, Error::kOk);
  EXPECT_TRUE(outcome.spawned);
  EXPECT_TRUE(WaitForFile(dir.Path("started")));
}

TEST(PlatformProcessLauncher, RefusesWhatIsNotAnExecutableFile) {
  TempFolder dir("platform");
  WriteFile(dir.Path("Plain.exe"), MarkerScript(dir.Path("started")), 0644);
  MakeDir(dir.Path("Folder.exe"));
  const UnitRoot root(dir.path());
  PosixProcessLauncher launcher(root);
  // Plain.exe has the right content but lacks the execute bit. A folder carries execute bits
  // without being a program, so it has to be refused by its type, and so does the root of the
  // unit, written as a lone backslash.
  const struct {
    std::u16string path;
    Error error;
  } cases[] = {
      {u"\\Plain.exe", Error::kAccessDenied},
      {u"\\Folder.exe", Error::kInvalid},
      {u"\\Missing.exe", Error::kNotFound},
      {u"\\Missing\\Main.exe", Error::kNotFound},
      {u"\\", Error::kInvalid},
  };
  for (const auto& c : cases) {
    const Outcome outcome = StartInIsolation([&] { return launcher.Start(c.path); });
    EXPECT_EQ(outcome.error, c.error) << ToUtf8(c.path);
    EXPECT_FALSE(outcome.spawned) << ToUtf8(c.path);
  }
  // The second line of evidence: Plain.exe holds a working script, which would have left this
  // marker had it run.
  EXPECT_FALSE(LExists(dir.Path("started")));
}

// ---------------------------------------------------------------------------
// platform/run_log

struct Collector {
  std::vector<std::string> lines;
  // The sink keeps a pointer to this collector, so it must stay in place for as long as the log
  // may write. Tests whose log still has a status to write when it closes declare the collector
  // before the log, so that it is destroyed after it.
  void Attach(RunLog& log) {
    log.AddSink([this](const std::string& line) { lines.push_back(line); });
  }
};

// The fields after "t" and "event", as raw JSON values.
std::string Fields(const JsonObject& object) {
  // Starts at index 2 to pass over the time, which varies, and the event, which is checked on its
  // own. Strings get quotes and other values do not, so root="/tmp/unit" and schema=1 also show
  // their kinds.
  std::string out;
  for (size_t i = 2; i < object.size(); ++i) {
    if (!out.empty()) out += ' ';
    const JsonValue& v = object[i].second;
    out += object[i].first + "=";
    out += v.kind == JsonValue::Kind::kString ? "\"" + v.text + "\"" : v.text;
  }
  return out;
}

struct LogCase {
  const char* name;
  // Called with a fresh log and expected to produce exactly one line.
  std::function<void(RunLog&)> write;
  std::string event;
  std::string fields;
};

class PlatformRunLogEvents : public testing::TestWithParam<LogCase> {};

TEST_P(PlatformRunLogEvents, WritesOneObjectWithTimeAndEvent) {
  const LogCase& c = GetParam();
  SystemClock clock;
  RunLog log(clock);
  Collector sink;
  sink.Attach(log);
  c.write(log);
  ASSERT_EQ(sink.lines.size(), 1u);
  // Sinks get the line without its ending newline, and a newline inside a text has to arrive
  // escaped.
  EXPECT_EQ(sink.lines[0].find('\n'), std::string::npos);
  const JsonObject object = ParseLine(sink.lines[0]);
  ASSERT_GE(object.size(), 2u) << sink.lines[0];
  EXPECT_EQ(object[0].first, "t");
  EXPECT_EQ(object[0].second.kind, JsonValue::Kind::kNumber);
  EXPECT_NE(object[0].second.text.front(), '-');
  EXPECT_EQ(object[1].first, "event");
  EXPECT_EQ(object[1].second.kind, JsonValue::Kind::kString);
  EXPECT_EQ(object[1].second.text, c.event);
  EXPECT_EQ(Fields(object), c.fields);
}

// Several fields are left out when they have nothing to say: an empty reason, a gate's empty part,
// a transfer error of 0. Others are written even when empty, such as "skipped" of the end event
// and "installed" of the version event. 4294967295 is the largest 32-bit value and must not appear
// as -1, while the board's argument is signed. The broadcast's 0x507 is written in decimal: 5 *
// 256 + 7 = 1287.
INSTANTIATE_TEST_SUITE_P(
    Platform, PlatformRunLogEvents,
    testing::Values(
        LogCase{"Start", [](RunLog& l) { l.Start("/tmp/unit"); }, "start",
                "schema=1 root=\"/tmp/unit\""},
        LogCase{"BoardSent", [](RunLog& l) { l.Board(5, -1, true); }, "board",
                "code=5 arg=-1 sent=true"},
        LogCase{"BoardNotSent", [](RunLog& l) { l.Board(0, 0, false); }, "board",
                "code=0 arg=0 sent=false"},
        LogCase{"Status", [](RunLog& l) { l.Status(104, 0, 4294967295u); }, "status",
                "code=104 done=0 total=4294967295"},
        LogCase{"Closing", [](RunLog& l) { l.Closing(301); }, "closing", "code=301"},
        LogCase{"Message", [](RunLog& l) { l.Message(u"업그레이드 완료", 2, 3000, -1); }, "message",
                "text=\"업그레이드 완료\" kind=2 timeout=3000 result=-1"},
        LogCase{"LauncherOk", [](RunLog& l) { l.Launcher(true); }, "launcher", "ok=true"},
        LogCase{"LauncherFailed", [](RunLog& l) { l.Launcher(false); }, "launcher", "ok=false"},
        LogCase{"EndRefused", [](RunLog& l) { l.End("cancel", "refused", "crc"); }, "end",
                "how=\"cancel\" outcome=\"refused\" reason=\"crc\" skipped=\"\""},
        LogCase{"EndWithoutReason", [](RunLog& l) { l.End("reboot", "upgraded", ""); }, "end",
                "how=\"reboot\" outcome=\"upgraded\" skipped=\"\""},
        LogCase{
            "EndWithSkippedParts",
            [](RunLog& l) { l.End("reboot", "upgraded-with-failures", "trip", "trip:no-board"); },
            "end",
            "how=\"reboot\" outcome=\"upgraded-with-failures\" reason=\"trip\" "
            "skipped=\"trip:no-board\""},
        LogCase{"MessageOpen", [](RunLog& l) { l.MessageOpen(u"질문", 2, -1); }, "message-open",
                "text=\"질문\" kind=2 timeout=-1"},
        LogCase{
            "Version",
            [](RunLog& l) { l.Version("VD4|2|b|o|a", "", "no-installed-version", true, "go-on"); },
            "version",
            "package=\"VD4|2|b|o|a\" installed=\"\" decision=\"no-installed-version\" "
            "forced=true action=\"go-on\""},
        LogCase{"GatePassed", [](RunLog& l) { l.Gate("passed", "", "", "", ""); }, "gate",
                "result=\"passed\""},
        LogCase{"GateFailed",
                [](RunLog& l) { l.Gate("failed", "apps", "differs", "a.exe", "other checksum"); },
                "gate",
                "result=\"failed\" part=\"apps\" verdict=\"differs\" file=\"a.exe\" "
                "detail=\"other checksum\""},
        LogCase{"FlashOk", [](RunLog& l) { l.Flash("os-image", "ok", 100, u""); }, "flash",
                "step=\"os-image\" result=\"ok\" percent=100"},
        LogCase{"FlashFailed", [](RunLog& l) { l.Flash("boot-loader", "failed", 50, u"실패"); },
                "flash", "step=\"boot-loader\" result=\"failed\" percent=50 message=\"실패\""},
        LogCase{"TripProbe", [](RunLog& l) { l.TripProbe("no-board"); }, "trip-probe",
                "result=\"no-board\""},
        LogCase{"TripTransferSent", [](RunLog& l) { l.TripTransfer("sent", 2, 0); },
                "trip-transfer", "result=\"sent\" attempts=2"},
        LogCase{"TripTransferLinkFailed", [](RunLog& l) { l.TripTransfer("link-failed", 1, -200); },
                "trip-transfer", "result=\"link-failed\" attempts=1 error=-200"},
        LogCase{"Install", [](RunLog& l) { l.Install("ok", 3, 3, 2); }, "install",
                "result=\"ok\" copied=3 total=3 verified=2"},
        LogCase{"WindowClose", [](RunLog& l) { l.WindowClose(u"QUILLVIEW", false); },
                "window-close", "title=\"QUILLVIEW\" found=false"},
        LogCase{"Broadcast", [](RunLog& l) { l.Broadcast(0x507, 3); }, "broadcast",
                "message=1287 windows=3"},
        LogCase{"SignatureOk", [](RunLog& l) { l.Signature("ok", "a.pem", "", ""); }, "signature",
                "result=\"ok\" key=\"a.pem\""},
        LogCase{"SignatureRefused",
                [](RunLog& l) { l.Signature("changed", "", "other SHA-256", "App/한글.dat"); },
                "signature", "result=\"changed\" reason=\"other SHA-256\" file=\"App/한글.dat\""}),
    [](const testing::TestParamInfo<LogCase>& info) { return std::string(info.param.name); });

// `text` is the raw input and `literal` the exact JSON string expected for it, quotes included.
struct EscapeCase {
  const char* name;
  std::string text;
  std::string literal;
};

class PlatformRunLogEscaping : public testing::TestWithParam<EscapeCase> {};

TEST_P(PlatformRunLogEscaping, StringsAreValidJsonAndReadBackUnchanged) {
  const EscapeCase& c = GetParam();
  std::string literal;
  AppendJsonString(literal, c.text);
  EXPECT_EQ(literal, c.literal);

  SystemClock clock;
  RunLog log(clock);
  Collector sink;
  sink.Attach(log);
  log.Start(c.text);
  ASSERT_EQ(sink.lines.size(), 1u);
  EXPECT_EQ(sink.lines[0].find('\n'), std::string::npos);
  // Reads the line back, so the escaping is held to two things: the exact spelling above and a
  // reader that recovers the original bytes.
  const JsonObject object = ParseLine(sink.lines[0]);
  ASSERT_EQ(object.size(), 4u) << sink.lines[0];  // t, event, schema, root
  EXPECT_EQ(object[3].first, "root");
  EXPECT_EQ(Hex(object[3].second.text), Hex(c.text));
}

INSTANTIATE_TEST_SUITE_P(
    Platform, PlatformRunLogEscaping,
    testing::Values(EscapeCase{"Plain", "/tmp/unit", "\"/tmp/unit\""},
                    EscapeCase{"Empty", "", "\"\""},
                    EscapeCase{"Quotes", "say \"yes\"", "\"say \\\"yes\\\"\""},
                    EscapeCase{"Backslashes", "\\SD_CARD\\", "\"\\\\SD_CARD\\\\\""},
                    EscapeCase{"LineBreaks", "a\nb\r\nc", "\"a\\nb\\r\\nc\""},
                    EscapeCase{"Tab", "a\tb", "\"a\\tb\""},
                    EscapeCase{"ControlBytes", std::string("\x00\x01\x1F\x7F", 4),
                               "\"\\u0000\\u0001\\u001f\\u007f\""},
                    EscapeCase{"Hangul", "업그레이드", "\"업그레이드\""},
                    EscapeCase{"Everything", "\"\\\n\x08업", "\"\\\"\\\\\\n\\u0008업\""}),
    [](const testing::TestParamInfo<EscapeCase>& info) { return std::string(info.param.name); });

// Bytes that are no UTF-8 reach the log as the text \xhh, so that every line
// stays UTF-8 and the bytes can still be told; well-formed sequences around
// them are kept as they are.
TEST(PlatformRunLog, BytesThatAreNoUtf8AreWrittenAsHexText) {
  // The backslash of the \xhh text is itself escaped in JSON, hence two of them in the line.
  // Unlike FromUtf8, which turns a broken sequence into one replacement character, this writes out
  // each of its bytes: E4 B8 before "z" gives both \xe4 and \xb8. The valid sequences in the table
  // include U+FFFD itself, which passes unchanged.
  const struct {
    const char* name;
    std::string bytes;
    std::string literal;
  } cases[] = {
      {"a byte never in UTF-8", "\xff", R"("\\xff")"},
      {"bytes from F5 on", "\xf5\x80\x80\x80", R"("\\xf5\\x80\\x80\\x80")"},
      {"a lone continuation byte", "a\x80z", R"("a\\x80z")"},
      {"a sequence cut short", "\xe4\xb8z", R"("\\xe4\\xb8z")"},
      {"a sequence cut by the end", "한\xed", "\"한\\\\xed\""},
      {"an overlong slash", "\xc0\xaf", R"("\\xc0\\xaf")"},
      {"an overlong of three bytes", "\xe0\x80\xaf", R"("\\xe0\\x80\\xaf")"},
      {"an overlong of four bytes", "\xf0\x80\x80\xaf", R"("\\xf0\\x80\\x80\\xaf")"},
      {"a surrogate", "\xed\xa0\x80", R"("\\xed\\xa0\\x80")"},
      {"past U+10FFFF", "\xf4\x90\x80\x80", R"("\\xf4\\x90\\x80\\x80")"},
      {"CP949 bytes", "\xb0\xa1\xc7\xd1.txt", R"("\\xb0\\xa1\\xc7\\xd1.txt")"},
      {"NUL and controls", std::string("a\0\x01\x1f\x7f", 5), R"("a\u0000\u0001\u001f\u007f")"},
      {"the edges of UTF-8", "\xc2\x80\xef\xbf\xbd\xf4\x8f\xbf\xbf",
       "\"\xc2\x80\xef\xbf\xbd\xf4\x8f\xbf\xbf\""},
      {"good and bad side by side", "é\xff한😀\xc3", "\"é\\\\xff한😀\\\\xc3\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string literal;
    AppendJsonString(literal, c.bytes);
    EXPECT_EQ(literal, c.literal);

    SystemClock clock;
    RunLog log(clock);
    Collector sink;
    sink.Attach(log);
    log.Start(c.bytes);
    // Besides the root of the start event, this puts the same bytes into both text fields of
    // another event.
    log.NameLeftOut(c.bytes, c.bytes);
    ASSERT_EQ(sink.lines.size(), 2u);
    for (const std::string& line : sink.lines) {
      std::string why;
      const auto parsed = testing_support::JsonLine::Parse(line, &why);
      EXPECT_TRUE(parsed.has_value()) << why << "\nline: " << line;
      EXPECT_NE(line.find(c.literal), std::string::npos) << line;
    }
  }
}

TEST(PlatformRunLog, TextOfMessagesIsUtf8EvenWhenMalformed) {
  SystemClock clock;
  RunLog log(clock);
  Collector sink;
  sink.Attach(log);
  // Messages come as UTF-16, so broken text here is an unpaired surrogate and becomes U+FFFD, not
  // the hex text used for broken bytes.
  log.Message(u"파일 \"NK.bin\"\n" + std::u16string(1, 0xD800), 1, 0, 1);
  log.WindowClose(u"창", true);
  ASSERT_EQ(sink.lines.size(), 2u);
  // Hangul is written as UTF-8, not as \u escapes; the lone surrogate as U+FFFD.
  EXPECT_NE(sink.lines[0].find("파일 \\\"NK.bin\\\"\\n\xEF\xBF\xBD\""), std::string::npos)
      << sink.lines[0];
  EXPECT_NE(sink.lines[1].find("\"창\""), std::string::npos) << sink.lines[1];
  for (const std::string& line : sink.lines) ParseLine(line);
}

TEST(PlatformRunLog, FileAndSinksGetTheSameLines) {
  TempFolder dir("platform");
  // Opening the log has to discard this content, or the comparison of the file with the collected
  // lines below would fail.
  WriteFile(dir.Path("run.log"), "left over from an earlier run\n");
  SystemClock clock;
  RunLog log(clock);
  ASSERT_TRUE(log.OpenFile(dir.Path("run.log")));
  Collector first, second;
  first.Attach(log);
  second.Attach(log);
  log.Start(dir.path());
  log.Board(2, 1, true);
  // The line break inside the text must be escaped; a raw one would split this event into two
  // lines of the file and upset the count of four.
  log.Message(u"줄\n바꿈", 0, 0, 0);
  log.End("cancel", "refused", "version");
  EXPECT_EQ(first.lines.size(), 4u);
  EXPECT_EQ(first.lines, second.lines);
  const std::string text = ReadFile(dir.Path("run.log"));  // flushed as written
  ASSERT_FALSE(text.empty());
  // Lines gives the same result with or without a final newline, so its presence is checked here.
  EXPECT_EQ(text.back(), '\n');
  EXPECT_EQ(Lines(text), first.lines);
  long long last_t = 0;
  for (const std::string& line : first.lines) {
    const JsonObject object = ParseLine(line);
    ASSERT_GE(object.size(), 2u);
    ASSERT_EQ(object[0].first, "t");
    const long long t = std::stoll(object[0].second.text);
    EXPECT_GE(t, last_t);
    last_t = t;
  }
}

// A status is logged when its screen changes (code, total or percentage)
// and for the last update of its phase; the rest of a large package's
// updates are not.
TEST(PlatformRunLog, StatusesAreLoggedPerScreenAndAtTheEndOfEachPhase) {
  struct Update {
    int code;
    uint32_t done, total;
  };
  // Of 1000, the updates 0, 1 and 9 are 0 percent and 10 and 11 are 1 percent. 0 is logged at
  // once; 1 is held and replaced by 9; 10 shows a new percentage, so it is logged and 9 is
  // dropped; 11 is held until the board event ends the phase. Going back to the update logged last
  // leaves nothing to add, so 5, 6, 5 gives one line.
  const struct {
    const char* name;
    std::vector<Update> updates;
    std::string logged;  // "code/done/total" of each status logged, then the event
  } cases[] = {
      {"a percentage per line",
       {{104, 0, 3}, {104, 1, 3}, {104, 2, 3}, {104, 3, 3}},
       "104/0/3 104/1/3 104/2/3 104/3/3 board"},
      {"the same percentage: the first and the last",
       {{104, 0, 1000}, {104, 1, 1000}, {104, 9, 1000}, {104, 10, 1000}, {104, 11, 1000}},
       "104/0/1000 104/10/1000 104/11/1000 board"},
      {"a new code ends the phase before",
       {{106, 0, 1000}, {106, 5, 1000}, {101, 0, 1000}, {101, 1, 1000}},
       "106/0/1000 106/5/1000 101/0/1000 101/1/1000 board"},
      {"a new total is a new screen", {{103, 0, 2}, {103, 0, 4}}, "103/0/2 103/0/4 board"},
      {"a repeated last update is logged once",
       {{108, 100, 100}, {108, 100, 100}},
       "108/100/100 board"},
      {"back to the logged update",
       {{104, 5, 1000}, {104, 6, 1000}, {104, 5, 1000}},
       "104/5/1000 board"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder dir("platform");
    Collector sink;
    SystemClock clock;
    RunLog log(clock);
    ASSERT_TRUE(log.OpenFile(dir.Path("run.log")));
    sink.Attach(log);
    for (const Update& u : c.updates) log.Status(u.code, u.done, u.total);
    // An event other than a status ends the phase, which makes the log write the held update
    // before the event itself.
    log.Board(50, 0, true);
    std::string logged;
    for (const std::string& line : sink.lines) {
      const JsonObject object = ParseLine(line);
      if (!logged.empty()) logged += ' ';
      if (object[1].second.text == "status") {
        // Indices 2, 3 and 4 are code, done and total, after the time and the event.
        logged += object[2].second.text + "/" + object[3].second.text + "/" + object[4].second.text;
      } else {
        logged += object[1].second.text;
      }
    }
    EXPECT_EQ(logged, c.logged);
    // The event brings every line before it to the file.
    EXPECT_EQ(Lines(ReadFile(dir.Path("run.log"))), sink.lines);
  }
}

// Statuses reach the file without an event after them: the last of a
// phase when the log closes.
TEST(PlatformRunLog, StatusesReachTheFileWhenTheLogCloses) {
  TempFolder dir("platform");
  // Outside the inner scope, because the collector is gone by the time the file is compared.
  std::vector<std::string> made;
  {
    // Declared before the log and so destroyed after it: the log still hands out the held status
    // while it closes.
    Collector sink;
    SystemClock clock;
    RunLog log(clock);
    ASSERT_TRUE(log.OpenFile(dir.Path("run.log")));
    sink.Attach(log);
    // Both are 0 percent of 1000, so the first is logged and the second is held.
    for (const uint32_t done : {0u, 5u}) log.Status(104, done, 1000);
    // The held update is not made yet: it may still be followed by its like.
    EXPECT_EQ(sink.lines.size(), 1u);
    made = sink.lines;
  }
  const std::vector<std::string> lines = Lines(ReadFile(dir.Path("run.log")));
  // The second line was written by the log's destructor, which ran at the end of the scope above.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], made[0]);
  EXPECT_NE(lines[1].find("\"done\":5,\"total\":1000"), std::string::npos) << lines[1];
}

// Statuses that wait in memory reach the file within 100 ms of the log's
// clock, with no event after them: none sooner while the clock stands still.
TEST(PlatformRunLog, HeldStatusesReachTheFileEvery100MsOfItsClock) {
  TempFolder dir("platform");
  fakes::RecordingClock clock;  // moved by the test alone
  RunLog log(clock);
  ASSERT_TRUE(log.OpenFile(dir.Path("run.log")));
  log.Status(104, 0, 1000);    // a new phase: in the file at once
  // 50 percent after 0, so the line itself is made at once; what waits is its way into the file.
  log.Status(104, 500, 1000);  // a new percentage: held for the flusher
  const auto lines_in_file = [&] { return Lines(ReadFile(dir.Path("run.log"))).size(); };
  // Real time passes here while the log's clock does not, so a flush timed by the real clock could
  // show up as a second line.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(lines_in_file(), 1u);
  clock.Advance(100);
  // The flush happens on another thread, which needs some real time to notice the advance. The
  // loop gives it about two seconds at least and stops as soon as the line is there.
  for (int i = 0; i < 2000 && lines_in_file() < 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(lines_in_file(), 2u);
}

// The log's times are on its clock, counted from the start event however
// long the log took to be ready for it.
TEST(PlatformRunLog, TimesAreMillisecondsOnItsClockFromTheStart) {
  fakes::RecordingClock clock;
  clock.Advance(5000);  // the clock's own start is no concern of the log's
  RunLog log(clock);
  Collector sink;
  sink.Attach(log);
  clock.Advance(7);  // opening the file, say
  log.Start("/unit");
  clock.Advance(1234);
  log.Launcher(false);
  ASSERT_EQ(sink.lines.size(), 2u);
  // rfind with position 0 tests the beginning of the line. Counted from the making of the log, the
  // two times would be 7 and 1241; on the clock itself they would be 5007 and 6241.
  EXPECT_EQ(sink.lines[0].rfind(R"({"t":0,"event":"start")", 0), 0u) << sink.lines[0];
  EXPECT_EQ(sink.lines[1].rfind(R"({"t":1234,)", 0), 0u) << sink.lines[1];
}

// The test build's clock: every timing shortened alike, never cut short.
TEST(PlatformClock, ScaledClockRunsFasterAndNeverWakesEarly) {
  // A factor of 20 turns 1500 ms into 75 ms of real time. The sleep is held to both: at least 1500
  // on its own clock and at least 75 on the real one.
  ScaledClock clock(20);
  const auto real_start = std::chrono::steady_clock::now();
  const uint64_t start = clock.NowMs();
  clock.Sleep(1500);
  EXPECT_GE(clock.NowMs() - start, 1500u);
  EXPECT_GE(std::chrono::steady_clock::now() - real_start, std::chrono::milliseconds(75));
  EXPECT_EQ(clock.RealWaitMs(1500), 75u);
  EXPECT_EQ(clock.RealWaitMs(1501), 76u);  // rounded up: a wait never ends early
  // A wait of nothing still comes out as one millisecond and not as zero.
  EXPECT_EQ(clock.RealWaitMs(0), 1u);
  SystemClock system;
  EXPECT_EQ(system.RealWaitMs(1500), 1500u);
}

TEST(PlatformRunLog, UnusableFileIsRefusedAndSinksStillWork) {
  TempFolder dir("platform");
  SystemClock clock;
  RunLog log(clock);
  // One path has a missing folder and the other is a folder. A failed open does not disable the
  // log: events still go to its sinks.
  EXPECT_FALSE(log.OpenFile(dir.Path("missing/run.log")));
  EXPECT_FALSE(log.OpenFile(dir.path()));
  Collector sink;
  sink.Attach(log);
  log.Launcher(true);
  EXPECT_EQ(sink.lines.size(), 1u);
  EXPECT_FALSE(LExists(dir.Path("missing")));
}

TEST(PlatformRunLog, LinesFromSeveralThreadsStayWhole) {
  TempFolder dir("platform");
  SystemClock clock;
  RunLog log(clock);
  ASSERT_TRUE(log.OpenFile(dir.Path("run.log")));
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&log, t] {
      // The thread's number goes into the code field, by which the lines are sorted out again
      // below.
      for (int i = 0; i < 100; ++i) log.Board(t, i, true);
    });
  }
  for (auto& thread : threads) thread.join();
  // Read while the log is still open: board events are in the file once the call that logs them
  // has returned, and the joins above ensure that the calls have.
  const std::vector<std::string> lines = Lines(ReadFile(dir.Path("run.log")));
  ASSERT_EQ(lines.size(), 400u);
  // The order of lines between threads is open, so they are counted per thread: 4 times 100. A
  // line mixed from two would fail in ParseLine or in the field count.
  std::map<std::string, int> per_thread;
  for (const std::string& line : lines) {
    const JsonObject object = ParseLine(line);
    ASSERT_EQ(object.size(), 5u) << line;
    ++per_thread[object[2].second.text];
  }
  EXPECT_EQ(per_thread,
            (std::map<std::string, int>{{"0", 100}, {"1", 100}, {"2", 100}, {"3", 100}}));
}

// ---------------------------------------------------------------------------
// platform/error

TEST(PlatformError, ErrnoTable) {
  // Codes that the table does not know, -1 and 100000 here, come out as kIo, so a failure is never
  // taken for success. On Linux EAGAIN and EWOULDBLOCK are the same number, and both spellings are
  // listed.
  const struct {
    int err;
    Error error;
  } cases[] = {
      {0, Error::kOk},
      {ENOENT, Error::kNotFound},
      {ENXIO, Error::kNotFound},
      {ENODEV, Error::kNotFound},
      {EEXIST, Error::kExists},
      {EACCES, Error::kAccessDenied},
      {EPERM, Error::kAccessDenied},
      {EROFS, Error::kAccessDenied},
      {EBUSY, Error::kBusy},
      {EAGAIN, Error::kBusy},
      {EWOULDBLOCK, Error::kBusy},
      {ETXTBSY, Error::kBusy},
      {ENOTEMPTY, Error::kNotEmpty},
      {ENOSPC, Error::kNoSpace},
      {EDQUOT, Error::kNoSpace},
      {EFBIG, Error::kNoSpace},
      {ENOTDIR, Error::kNotDirectory},
      {ELOOP, Error::kNotDirectory},
      {EISDIR, Error::kIsDirectory},
      {EINVAL, Error::kInvalid},
      {ENAMETOOLONG, Error::kInvalid},
      {ENOSYS, Error::kUnsupported},
      {EOPNOTSUPP, Error::kUnsupported},
      {EIO, Error::kIo},
      {EMFILE, Error::kIo},
      {EPIPE, Error::kIo},
      {-1, Error::kIo},
      {100000, Error::kIo},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ErrorFromErrno(c.err), c.error)
        << "errno " << c.err << " gives " << ErrorName(ErrorFromErrno(c.err));
  }
}

// An open of an entry that must be a plain file tells a link and a socket
// (or a device without its driver) from the rest.
TEST(PlatformError, OpenErrnoTable) {
  // Two codes differ from the general table. ELOOP is what an open that follows no links reports
  // for a link, and becomes kAccessDenied instead of kNotDirectory. ENXIO is what opening a socket
  // reports, and becomes kNotFile instead of kNotFound. The other four agree with it.
  const struct {
    int err;
    Error error;
  } cases[] = {
      {ELOOP, Error::kAccessDenied},   {ENXIO, Error::kNotFile},       {ENOENT, Error::kNotFound},
      {ENOTDIR, Error::kNotDirectory}, {EACCES, Error::kAccessDenied}, {EIO, Error::kIo},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(OpenErrorFromErrno(c.err), c.error)
        << "errno " << c.err << " gives " << ErrorName(OpenErrorFromErrno(c.err));
  }
}

TEST(PlatformError, EveryErrorHasItsOwnName) {
  // Has to name the last value of Error. A value added after it would otherwise go untested, as
  // the loop below runs from kOk up to this one without gaps.
  constexpr Error kLast = Error::kNotFile;
  std::set<std::string> names;
  for (int e = static_cast<int>(Error::kOk); e <= static_cast<int>(kLast); ++e) {
    const std::string name = ErrorName(static_cast<Error>(e));
    EXPECT_FALSE(name.empty());
    EXPECT_NE(name, "unknown") << e;
    names.insert(name);
  }
  // Two errors with the same name would fall together in the set and make it smaller than the
  // number of values, which is the last value plus one as counting starts at 0.
  EXPECT_EQ(names.size(), static_cast<size_t>(kLast) + 1);
  EXPECT_STREQ(ErrorName(Error::kNotEmpty), "not empty");
}

}  // namespace
}  // namespace platform
