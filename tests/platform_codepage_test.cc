// Tests of the code page conversions between UTF-16 and the unit's ANSI code
// page: round trips, unmappable characters, invalid bytes, long texts and
// several threads at once.

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/codepage.h"
#include "tests/support/hex_text.h"

namespace platform {
namespace {

using testing_support::Hex;
using testing_support::Hex16;

// Checks ToAnsi and FromAnsi against byte sequences written out by hand. AnsiCase pairs a UTF-16
// text with its code page bytes and feeds two parameterised suites, one converting both ways and
// one only towards the code page; its name becomes part of the test's name, so it has to be unique
// in its suite and made of letters and digits. The plain tests below cover length, invalid input
// and threads. Many comparisons go through Hex or Hex16, so that a failure prints readable codes.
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

// A fixture apart from the round trip's, because these conversions lose information: "caf?" comes
// back as "caf?", not as the accented word.
class PlatformCodepageUnmappable : public testing::TestWithParam<AnsiCase> {};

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
  // Longer than the conversion's largest window of input, with characters
  // that cannot be converted scattered in, some in runs, so that double-byte
  // characters fall across the ends of windows of every size. `to_ansi` is
  // `wide` as the code page holds it (each unmappable character a question
  // mark); `from_ansi` is `ansi` read back (each invalid byte U+FFFD).
  std::u16string wide, from_ansi;
  std::string ansi, to_ansi;
  for (int i = 0; i < 100000; ++i) {
    if (i % 97 == 13 || (i > 50000 && i < 50300)) {
      wide += u"\U0001F600";
      to_ansi += '?';
      ansi += '\xFF';
      from_ansi += u'\uFFFD';
    } else if (i % 3 == 0) {
      wide += u"a";
      to_ansi += 'a';
      ansi += 'a';
      from_ansi += u'a';
    } else {
      wide += u"업";
      to_ansi += "\xBE\xF7";
      ansi += "\xBE\xF7";
      from_ansi += u"업";
    }
  }
  EXPECT_EQ(ToAnsi(wide), to_ansi);
  EXPECT_EQ(FromAnsi(ansi), from_ansi);
}

TEST(PlatformCodepage, InvalidAnsiBytesBecomeReplacementCharacter) {
  // The first literal is split before "b", which would otherwise be read as a further digit of the
  // hex escape. That "b" must survive: the bad byte alone is replaced.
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
  const std::string ansi = ToAnsi(wide);
  // Settles the single-threaded result first, so that a mismatch counted below comes from running
  // at once.
  ASSERT_EQ(FromAnsi(ansi), wide);
  std::vector<int> bad(4, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // `t` is copied because the loop changes it while the thread runs. The rest is shared by
    // reference and outlives the threads, which are joined before the test ends; each thread
    // counts in its own element of `bad`, so no lock is needed.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        if (ToAnsi(wide) != ansi || FromAnsi(ansi) != wide) ++bad[t];
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(bad, std::vector<int>(4, 0));
}

}  // namespace
}  // namespace platform
