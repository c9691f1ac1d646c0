// Tests of the text conversions between UTF-16 and UTF-8: round trips,
// malformed input of either kind and arbitrary bytes.

#include <gtest/gtest.h>

#include <string>

#include "platform/text.h"
#include "tests/support/hex_text.h"

namespace platform {
namespace {

using testing_support::Hex;
using testing_support::Hex16;

// Holds ToUtf8 and FromUtf8 to fixed tables first and to general properties last. Two
// parameterized suites run one test body per table row: the first converts in both directions, the
// second just decodes, because replacement discards the original bytes. Plain tests then cover
// overlong forms, unpaired surrogates and a byte sweep that has no expected text.
struct TextPair {
  const char* name;
  // Strings rather than pointers, so that a row can carry an embedded NUL by giving an explicit
  // length.
  std::u16string wide;
  std::string utf8;
};

class PlatformTextRoundTrip : public testing::TestWithParam<TextPair> {};

TEST_P(PlatformTextRoundTrip, ConvertsBothWays) {
  const TextPair& c = GetParam();
  // Each direction is compared with the table, not with the other's output, so errors that cancel
  // out still show.
  EXPECT_EQ(Hex(ToUtf8(c.wide)), Hex(c.utf8));
  EXPECT_EQ(Hex16(FromUtf8(c.utf8)), Hex16(c.wide));
}

// The bounds rows sit where the encoded length changes: U+07FF is DF BF, U+0800 is E0 A0 80. The
// "b" literal stands apart because a hex escape would absorb it as another digit.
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

// The number of replacements matters: the cut-off EC 97 gives one U+FFFD, but FF FE gives two.
// After F0 9F, the byte EC must be read again as a new lead. F4 90 80 80 would be 0x110000, one
// past the last code point.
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
    // The brackets show that decoding neither swallows nor loses the neighbours of a bad sequence.
    const std::u16string wide = FromUtf8("<" + bad + ">");
    EXPECT_EQ(wide.find(u'/'), std::u16string::npos) << Hex(bad);
    EXPECT_EQ(wide.find(u'.'), std::u16string::npos) << Hex(bad);
    EXPECT_NE(wide.find(u'\uFFFD'), std::u16string::npos) << Hex(bad);
    // Stops here on a short result, since front() and back() need a non-empty string.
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
      {std::u16string{u'a', 0xD83D}, "a\xEF\xBF\xBD"},  // high at the end
      {std::u16string{0xD83D, u'A'},
       "\xEF\xBF\xBD"
       "A"},  // high then ASCII
      {std::u16string{0xDE00, u'A'},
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
  for (int i = 0; i < 256; ++i) {
    bytes += static_cast<char>(i);
    bytes += static_cast<char>(255 - i);
    // 37 is odd, so its multiples modulo 256 hit each byte value once; i = 7 gives 259, kept as 3.
    bytes += static_cast<char>((i * 37) & 0xFF);
  }
  const std::u16string wide = FromUtf8(bytes);
  for (size_t i = 0; i < wide.size(); ++i) {
    const char16_t c = wide[i];
    if (c >= 0xD800 && c <= 0xDBFF) {
      ASSERT_LT(i + 1, wide.size());
      ASSERT_TRUE(wide[i + 1] >= 0xDC00 && wide[i + 1] <= 0xDFFF) << i;
      // Steps over the low half just checked, which the other branch would reject as unpaired.
      ++i;
    } else {
      ASSERT_FALSE(c >= 0xDC00 && c <= 0xDFFF) << i;
    }
  }
  // Starts from the decoded text, as malformed input bytes cannot be recovered.
  EXPECT_EQ(FromUtf8(ToUtf8(wide)), wide);
}

}  // namespace
}  // namespace platform
