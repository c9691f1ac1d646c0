// refirm-pack report in process: the log reader's bounds and refusals, the
// summary of each ending, the matching of pictures to moments, the escaping
// of what the log holds, and the command's outputs and exit statuses.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/json_value.h"
#include "tests/support/pack_run.h"
#include "tests/support/report_logs.h"
#include "tests/support/temp_folder.h"
#include "tools/pack/report.h"
#include "tools/pack/run_log_reader.h"

namespace {

using namespace testing_support;

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Returns the first decision called `name`. A miss is recorded as a non-fatal failure and falls
// back to the first decision, so the test runs on but the summary must hold at least one. The
// reference points into `s`, which has to outlive it: keep the summary in a variable.
const pack::Decision& DecisionNamed(const pack::RunSummary& s, const std::string& name) {
  for (const pack::Decision& d : s.decisions) {
    if (d.name == name) return d;
  }
  ADD_FAILURE() << "no decision " << name;
  return s.decisions.front();
}

// Joins the lines so that one Contains call can search the whole decision. Each line keeps its own
// line end, so a searched part without one can't match across two lines.
std::string Lines(const pack::Decision& d) {
  std::string text;
  for (const std::string& line : d.lines) text += line + "\n";
  return text;
}

// Each case gives one line and a part of the reason expected for refusing it. The raw strings hand
// backslashes to the reader untouched; the last case is an ordinary string because it needs a real
// 0x01 byte inside the value.
TEST(RunLogReader, TellsEachLineItCannotReadAndReadsTheRest) {
  struct Case {
    std::string line;
    std::string why;  // empty: the line reads
  };
  const std::vector<Case> cases = {
      {R"({"t":5,"event":"board","code":2,"arg":0,"sent":true})", ""},
      {R"( {"t":5, "event":"x", "f":-1.5e3, "n":null} )", ""},
      {R"({"t":5,"event":"x","s":"\u00e9\ud83d\ude00\/"})", ""},
      {R"(not json)", "not a JSON object"},
      {R"({"t":5,"event":"x","a":[1]})", "a nested value"},
      {R"({"t":5,"event":"x","s":"\q"})", "an unknown escape"},
      {R"({"t":5,"event":"x","s":"\ud800"})", "a lone high surrogate"},
      {R"({"t":5,"event":"x","s":"open)", "without its closing quote"},
      {R"({"t":5,"event":"x"} trailing)", "bytes after the object"},
      {R"({"event":"x"})", "no time"},
      {R"({"t":-1,"event":"x"})", "no time"},
      {R"({"t":5,"event":""})", "no event"},
      {R"({"t":5,"event":"x",})", "a field without a quoted name"},
      {std::string("{\"t\":5,\"event\":\"x\",\"s\":\"a\x01\"}"), "a control character"},
  };
  // The event and the reason are made anew for each case, so nothing left by an earlier line can
  // satisfy a check.
  for (const Case& c : cases) {
    pack::LogEvent event;
    std::string why;
    SCOPED_TRACE(c.line);
    // The expected result comes from the table: an empty `why` means the line must read, any other
    // text means it must be refused.
    EXPECT_EQ(pack::ReadLogLine(c.line, &event, &why), c.why.empty()) << why;
    if (!c.why.empty()) {
      EXPECT_TRUE(Contains(why, c.why)) << why;
    }
  }

  pack::LogEvent event;
  std::string why;
  ASSERT_TRUE(
      pack::ReadLogLine(R"({"t":5,"event":"x","s":"\u00e9\ud83d\ude00","f":1.5})", &event, &why));
  EXPECT_EQ(event.Text("s"), "é😀");
  EXPECT_EQ(event.Text("f"), "1.5");
  // A number with a fraction has no integer reading, so Int gives back the caller's fallback, -7,
  // and doesn't cut 1.5 down to 1.
  EXPECT_EQ(event.Int("f", -7), -7);
  // A byte of no UTF-8 sequence is kept as the run log writes one.
  pack::LogEvent raw;
  // 0xB0 is a continuation byte and can't begin a UTF-8 sequence. The line is still accepted, and
  // each such byte becomes four plain characters, a backslash, x and two lower-case hex digits.
  ASSERT_TRUE(pack::ReadLogLine("{\"t\":1,\"event\":\"x\",\"s\":\"a\xB0\xA1z\"}", &raw, &why));
  EXPECT_EQ(raw.Text("s"), "a\\xb0\\xa1z");

  const std::string log = UpgradedLog();
  const size_t second = log.find('\n') + 1;
  const std::string damaged = log.substr(0, second) + "{\"t\":3,garbage\n" + log.substr(second);
  const pack::RunLogRead read = pack::ReadRunLog(damaged);
  ASSERT_EQ(read.problems.size(), 1u);
  EXPECT_EQ(read.problems[0].kind, "damaged");
  EXPECT_EQ(read.problems[0].line, 2u);
  EXPECT_EQ(read.events.back().event, "end");
  // Events keep their line number in the text as given, damaged lines included; a count of
  // readable lines alone would give 14 here.
  EXPECT_EQ(read.events.back().line, 15u);
}

TEST(RunLogReader, BoundsWhatAHostileLogCosts) {
  // A valid first line, put before the cases that test something else, so that a missing start
  // isn't the first problem they report.
  const std::string start = R"({"t":0,"event":"start","schema":1,"root":"/"})"
                            "\n";
  std::string many_fields = R"({"t":1,"event":"x")";
  // The `<=` adds kMaxLogFields + 1 fields, which is past the bound even before `t` and `event`
  // are counted.
  for (size_t i = 0; i <= pack::kMaxLogFields; ++i) many_fields += ",\"f\":1";
  // Each log breaks one rule. In the first, the string value alone is kMaxLogLineBytes long, so
  // the text around it takes the line over the limit. In the last, the text stops inside a value
  // and has no line end, which makes it cut and not damaged.
  const struct {
    std::string log;
    std::string kind;
  } cases[] = {
      {start + "{\"t\":1,\"event\":\"x\",\"s\":\"" + std::string(pack::kMaxLogLineBytes, 'a') +
           "\"}\n",
       "too-long"},
      {start + many_fields + "}\n", "damaged"},
      {start + std::string(pack::kMaxLogLines + 5, '\n'), "too-many-lines"},
      {R"({"t":0,"event":"start","schema":2,"root":"/"})"
       "\n",
       "schema"},
      {R"({"t":0,"event":"board","code":1,"arg":0,"sent":true})"
       "\n",
       "no-start"},
      {start + R"({"t":1,"event":"end","how":"re)", "cut"},
  };
  for (const auto& c : cases) {
    const pack::RunLogRead read = pack::ReadRunLog(c.log);
    SCOPED_TRACE(c.kind);
    ASSERT_FALSE(read.problems.empty());
    EXPECT_EQ(read.problems.front().kind, c.kind) << read.problems.front().text;
    // No case holds a readable end event, so the missing end is reported too, after the problem
    // the case is about.
    EXPECT_EQ(read.problems.back().kind, "no-end");
    // The line count stays within the bound even for the log that has more lines than that.
    EXPECT_LE(read.lines, pack::kMaxLogLines);
  }
}

TEST(RunReport, SummarisesEachEnding) {
  pack::RunSummary up = pack::Summarise("up.log", UpgradedLog());
  EXPECT_TRUE(up.whole());
  EXPECT_EQ(up.headline, "Upgraded");
  EXPECT_EQ(DecisionNamed(up, "version").result, "go-on");
  EXPECT_EQ(DecisionNamed(up, "crc-gate").result, "passed");
  EXPECT_EQ(DecisionNamed(up, "capacity").result, "fits");
  // The kinds are gathered into one list so that a single comparison checks both their number and
  // their order.
  std::vector<std::string> kinds;
  for (const pack::Moment& m : up.timeline) kinds.push_back(m.kind);
  EXPECT_EQ(kinds, (std::vector<std::string>{"phase", "phase", "phase", "closing", "box", "end"}));
  // A phase lasts from its first line to the first event after its last.
  EXPECT_EQ(up.timeline[2].title, "104 copying the files");
  EXPECT_EQ(up.timeline[2].start, 100);
  EXPECT_EQ(up.timeline[2].end, 310);
  EXPECT_EQ(up.timeline[4].title, "box: the upgrade is complete; the unit reboots");
  EXPECT_EQ(up.timeline[4].end - up.timeline[4].start, 3000);

  const pack::RunSummary gate = pack::Summarise("gate.log", GateRefusedLog());
  EXPECT_EQ(gate.headline, "Refused: the CRC gate failed");
  EXPECT_EQ(gate.detail, "crcApp.ini differs: \\SD_CARD\\SYSTEM\\App\\main.exe changed");
  // The detail above names one difference only; the decision's lines must tell both, the changed
  // file with its two checksums and the file the manifest lacks.
  const std::string faults = Lines(DecisionNamed(gate, "crc-gate"));
  EXPECT_TRUE(Contains(faults,
                       "crcApp.ini: changed \\SD_CARD\\SYSTEM\\App\\main.exe (the "
                       "package's manifest says 0xCBF43926, the unit made 0x3610A686)"))
      << faults;
  EXPECT_TRUE(Contains(faults, "not-in-manifest \\SD_CARD\\SYSTEM\\App\\new.txt")) << faults;
  EXPECT_EQ(gate.differences.size(), 2u);

  const pack::RunSummary signature = pack::Summarise("sig.log", SignatureRefusedLog());
  EXPECT_EQ(signature.headline, "Refused: the package's signature failed");
  EXPECT_EQ(DecisionNamed(signature, "signature").result, "bad-signature");
  EXPECT_EQ(DecisionNamed(signature, "markers").result, "ignored");
  EXPECT_TRUE(Contains(Lines(DecisionNamed(signature, "markers")), "체크하지마 ignored"));

  const pack::RunSummary trip = pack::Summarise("trip.log", TripLog());
  const pack::Moment& box = trip.timeline[1];
  EXPECT_EQ(box.title, "box: the firmware is the same version; upgrade?");
  // The whole list is compared, so the order counts too: the question with its line break kept,
  // the answer, who gave it, then the timeout.
  EXPECT_EQ(box.lines, (std::vector<std::string>{
                           "펌웨어가 동일 버전입니다.\n업그레이드 하시겠습니까?", "answer: Yes (1)",
                           "answered by script line 1", "no timeout"}));
  const auto transfer =
      std::find_if(trip.timeline.begin(), trip.timeline.end(),
                   [](const pack::Moment& m) { return m.title.starts_with("TRIP transfer"); });
  // Stops the test when no such moment exists, since the checks below dereference the iterator.
  ASSERT_NE(transfer, trip.timeline.end());
  EXPECT_EQ(transfer->title, "TRIP transfer: sent");
  EXPECT_EQ(transfer->start, 1000);  // the TRIP phase's start
  EXPECT_EQ(transfer->end, 4010);
  EXPECT_EQ(trip.skipped,
            (std::vector<std::pair<std::string, std::string>>{{"os-image", "declined"}}));

  // A status line without its code opens a phase all the same.
  const pack::RunSummary codeless =
      pack::Summarise("codeless.log", R"({"t":0,"event":"start","schema":1,"root":"/"}
{"t":3,"event":"status","done":1,"total":2}
{"t":4,"event":"status","code":-1,"done":2,"total":2}
{"t":9,"event":"status","code":108,"done":1,"total":2}
{"t":12,"event":"flash","step":"boot-loader","result":"ok","percent":100}
)");
  // Phases that follow one another: the first ends where the next begins.
  ASSERT_EQ(codeless.timeline.size(), 3u);
  // The lines at 3 and 4 share one phase, so a missing code and -1 count as the same; otherwise
  // this phase would end at 4. Code 108 at 9 closes it, and the flash event at 12 closes the next.
  EXPECT_EQ(codeless.timeline[0].end, 9);
  EXPECT_EQ(codeless.timeline[1].end, 12);

  // A reason the report has no words of its own for reads as the tool's.
  const pack::RunSummary rollback =
      pack::Summarise("rollback.log", R"({"t":0,"event":"start","schema":1,"root":"/"}
{"t":5,"event":"end","how":"cancel","outcome":"refused","reason":"rollback","detail":"","skipped":""}
)");
  EXPECT_EQ(rollback.headline, "Refused: the package's release counter is below the unit's floor");

  const pack::RunSummary cut = pack::Summarise("cut.log", CutLog());
  EXPECT_FALSE(cut.whole());
  EXPECT_FALSE(cut.ended);
  EXPECT_EQ(cut.headline, "Unknown: the log ends before the run did");
  EXPECT_EQ(cut.read.problems[0].kind, "cut");
  EXPECT_EQ(cut.timeline.back().title, "104 copying the files");
  // No later event closes the phase that was running when the log broke off, so it lasts to the
  // end of the logged time.
  EXPECT_EQ(cut.timeline.back().end, cut.duration);
}

// Builds only the record, with a file name such as 6-closing-112.png; no image is written to disk.
pack::ScreenPicture Picture(long long number, const std::string& name) {
  pack::ScreenPicture p;
  p.number = number;
  p.name = name;
  p.file = std::to_string(number) + "-" + name + ".png";
  return p;
}

TEST(RunReport, MatchesPicturesToTheirMomentsByNameAndOrder) {
  // Two same-version questions in a row, the first answered after a change
  // of selection: its two pictures go to it, the third to the second box.
  const std::string same =
      R"("text":"펌웨어가 동일 버전입니다.\n업그레이드 하시겠습니까?","kind":2,"timeout":-1)";
  // `same` is spliced into all four message lines, so the two boxes have identical text. Its \n
  // sits in a raw string and stays a JSON escape, which keeps each event on one line.
  const std::string log = R"({"t":0,"event":"start","schema":1,"root":"/"}
{"t":1,"event":"status","code":113,"done":1,"total":1}
{"t":2,"event":"message-open",)" +
                          same + R"(}
{"t":3,"event":"message",)" +
                          same + R"(,"result":0}
{"t":4,"event":"message-open",)" +
                          same + R"(}
{"t":5,"event":"message",)" +
                          same + R"(,"result":0}
{"t":6,"event":"status","code":106,"done":1,"total":1}
{"t":7,"event":"closing","code":112}
{"t":8,"event":"end","how":"cancel","outcome":"refused","reason":"version","skipped":""}
)";
  pack::RunSummary s = pack::Summarise("log", log);
  // Picture 6 stands first in the list, so the result must not hang on the order given. Pictures 2
  // and 4 share a name, so the name alone can't tell the two boxes apart.
  pack::MatchPictures(
      &s, {Picture(6, "closing-112"), Picture(1, "status-113"),
           Picture(2, "message-04-same-version-no"), Picture(3, "message-04-same-version-yes"),
           Picture(4, "message-04-same-version-no"), Picture(5, "status-106"),
           Picture(7, "status-999")});
  std::vector<std::vector<long long>> numbers;
  for (const pack::Moment& m : s.timeline) {
    numbers.emplace_back();
    // A moment holds indexes into `s.pictures`, not picture numbers; they are translated so that
    // the expectation doesn't depend on how that vector is ordered. A moment without pictures
    // still adds an empty list, as the end does here.
    for (const size_t p : m.pictures) numbers.back().push_back(s.pictures[p].number);
  }
  EXPECT_EQ(numbers, (std::vector<std::vector<long long>>{{1}, {2, 3}, {4}, {5}, {6}, {}}));
  EXPECT_EQ(s.pictures.back().moment, static_cast<size_t>(-1));  // status-999: no moment
}

TEST(RunReport, EscapesEverythingTheLogHolds) {
  const std::string hostile = R"({"t":0,"event":"start","schema":1,"root":"<b>root</b>"}
{"t":1,"event":"message-open","text":"<script>alert(1)</script>\"'&","kind":0,"timeout":-1}
{"t":2,"event":"end","how":"cancel","outcome":"<img src=x onerror=alert(1)>","reason":"crc","detail":"</div><script>x()</script>","skipped":"trip:<svg onload=x>"}
)";
  const pack::RunSummary s = pack::Summarise("<log>", hostile);
  const std::string page = pack::ReportPage(s);
  // Searches for the bare tag opening, so the page itself may not contain a script element either.
  EXPECT_FALSE(Contains(page, "<script")) << page;
  EXPECT_FALSE(Contains(page, "<img src=x"));
  EXPECT_FALSE(Contains(page, "<svg onload"));
  // The \" in the log is a JSON escape and reaches the page as a plain quote, then becomes &quot;.
  // The ampersand must be escaped once only: a second pass would turn &lt; into &amp;lt;.
  EXPECT_TRUE(Contains(page, "&lt;script&gt;alert(1)&lt;/script&gt;&quot;&#39;&amp;"));
  EXPECT_TRUE(Contains(page, "&lt;/div&gt;&lt;script&gt;x()&lt;/script&gt;"));

  const JsonValue json = JsonValue::Parse(pack::ReportJson(s, 0)).value();
  // The JSON document must give the text back unchanged; HTML escaping belongs to the page alone.
  EXPECT_EQ(json["end"]["detail"].Str(), "</div><script>x()</script>");
  EXPECT_EQ(json["timeline"].At(0)["lines"].At(0).Str(), "<script>alert(1)</script>\"'&");
}

TEST(RunReport, CommandWritesThePageOrTheDocumentAndExitsByTheLog) {
  TempFolder dir("report");
  WriteHostFile(dir.path() + "/up.log", UpgradedLog());
  WriteHostFile(dir.path() + "/cut.log", CutLog());
  PackRun run = RunPackHere({"report", dir.path() + "/up.log", "-o", dir.path() + "/up.html"});
  EXPECT_EQ(run.exit_code, 0) << run.Describe();
  const std::string page = ReadHostFile(dir.path() + "/up.html");
  EXPECT_TRUE(page.starts_with("<!DOCTYPE html>")) << page.substr(0, 100);
  EXPECT_TRUE(Contains(page, "<h1>Upgraded</h1>"));
  // With -o the page goes to the file and nothing is printed.
  EXPECT_TRUE(run.out.empty());

  run = RunPackHere({"report", dir.path() + "/cut.log", "--json"});
  // An incomplete log sets exit status 1, yet the document is still printed in full and carries
  // the same status.
  EXPECT_EQ(run.exit_code, 1) << run.Describe();
  const JsonValue json = JsonValue::Parse(run.out).value();
  EXPECT_EQ(json["command"].Str(), "report");
  EXPECT_FALSE(json["whole"].Bool());
  EXPECT_EQ(json["problems"].At(0)["kind"].Str(), "cut");
  EXPECT_EQ(json["exit_status"].Int(), 1);
  // The problem is also told on the error stream as file:line: text, which leaves standard output
  // as pure JSON.
  EXPECT_TRUE(Contains(run.err, "cut.log:10: the last line ends without a line end")) << run.err;

  // none.log was never written to the folder, so the read fails; the command reports it and prints
  // no part of a page.
  run = RunPackHere({"report", dir.path() + "/none.log"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_TRUE(Contains(run.err, "cannot read the log")) << run.err;
  EXPECT_TRUE(run.out.empty());
}

}  // namespace
