/*
 * Runs ParseBoxScript over two tables of script texts, one that must parse to given lines and one
 * that must fail with a message naming the line at fault. Short makers build the expected events,
 * and Describe turns parsed lines back into text for the failure messages. Both tables pass the
 * same list of box names, so a name is good or bad by that list alone. A last test has two bad
 * lines in one text and pins down which of them is reported. The tests share no changing state, so
 * they can run in any order.
 */
#include "ui/box_script.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace ui {
namespace {

// The expected event holds the code, also where the script gives a name: "key up" and "key left"
// both come to Key(138), "key enter" to Key(139), "key down" and "key right" to Key(140).
ScriptEvent Key(int code) {
  return {ScriptEvent::Type::kKey, code, 0};
}
// The one event here that uses both numbers: "tap 120 45" is expected as a = 120, b = 45. Key and
// Wait leave b at 0.
ScriptEvent Tap(int x, int y) {
  return {ScriptEvent::Type::kTap, x, y};
}
ScriptEvent Wait(int ms) {
  return {ScriptEvent::Type::kWait, ms, 0};
}

// The names a line may wait for.
constexpr std::string_view kNames[] = {"older-version", "trip-older", "trip-not-connected-1"};

// Puts each line in its own brackets, so that an empty line still shows: no lines at all give "",
// one empty line gives "[ ]", and Key(139) waiting for trip-older gives "[ trip-older: key 139 ]".
std::string Describe(const std::vector<ScriptLine>& lines) {
  std::string out;
  for (const ScriptLine& line : lines) {
    out += "[";
    if (!line.box.empty()) out += " " + line.box + ":";
    for (const ScriptEvent& e : line.events) {
      // There is no default: an event type added without a case here would leave no trace in the
      // text, and two differing lists could then read the same in a failure message.
      switch (e.type) {
        case ScriptEvent::Type::kKey:
          out += " key " + std::to_string(e.a);
          break;
        case ScriptEvent::Type::kTap:
          out += " tap " + std::to_string(e.a) + " " + std::to_string(e.b);
          break;
        case ScriptEvent::Type::kWait:
          out += " wait " + std::to_string(e.a);
          break;
      }
    }
    out += " ]";
  }
  return out;
}

struct GoodCase {
  // Becomes the end of the test's name, so it must be unique within its table and hold only
  // letters, digits and underscores, as googletest demands.
  const char* name;
  std::string text;
  // One entry for each line that the parser keeps, empty ones included: {} means no lines, {{}}
  // one line without events. A box name, where there is one, follows the events.
  std::vector<ScriptLine> want;
};

class BoxScriptGood : public testing::TestWithParam<GoodCase> {};

TEST_P(BoxScriptGood, ParsesToTheExpectedLines) {
  const GoodCase& c = GetParam();
  // The EmptyText case depends on this: it expects no lines, so a parser that only appended, or
  // returned early without clearing the list, would leave this key behind and fail.
  std::vector<ScriptLine> lines = {{{Key(139)}}};  // leftovers must be replaced
  std::string error = "untouched";
  ASSERT_TRUE(ParseBoxScript(c.text, kNames, &lines, &error)) << error;
  EXPECT_EQ(lines, c.want) << "got " << Describe(lines) << "\nwant " << Describe(c.want);
}

// The cases on line ends belong together. A blank line or a "-" counts as a line without events,
// while a line with only a comment yields none. A newline ends a line and does not start another:
// "key up\nkey down\n" gives two lines, and "key up\n\n" also gives two, the second empty. A "#"
// cuts off the rest of its line before colons and events are looked at, so neither a bad event nor
// a box name behind it has any effect.
INSTANTIATE_TEST_SUITE_P(
    BoxScript, BoxScriptGood,
    testing::Values(
        GoodCase{"EmptyText", "", {}}, GoodCase{"SingleKey", "key 139", {{{Key(139)}}}},
        GoodCase{"EveryKeyCode", "key 138; key 139; key 140", {{{Key(138), Key(139), Key(140)}}}},
        GoodCase{"EveryKeyName",
                 "key up; key left; key enter; key down; key right",
                 {{{Key(138), Key(138), Key(139), Key(140), Key(140)}}}},
        GoodCase{"Tap", "tap 120 45", {{{Tap(120, 45)}}}},
        GoodCase{"TapCorners", "tap 0 0; tap 399 179", {{{Tap(0, 0), Tap(399, 179)}}}},
        GoodCase{"WaitZero", "wait 0", {{{Wait(0)}}}},
        GoodCase{"Wait", "wait 1500", {{{Wait(1500)}}}},
        GoodCase{"SeveralEvents",
                 "wait 200; tap 10 20 ;key 140;key 139",
                 {{{Wait(200), Tap(10, 20), Key(140), Key(139)}}}},
        GoodCase{
            "EmptyItemsBetweenSemicolonsIgnored", ";key 138;;key 139;", {{{Key(138), Key(139)}}}},
        GoodCase{"TabsAndExtraSpaces", "\t key\t 138  ;  tap\t1   2 \t", {{{Key(138), Tap(1, 2)}}}},
        GoodCase{"OneLinePerBox",
                 "key 139\ntap 5 6\nwait 10",
                 {{{Key(139)}}, {{Tap(5, 6)}}, {{Wait(10)}}}},
        GoodCase{"DashGivesEmptyLine", "-\nkey 139", {{}, {{Key(139)}}}},
        GoodCase{"DashWithSpacesAndComment", "  -  # nothing here\nkey up", {{}, {{Key(138)}}}},
        GoodCase{"EmptyLineGivesEmptyLine", "key up\n\nkey down", {{{Key(138)}}, {}, {{Key(140)}}}},
        GoodCase{
            "BlankLineGivesEmptyLine", "key up\n \t \nkey down", {{{Key(138)}}, {}, {{Key(140)}}}},
        GoodCase{"LoneNewlineIsOneEmptyLine", "\n", {{}}},
        GoodCase{"CommentOnlyLinesSkipped",
                 "# answers for the run\nkey 139\n   # indented comment\n#\nkey 140",
                 {{{Key(139)}}, {{Key(140)}}}},
        GoodCase{
            "TrailingComment", "key 139 # accept\ntap 1 2#no space", {{{Key(139)}}, {{Tap(1, 2)}}}},
        GoodCase{"CommentHidesBadText", "key enter # tap x y; bogus", {{{Key(139)}}}},
        GoodCase{"CrLfLineEnds",
                 "key 139\r\n-\r\n\r\ntap 1 2\r\n",
                 {{{Key(139)}}, {}, {}, {{Tap(1, 2)}}}},
        GoodCase{"FinalNewlineAddsNoLine", "key up\nkey down\n", {{{Key(138)}}, {{Key(140)}}}},
        GoodCase{"FinalEmptyLineBeforeNewlineKept", "key up\n\n", {{{Key(138)}}, {}}},
        GoodCase{"CommentAtEndWithoutNewline", "key up\n# done", {{{Key(138)}}}},
        // Lines that name the box they wait for.
        GoodCase{"NamedLine",
                 "older-version: key up; key enter",
                 {{{Key(138), Key(139)}, "older-version"}}},
        GoodCase{"NamedWithoutSpaceOrWithoutEvents",
                 "trip-older:key 139\ntrip-older:\ntrip-older: -\ntrip-older:#none",
                 {{{Key(139)}, "trip-older"},
                  {{}, "trip-older"},
                  {{}, "trip-older"},
                  {{}, "trip-older"}}},
        GoodCase{"BlanksAroundTheName",
                 " \t older-version \t:  tap 1 2 ",
                 {{{Tap(1, 2)}, "older-version"}}},
        GoodCase{"NamedAmongPlainLines",
                 "key 139\ntrip-not-connected-1: tap 3 4\n-\r\n",
                 {{{Key(139)}}, {{Tap(3, 4)}, "trip-not-connected-1"}, {}}},
        GoodCase{"AColonInACommentNamesNothing", "key 139 # older-version: first", {{{Key(139)}}}}),
    [](const testing::TestParamInfo<GoodCase>& info) { return std::string(info.param.name); });

struct BadCase {
  const char* name;
  // A std::string and not a plain pointer, because one case holds a NUL: it gives its length, 22,
  // since a text taken from the pointer alone would end after "older".
  std::string text;
  int line;             // the line the error must name
  const char* mention;  // a piece of text the message must hold, or ""
};

class BoxScriptBad : public testing::TestWithParam<BadCase> {};

TEST_P(BoxScriptBad, FailsNamingTheLine) {
  const BadCase& c = GetParam();
  std::vector<ScriptLine> lines;
  std::string error;
  ASSERT_FALSE(ParseBoxScript(c.text, kNames, &lines, &error)) << "parsed as " << Describe(lines);
  const std::string prefix = "line " + std::to_string(c.line) + ":";
  EXPECT_EQ(error.rfind(prefix, 0), 0u) << "error: " << error;
  // An empty `mention` is found at position 0 and so accepts any message.
  EXPECT_NE(error.find(c.mention), std::string::npos) << "error: " << error;
}

// Several cases sit just past a limit: 400 and 180 follow the last good tap at 399 179, and
// 2147483648 is one more than an int holds, so it must be refused and not wrap round. The first
// colon ends the name, whatever stands before it: "key 139: older-version" is refused for the name
// 'key 139', and in "older-version: trip-older: key 139" the second name is read as an event.
INSTANTIATE_TEST_SUITE_P(
    BoxScript, BoxScriptBad,
    testing::Values(
        BadCase{"UnknownVerb", "press 139", 1, "press"},
        BadCase{"VerbIsCaseSensitive", "KEY 139", 1, "KEY"},
        BadCase{"DashAmongEvents", "key 139; -", 1, "'-'"},
        BadCase{"KeyWithoutValue", "key", 1, "key"},
        BadCase{"KeyWithTwoValues", "key 139 140", 1, "key"},
        BadCase{"TapWithOneValue", "tap 10", 1, "tap"},
        BadCase{"TapWithThreeValues", "tap 1 2 3", 1, "tap"},
        BadCase{"WaitWithoutValue", "wait", 1, "wait"},
        BadCase{"WaitWithTwoValues", "wait 1 2", 1, "wait"},
        BadCase{"KeyUnknownName", "key escape", 1, "escape"},
        BadCase{"KeyNameIsCaseSensitive", "key Enter", 1, "Enter"},
        BadCase{"KeyZero", "key 0", 1, "'0'"}, BadCase{"KeyOtherCode", "key 13", 1, "'13'"},
        BadCase{"KeyNextToTheKeypad", "key 141", 1, "'141'"},
        BadCase{"KeyLargestInt", "key 2147483647", 1, "key"},
        BadCase{"KeyTrailingLetters", "key 139x", 1, "key"},
        BadCase{"KeyHex", "key 0x8b", 1, "key"}, BadCase{"WaitFraction", "wait 1.5", 1, "wait"},
        BadCase{"TapNotANumber", "tap 1 y", 1, "tap"}, BadCase{"TapLoneMinus", "tap - 5", 1, "tap"},
        BadCase{"KeyPastIntMax", "key 2147483648", 1, "key"},
        BadCase{"WaitFarPastRange", "wait 99999999999999999999999", 1, "wait"},
        BadCase{"TapPastIntMax", "tap 2147483648 0", 1, "tap"},
        BadCase{"TapPastIntMin", "tap 0 -2147483649", 1, "tap"},
        BadCase{"TapNegative", "tap -3 40", 1, "tap -3 40"},
        BadCase{"TapRightOfTheBox", "tap 400 10", 1, "tap 400 10"},
        BadCase{"TapBelowTheBox", "tap 10 180", 1, "tap 10 180"},
        BadCase{"TapInScreenCoordinates", "tap 600 330", 1, "own coordinates"},
        BadCase{"NegativeKey", "key -1", 1, "key"}, BadCase{"NegativeWait", "wait -5", 1, "wait"},
        BadCase{"LaterEventOnTheLine", "key 139; wait 2; jump", 1, "jump"},
        BadCase{"ThirdLine", "key 139\ntap 1 2\nkey x", 3, "key"},
        BadCase{"BadKeyAfterGoodLines", "key up; key enter\n-\nkey middle", 3, "middle"},
        BadCase{"CommentAndEmptyLinesStillCounted", "# header\n\n-\nwait -1", 4, "wait"},
        BadCase{"CrLfLineCounting", "key 139\r\n\r\nbogus 1\r\n", 3, "bogus"},
        // A name that is no box's, or in the wrong place.
        BadCase{"UnknownName", "older-verison: key 139", 1, "'older-verison'"},
        BadCase{"NameIsCaseSensitive", "Older-Version: key 139", 1, "'Older-Version'"},
        BadCase{"NameOfAPicture", "message-03-older-version-no: key 139", 1, "message-03"},
        BadCase{"EmptyName", ": key 139", 1, "''"},
        BadCase{"TheNamesAreListed", "x: -", 1, "older-version, trip-older"},
        BadCase{"TwoNames", "older-version: trip-older: key 139", 1, "'trip-older:'"},
        BadCase{"EventBeforeTheName", "key 139: older-version", 1, "'key 139'"},
        BadCase{"NameWithABlankInside", "older version: key 139", 1, "'older version'"},
        BadCase{"NulInTheName", std::string("older\0version: key 139", 22), 1, "no box's name"},
        BadCase{"BadEventAfterAName", "older-version: key 999", 1, "'999'"},
        BadCase{"NameOnALaterLine", "key 139\n\nnope:key 139", 3, "'nope'"}),
    [](const testing::TestParamInfo<BadCase>& info) { return std::string(info.param.name); });

TEST(BoxScriptErrors, FirstBadLineIsReported) {
  std::vector<ScriptLine> lines;
  std::string error;
  ASSERT_FALSE(ParseBoxScript("key 139\nfoo\nbar", kNames, &lines, &error));
  EXPECT_EQ(error.rfind("line 2:", 0), 0u) << error;
  EXPECT_NE(error.find("foo"), std::string::npos) << error;
  EXPECT_EQ(error.find("bar"), std::string::npos) << error;
}

}  // namespace
}  // namespace ui
