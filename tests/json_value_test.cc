// Tests of the tests' JSON reader: what it reads, what it refuses and why,
// and how its typed access fails.

#include "tests/support/json_value.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/damaged_text.h"

namespace {

using testing_support::JsonValue;

// The tree in a compact form: strings in quotes as they were decoded, with
// no escapes, so that the tables below can say what a document reads as.
std::string Describe(const JsonValue& value) {
  // There is no default case, so a compiler that warns about unhandled enumerators can point here
  // when Kind gains one.
  switch (value.kind()) {
    case JsonValue::Kind::kNull:
      return "null";
    case JsonValue::Kind::kBool:
      return value.Bool() ? "true" : "false";
    case JsonValue::Kind::kInt:
      return std::to_string(value.Int());
    case JsonValue::Kind::kString:
      return '"' + value.Str() + '"';
    case JsonValue::Kind::kArray: {
      std::string out = "[";
      for (const JsonValue& item : value.Items()) {
        // The opening bracket already counts as one character, so a size above 1 means an item was
        // written. For [1,2] the size is 1 before the first item, giving no comma, and 2 before
        // the second, giving one.
        if (out.size() > 1) out += ',';
        out += Describe(item);
      }
      return out + "]";
    }
    case JsonValue::Kind::kObject: {
      std::string out = "{";
      for (const auto& [name, member] : value.Members()) {
        if (out.size() > 1) out += ',';
        out += '"' + name + "\":" + Describe(member);
      }
      return out + "}";
    }
  }
  // Reached only if kind() yields a value outside the cases above; it also gives the function a
  // return on every path.
  return "?";
}

// Besides the plain kinds, the rows fix some rules: -0 reads as 0, both ends of the signed 64-bit
// range fit, an empty name is allowed, and members keep the order they were written in (z, a, m)
// instead of being sorted. A name may recur at different depths, since duplicates count within one
// object.
TEST(JsonValue, ReadsEachKindOfDocument) {
  // 64 open brackets are the deepest nesting accepted; the table of refusals holds the same text
  // with 65.
  const std::string deepest = std::string(64, '[') + std::string(64, ']');
  const struct {
    std::string text;
    std::string reads_as;
  } cases[] = {
      {"null", "null"},
      {" true ", "true"},
      {"\t\r\nfalse\n", "false"},
      {"0", "0"},
      {"-0", "0"},
      {"-12", "-12"},
      {"9223372036854775807", "9223372036854775807"},
      {"-9223372036854775808", "-9223372036854775808"},
      {R"("")", R"("")"},
      {R"("a b")", R"("a b")"},
      {"[]", "[]"},
      {"{}", "{}"},
      {"[ ]", "[]"},
      {"{ }", "{}"},
      {R"([1, [2, [3, []]], {"a": null}, "x", true])", R"([1,[2,[3,[]]],{"a":null},"x",true])"},
      {R"({"z":1,"a":2,"m":3})", R"({"z":1,"a":2,"m":3})"},
      {R"({"":0})", R"({"":0})"},
      {R"({"a":{"a":{"a":true}}})", R"({"a":{"a":{"a":true}}})"},
      {R"({"a":1,"\u0061b":2})", R"({"a":1,"ab":2})"},
      {R"( { "files" : [ { "name" : "a.bin" , "size" : 12 } ] , "ok" : false } )",
       R"({"files":[{"name":"a.bin","size":12}],"ok":false})"},
      {deepest, deepest},
  };
  for (const auto& c : cases) {
    std::string error;
    const auto value = JsonValue::Parse(c.text, &error);
    // The assertion ends the test at the first refused row, because the next lines dereference the
    // value.
    ASSERT_TRUE(value.has_value()) << c.text << ": " << error;
    EXPECT_EQ(Describe(*value), c.reads_as) << c.text;
    // text() is the input as given, blanks included: for " true " it has six characters although
    // the value reads as true.
    EXPECT_EQ(value->text(), c.text);
  }
}

TEST(JsonValue, DecodesStringsToUtf8) {
  const struct {
    const char* text;
    std::string bytes;
  } cases[] = {
      {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
      {R"("\u0041\u00e9\u00E9")", "Aéé"},
      {R"("\uD55C\ud55c")", "한한"},
      {R"("\ud83d\ude00")", "😀"},
      {R"("\u0000")", std::string(1, '\0')},
      {R"("\u007f\u0080\u07ff\u0800\uffff")", "\x7f\xc2\x80\xdf\xbf\xe0\xa0\x80\xef\xbf\xbf"},
      {R"("\udbff\udfff")", "\xf4\x8f\xbf\xbf"},
      {"\"업그레이드 é😀\"", "업그레이드 é😀"},
      {"\"\x7f\xf4\x8f\xbf\xbf\"", "\x7f\xf4\x8f\xbf\xbf"},
  };
  for (const auto& c : cases) {
    std::string error;
    const auto value = JsonValue::Parse(c.text, &error);
    ASSERT_TRUE(value.has_value()) << c.text << ": " << error;
    EXPECT_EQ(value->Str(), c.bytes) << c.text;
  }
}

TEST(JsonValue, RefusesWithWhatIsWrongAndWhere) {
  std::string deep_objects;
  // Each opening takes five bytes, so the 65th brace stands at 64 * 5 = 320. Nothing closes the
  // objects: the depth has to be refused before the end of the text is noticed.
  for (int i = 0; i < 65; ++i) deep_objects += R"({"a":)";
  const struct {
    // Rows with a zero byte give the length explicitly; built from the bare literal, the string
    // would stop at that byte.
    std::string text;
    std::string error;
  } cases[] = {
      {"", "expected a value at byte 0"},
      {"   ", "expected a value at byte 3"},
      {"[1,2", "expected ',' or ']' at byte 4"},
      {R"({"a":1)", "expected ',' or '}' at byte 6"},
      {R"({"a":)", "expected a value at byte 5"},
      {R"({"a")", "expected ':' after a name at byte 4"},
      {R"({"a" 1})", "expected ':' after a name at byte 5"},
      {R"("abc)", "unterminated string at byte 4"},
      {R"("abc\)", "unterminated escape at byte 5"},
      {"[1 2]", "expected ',' or ']' at byte 3"},
      {"{} x", "text after the value at byte 3"},
      {"{}{}", "text after the value at byte 2"},
      {"1 2", "text after the value at byte 2"},
      {std::string("{}\0", 3), "text after the value at byte 2"},
      {R"({"a":1,})", "expected a name at byte 7"},
      {R"({,"a":1})", "expected a name at byte 1"},
      {"[1,]", "expected a value at byte 3"},
      {"[,1]", "expected a value at byte 1"},
      {"{a:1}", "expected a name at byte 1"},
      {"{'a':1}", "expected a name at byte 1"},
      {R"({"a":1,"a":2})", "duplicate name 'a' at byte 7"},
      {R"({"b":{"a":1,"a":[]}})", "duplicate name 'a' at byte 12"},
      {R"({"a":1,"\u0061":2})", "duplicate name 'a' at byte 7"},
      {"1.5", "only integers are expected at byte 1"},
      {"1e3", "only integers are expected at byte 1"},
      {"[-2E3]", "only integers are expected at byte 3"},
      {"01", "leading zero at byte 0"},
      {"-", "expected a digit at byte 1"},
      {"-a", "expected a digit at byte 1"},
      {"+1", "expected a value at byte 0"},
      {"9223372036854775808", "integer out of range at byte 19"},
      {"-9223372036854775809", "integer out of range at byte 19"},
      {"99999999999999999999", "integer out of range at byte 18"},
      {"tru", "expected a value at byte 0"},
      {"True", "expected a value at byte 0"},
      {"nul", "expected a value at byte 0"},
      {"truex", "text after the value at byte 4"},
      {R"(["\x"])", "unknown escape at byte 3"},
      {R"("\U0041")", "unknown escape at byte 2"},
      {R"("\u12")", "short \\u escape at byte 3"},
      {R"("\u12g4")", "bad hex digit in \\u escape at byte 3"},
      {R"("\udc00")", "lone low surrogate at byte 1"},
      {R"("a\ud800")", "high surrogate without its low half at byte 2"},
      {R"("\ud800x")", "high surrogate without its low half at byte 1"},
      {R"("\ud800\u0041")", "high surrogate without its low half at byte 1"},
      {R"("\ud800\ud800")", "high surrogate without its low half at byte 1"},
      {R"("\ud800\u00")", "short \\u escape at byte 9"},
      {"\"tab\there\"", "control character in a string at byte 4"},
      {"\"line\nbreak\"", "control character in a string at byte 5"},
      {std::string("\"\0\"", 3), "control character in a string at byte 1"},
      {"\"\x80\"", "invalid UTF-8 at byte 1"},
      {"\"\xff\"", "invalid UTF-8 at byte 1"},
      {"\"\xc0\xaf\"", "invalid UTF-8 at byte 1"},
      {"\"\xe0\x80\xaf\"", "invalid UTF-8 at byte 1"},
      {"\"\xf0\x80\x80\xaf\"", "invalid UTF-8 at byte 1"},
      {"\"\xed\xa0\x80\"", "invalid UTF-8 at byte 1"},
      {"\"\xf4\x90\x80\x80\"", "invalid UTF-8 at byte 1"},
      {"\"\xe2\x82\"", "invalid UTF-8 at byte 1"},
      {"\"\xe2\x82", "truncated UTF-8 at byte 1"},
      {"{\"a\xff\":1}", "invalid UTF-8 at byte 3"},
      {"\xef\xbb\xbf{}", "expected a value at byte 0"},
      {std::string(65, '[') + std::string(65, ']'), "nesting deeper than 64 at byte 64"},
      {deep_objects, "nesting deeper than 64 at byte 320"},
  };
  for (const auto& c : cases) {
    std::string error;
    // Both checks let the loop go on, so one run reports every row that differs.
    EXPECT_FALSE(JsonValue::Parse(c.text, &error).has_value()) << "accepted: " << c.text;
    EXPECT_EQ(error, c.error) << c.text;
  }
}

TEST(JsonValue, ReachesMembersAndItemsByName) {
  const std::string text =
      R"({"files":[{"name":"a.bin","size":12},{"name":"b","size":0}],"ok":false,"none":null})";
  const auto doc = JsonValue::Parse(text);
  ASSERT_TRUE(doc.has_value());
  EXPECT_EQ(doc->Size(), 3u);
  EXPECT_TRUE(doc->Has("ok"));
  // "size" occurs only inside the items of "files": Has looks at the value's own members, not
  // deeper.
  EXPECT_FALSE(doc->Has("size"));
  EXPECT_FALSE((*doc)["ok"].Bool());
  EXPECT_TRUE((*doc)["none"].IsNull());
  EXPECT_FALSE((*doc)["ok"].IsNull());

  const JsonValue& files = (*doc)["files"];
  // Fatal, because the lines below index both items.
  ASSERT_EQ(files.Size(), 2u);
  ASSERT_EQ(files.Items().size(), 2u);
  EXPECT_EQ(files.At(1)["name"].Str(), "b");
  EXPECT_EQ(files.At(0)["size"].Int(), 12);
  EXPECT_EQ(files.Items()[0]["name"].Str(), "a.bin");
  // A path joins member names with dots and puts item indexes in brackets; the top value's path is
  // empty.
  EXPECT_EQ(files.At(1)["size"].path(), "files[1].size");
  EXPECT_EQ(doc->path(), "");

  std::vector<std::string> names;
  for (const auto& member : files.At(0).Members()) names.push_back(member.first);
  EXPECT_EQ(names, (std::vector<std::string>{"name", "size"}));
}

TEST(JsonValue, WrongKindOrMissingPlaceThrowsNamingItAndTheText) {
  // The member with the empty name is there for its path, which must show it as "" to stay
  // readable: '"".x'.
  const std::string text = R"({"files":[{"name":"a","size":1}],"n":null,"":{"x":true}})";
  const auto doc = JsonValue::Parse(text);
  ASSERT_TRUE(doc.has_value());
  const struct {
    // Each row carries its own access as a callable, so one loop can run them all and catch what
    // they throw.
    std::function<void(const JsonValue&)> use;
    std::string message;
  } cases[] = {
      {[](const JsonValue& d) { d["missing"]; }, "the top value has no member 'missing'"},
      {[](const JsonValue& d) { d["files"].At(0)["size"].Str(); },
       "'files[0].size' is an integer, not a string"},
      {[](const JsonValue& d) { d["files"].At(0)["name"].Int(); },
       "'files[0].name' is a string, not an integer"},
      {[](const JsonValue& d) { d["files"].At(3); }, "'files' has no item 3 (it has 1)"},
      {[](const JsonValue& d) { d["files"]["name"]; }, "'files' is an array, not an object"},
      {[](const JsonValue& d) { d["files"].Has("name"); }, "'files' is an array, not an object"},
      {[](const JsonValue& d) { d["n"].Bool(); }, "'n' is null, not true or false"},
      {[](const JsonValue& d) { d[""]["x"].Members(); },
       "'\"\".x' is true or false, not an object"},
      {[](const JsonValue& d) { d.At(0); }, "the top value is an object, not an array"},
      {[](const JsonValue& d) { d.Items(); }, "the top value is an object, not an array"},
      {[](const JsonValue& d) { d["files"].At(0)["name"].Size(); },
       "'files[0].name' is a string, not an array or object"},
  };
  for (const auto& c : cases) {
    try {
      c.use(*doc);
      // Reached only when the access returned normally. An exception of another type is not caught
      // here and fails the test through the framework.
      ADD_FAILURE() << "no exception; expected: " << c.message;
    } catch (const std::out_of_range& e) {
      // The rows leave out the common tail: the message ends with the whole document, even when
      // the access failed deep inside it.
      EXPECT_EQ(e.what(), c.message + ", in " + text);
    }
  }
}

TEST(JsonValue, PartsKeepTheDocumentWhenItIsGone) {
  const std::string text = R"({"a":[1,{"b":"c"}]})";
  // Declared outside the block so that it outlives both the document and the string it was parsed
  // from.
  std::optional<JsonValue> part;
  {
    // A separate copy that dies with the block; parsing text itself would leave the source alive
    // and prove less.
    const std::string gone = text;
    const auto doc = JsonValue::Parse(gone);
    ASSERT_TRUE(doc.has_value());
    part = (*doc)["a"].At(1);
  }
  EXPECT_EQ(part->path(), "a[1]");
  // The part still gives the whole document's text, not just its own {"b":"c"}.
  EXPECT_EQ(part->text(), text);
  EXPECT_EQ((*part)["b"].Str(), "c");
  // A failed access needs the path and the text for its message, so this path too has to work
  // after the document is gone.
  EXPECT_THROW((*part)["c"], std::out_of_range);
}

TEST(JsonValue, SurvivesRandomDamageToANestedDocument) {
  // In the raw literals the backslashes reach the parser as JSON escapes. The text mixes escapes,
  // a surrogate pair, multi-byte characters, a negative number and empty containers, giving damage
  // many different places to land.
  const std::string good =
      R"({"files":[{"name":"업그레이드 \"파일\"\n\u00e9\ud83d\ude00","size":-12},[[],{}]],)"
      R"("ok":true,"none":null,"counts":{"changed":0,"missing":7}})";
  // Shows that the undamaged text is accepted, so that later refusals come from the damage.
  ASSERT_TRUE(JsonValue::Parse(good).has_value());
  // The fixed seed starts the engine in the same state on every run.
  std::mt19937 random(20240611u);
  for (int round = 0; round < 20000; ++round) {
    const std::string text = testing_support::DamagedText(good, random);
    std::string error;
    // Damage may leave valid JSON, which is no failure; such a round shows only that parsing
    // returned.
    if (JsonValue::Parse(text, &error).has_value()) continue;
    // The reason ends with a place inside the text or just past its end.
    const size_t at = error.rfind(" at byte ");
    // Without this stop, npos + 9 would wrap round to 8 and the number would be read from the
    // middle of the message.
    ASSERT_NE(at, std::string::npos) << error;
    // The marker " at byte " is 9 characters long, so the number starts at + 9. Equality is
    // allowed because a text that ends too early is refused at its end: three blanks give byte 3
    // with size 3.
    EXPECT_LE(std::stoul(error.substr(at + 9)), text.size()) << error << ": " << text;
  }
}

}  // namespace
