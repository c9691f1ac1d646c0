// Tests of the JSON Lines writer: a line as one object with its time, event
// and fields, strings escaped and bytes that are no UTF-8 told, the file and
// the sinks alike, when each kind of line reaches the file, times on the
// writer's clock, and lines from several threads.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/json_lines.h"
#include "platform/json_string.h"
#include "tests/support/fakes.h"
#include "tests/support/hex_text.h"
#include "tests/support/host_entries.h"
#include "tests/support/json_line.h"
#include "tests/support/json_value.h"
#include "tests/support/log_lines.h"
#include "tests/support/temp_folder.h"

namespace platform {
namespace {

using testing_support::Collector;
using testing_support::Hex;
using testing_support::LExists;
using testing_support::Lines;
using testing_support::ParseLogLine;
using testing_support::ReadFile;
using testing_support::TempFolder;
using testing_support::WriteFile;

std::string Made(const char* event, long long t = 0) {
  return JsonLines::Line(t, event).Finish();
}

TEST(PlatformJsonLines, LineIsOneObjectOfTimeEventAndFieldsInOrder) {
  EXPECT_EQ(JsonLines::Line(1234, "board")
                .Field("code", 5)
                .Field("arg", -1)
                .Field("total", 4294967295u)
                .Field("text", "줄\n바꿈")
                .Flag("sent", true)
                .Flag("found", false)
                .Field("empty", "")
                .Finish(),
            R"({"t":1234,"event":"board","code":5,"arg":-1,"total":4294967295,)"
            R"("text":"줄\n바꿈","sent":true,"found":false,"empty":""})");
  EXPECT_EQ(Made("start"), R"({"t":0,"event":"start"})");
}

struct EscapeCase {
  const char* name;
  std::string text;
  std::string literal;
};

class PlatformJsonLinesEscaping : public testing::TestWithParam<EscapeCase> {};

TEST_P(PlatformJsonLinesEscaping, StringsAreValidJsonAndReadBackUnchanged) {
  const EscapeCase& c = GetParam();
  std::string literal;
  AppendJsonString(literal, c.text);
  EXPECT_EQ(literal, c.literal);

  const std::string line = JsonLines::Line(0, "start").Field("root", c.text).Finish();
  EXPECT_EQ(line.find('\n'), std::string::npos);
  const auto object = ParseLogLine(line);
  ASSERT_EQ(object.size(), 3u) << line;  // t, event, root
  EXPECT_EQ(object[2].first, "root");
  EXPECT_EQ(Hex(object[2].second.Str()), Hex(c.text));
}

INSTANTIATE_TEST_SUITE_P(
    Platform, PlatformJsonLinesEscaping,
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
// them are kept as they are. Names of fields are written alike.
TEST(PlatformJsonLines, BytesThatAreNoUtf8AreWrittenAsHexText) {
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

    const std::string lines[] = {
        JsonLines::Line(0, "start").Field("root", c.bytes).Finish(),
        JsonLines::Line(0, "name-left-out")
            .Field("folder", c.bytes)
            .Field("name", c.bytes)
            .Finish(),
        JsonLines::Line(0, c.bytes).Field(c.bytes, 1).Finish(),
    };
    for (const std::string& line : lines) {
      std::string why;
      const auto parsed = testing_support::JsonLine::Parse(line, &why);
      EXPECT_TRUE(parsed.has_value()) << why << "\nline: " << line;
      EXPECT_NE(line.find(c.literal), std::string::npos) << line;
    }
  }
}

TEST(PlatformJsonLines, FileAndSinksGetTheSameLines) {
  TempFolder dir("platform");
  WriteFile(dir.Path("run.log"), "left over from an earlier run\n");
  SystemClock clock;
  JsonLines log(clock);
  ASSERT_TRUE(log.OpenFile(dir.Path("run.log")));
  Collector first, second;
  first.Attach(log);
  second.Attach(log);
  EXPECT_TRUE(log.active());
  const std::vector<std::string> written = {
      JsonLines::Line(log.Elapsed(), "start").Field("root", dir.path()).Finish(),
      JsonLines::Line(log.Elapsed(), "board").Field("code", 2).Flag("sent", true).Finish(),
      JsonLines::Line(log.Elapsed(), "message").Field("text", "줄\n바꿈").Finish(),
  };
  for (const std::string& line : written) log.WriteNow(line);
  EXPECT_EQ(first.lines, written);
  EXPECT_EQ(second.lines, written);
  const std::string text = ReadFile(dir.Path("run.log"));  // flushed as written
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  EXPECT_EQ(Lines(text), written);
}

// A line written now is in the file before the call returns, with every line
// before it; one that may wait comes with the next line written now; the
// held line comes just before the next line written, and at the close,
// unless a later one replaced it or it was dropped. The sinks hear each line
// as it is written, in the file's order.
TEST(PlatformJsonLines, EachKindOfLineReachesTheFileWhenItsHeaderSays) {
  TempFolder dir("platform");
  const std::string path = dir.Path("run.log");
  const auto in_file = [&] { return Lines(ReadFile(path)); };
  using Written = std::vector<std::string>;
  Collector sink;
  {
    fakes::RecordingClock clock;  // stands still: the flusher never flushes
    JsonLines log(clock);
    ASSERT_TRUE(log.OpenFile(path));
    sink.Attach(log);

    log.WriteNow(Made("a"));
    EXPECT_EQ(in_file(), Written{Made("a")});
    log.WriteSoon(Made("b"));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(in_file(), Written{Made("a")});
    EXPECT_EQ(sink.lines, (Written{Made("a"), Made("b")}));

    log.Hold(Made("c1"));
    log.Hold(Made("c2"));  // replaces c1, which is never written
    EXPECT_EQ(sink.lines.size(), 2u);
    log.WriteNow(Made("d"));
    EXPECT_EQ(in_file(), (Written{Made("a"), Made("b"), Made("c2"), Made("d")}));

    log.Hold(Made("e"));
    log.DropHeld();
    log.Hold(Made("f"));
    log.WriteSoon(Made("g"));  // the held line goes before this one too
    log.WriteNow(Made("h"));
    log.Hold(Made("i"));  // written at the close
    EXPECT_EQ(in_file().size(), 7u);
  }
  const Written all = {Made("a"), Made("b"), Made("c2"), Made("d"),
                       Made("f"), Made("g"), Made("h"),  Made("i")};
  EXPECT_EQ(in_file(), all);
  EXPECT_EQ(sink.lines, all);
}

// Lines that may wait reach the file within 100 ms of the writer's clock,
// with nothing written after them: none sooner while the clock stands
// still. The held line is no such line: it waits for the next one.
TEST(PlatformJsonLines, LinesThatMayWaitReachTheFileEvery100MsOfItsClock) {
  TempFolder dir("platform");
  const auto lines_in_file = [&] { return Lines(ReadFile(dir.Path("run.log"))).size(); };
  {
    fakes::RecordingClock clock;  // moved by the test alone
    JsonLines log(clock);
    ASSERT_TRUE(log.OpenFile(dir.Path("run.log")));
    log.WriteNow(Made("now"));
    log.WriteSoon(Made("soon"));
    log.Hold(Made("held"));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(lines_in_file(), 1u);
    clock.Advance(100);
    for (int i = 0; i < 2000 && lines_in_file() < 2; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(lines_in_file(), 2u);
  }
  EXPECT_EQ(lines_in_file(), 3u);
}

// "t" is milliseconds on the writer's clock since it was made or restarted,
// whatever the clock read when the writer was made.
TEST(PlatformJsonLines, TimesAreMillisecondsOnItsClockSinceMadeOrRestarted) {
  fakes::RecordingClock clock;
  clock.Advance(5000);
  JsonLines log(clock);
  clock.Advance(7);
  EXPECT_EQ(log.Elapsed(), 7);
  log.RestartTime();
  EXPECT_EQ(log.Elapsed(), 0);
  clock.Advance(1234);
  EXPECT_EQ(log.Elapsed(), 1234);
}

TEST(PlatformJsonLines, UnusableFileIsRefusedAndSinksStillWork) {
  TempFolder dir("platform");
  SystemClock clock;
  JsonLines log(clock);
  EXPECT_FALSE(log.OpenFile(dir.Path("missing/run.log")));
  EXPECT_FALSE(log.OpenFile(dir.path()));
  EXPECT_FALSE(log.active());  // nowhere to go yet
  Collector sink;
  sink.Attach(log);
  EXPECT_TRUE(log.active());
  log.WriteNow(Made("launcher"));
  EXPECT_EQ(sink.lines.size(), 1u);
  EXPECT_FALSE(LExists(dir.Path("missing")));
}

TEST(PlatformJsonLines, LinesFromSeveralThreadsStayWholeInEachThreadsOrder) {
  TempFolder dir("platform");
  {
    SystemClock clock;
    JsonLines log(clock);
    ASSERT_TRUE(log.OpenFile(dir.Path("run.log")));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&log, t] {
        for (int i = 0; i < 100; ++i) {
          const std::string line =
              JsonLines::Line(log.Elapsed(), "board").Field("code", t).Field("arg", i).Finish();
          if (i % 2 == 0) {
            log.WriteNow(line);
          } else {
            log.WriteSoon(line);
          }
        }
      });
    }
    for (auto& thread : threads) thread.join();
  }
  const std::vector<std::string> lines = Lines(ReadFile(dir.Path("run.log")));
  ASSERT_EQ(lines.size(), 400u);
  std::map<int64_t, int64_t> next;  // per thread, the line it writes next
  for (const std::string& line : lines) {
    const auto object = ParseLogLine(line);
    ASSERT_EQ(object.size(), 4u) << line;
    EXPECT_EQ(object[3].second.Int(), next[object[2].second.Int()]++) << line;
  }
  EXPECT_EQ(next, (std::map<int64_t, int64_t>{{0, 100}, {1, 100}, {2, 100}, {3, 100}}));
}

}  // namespace
}  // namespace platform
