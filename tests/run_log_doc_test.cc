// docs/run-log.md against the code: each of its tables of words lists
// exactly the words the run log writes for that field, the outcomes and
// reasons are the run log's, and each exit status is the one the tool exits
// with for its outcome. A word added or renamed on one side only fails here,
// named.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/run_events.h"
#include "app/run_history.h"
#include "app/run_words.h"
#include "integrity/crc_difference.h"
#include "integrity/package_signature.h"
#include "integrity/version_manifest.h"
#include "trip/trip_error.h"

namespace {

using Words = std::set<std::string>;

// Taking the table as a reference to an array lets the compiler deduce both the value type and N,
// so a pointer to a table does not compile here. A word that two values share is kept once.
template <typename Value, size_t N>
void Add(Words* words, const platform::Word<Value> (&table)[N]) {
  for (const platform::Word<Value>& entry : table) words->insert(entry.word);
}

// Folds Add over tables of different value types and returns the union of their words. Most fields
// need one table; `crc-difference` `kind` needs two, since that field is written from either.
template <typename... Tables>
Words CodeWords(const Tables&... tables) {
  Words words;
  (Add(&words, tables), ...);
  return words;
}

// The code's table for each of the doc's, by its heading's words.
std::map<std::string, Words> CodeTables() {
  // Each key must equal the quoted words of its heading joined by single spaces: a heading "###
  // `end` `how`" is looked up as "end how".
  return {
      {"end how", CodeWords(kHowWords)},
      {"end skipped WHY", CodeWords(kSkipWhyWords)},
      {"version-unreadable reason", CodeWords(kVersionFaultWords)},
      {"version decision", CodeWords(kDecisionWords)},
      {"version action", CodeWords(kActionWords)},
      {"trip-probe result", CodeWords(kProbeWords)},
      {"signature result", CodeWords(integrity::kSignatureFaultWords)},
      {"gate result", CodeWords(kGateResultWords)},
      {"gate verdict", CodeWords(kGateVerdictWords)},
      {"crc-difference kind",
       CodeWords(integrity::kCrcDifferenceKindWords, integrity::kManifestFaultWords)},
      {"flash result", CodeWords(kFlashResultWords)},
      {"trip-transfer result", CodeWords(kTripResultWords)},
      {"install result", CodeWords(kInstallResultWords)},
      {"verify result", CodeWords(kVerifyResultWords)},
      {"trip-transfer error_name", CodeWords(trip::kErrorWords)},
      {"unit-file-not-kept step", CodeWords(kUnitFileStepWords)},
      {"record-failed change", CodeWords(kRecordChangeWords)},
      {"completed-install card", CodeWords(kCompletedCardWords)},
      {"history-failed step", CodeWords(kHistoryStepWords)},
      {"release verdict", CodeWords(kCounterVerdictWords)},
      {"release result", CodeWords(kReleaseResultWords)},
      {"floor-raise result", CodeWords(kFloorRaiseWords)},
  };
}

// Uses EXPECT rather than ASSERT because a function that returns a value cannot hold an ASSERT.
// With an unreadable file the test has failed already and goes on with no lines.
std::vector<std::string> DocLines() {
  std::ifstream in(REFIRM_RUN_LOG_DOC);
  EXPECT_TRUE(in) << "cannot read " << REFIRM_RUN_LOG_DOC;
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The words in backquotes of `text`, in order.
std::vector<std::string> Quoted(const std::string& text) {
  // Backquotes are taken in pairs: "`a` or `b`" gives a and b. A last backquote without a partner
  // ends the scan and adds nothing.
  std::vector<std::string> quoted;
  size_t at = 0;
  while ((at = text.find('`', at)) != std::string::npos) {
    const size_t end = text.find('`', at + 1);
    if (end == std::string::npos) break;
    quoted.push_back(text.substr(at + 1, end - at - 1));
    // Going on past the closing backquote keeps it from being taken as the opening one of the next
    // pair.
    at = end + 1;
  }
  return quoted;
}

// The cells of a table row ("| a | b |"), trimmed; none for another line.
std::vector<std::string> Cells(const std::string& line) {
  std::vector<std::string> cells;
  // The empty result is also how TableAfter tells where a table begins and ends.
  if (line.empty() || line[0] != '|') return cells;
  // Without its leading bar the row does not begin with an empty cell, and getline yields nothing
  // after a closing bar, so "| a | b |" gives exactly "a" and "b".
  std::stringstream row(line.substr(1));
  for (std::string cell; std::getline(row, cell, '|');) {
    const size_t first = cell.find_first_not_of(' ');
    const size_t last = cell.find_last_not_of(' ');
    // A blank cell is kept as "", so the cells after it keep their column numbers.
    cells.push_back(first == std::string::npos ? "" : cell.substr(first, last - first + 1));
  }
  return cells;
}

// The rows of the table that starts after line `from`, its heading row
// and rule left out.
std::vector<std::vector<std::string>> TableAfter(const std::vector<std::string>& lines,
                                                 size_t from) {
  // A `from` of lines.size(), which LineOf returns for a missing line, runs neither loop and gives
  // no rows.
  size_t at = from + 1;
  while (at < lines.size() && Cells(lines[at]).empty()) ++at;
  std::vector<std::vector<std::string>> rows;
  // The step of two passes the heading row and the rule below it; the first line that is not a row
  // ends the table.
  for (at += 2; at < lines.size() && !Cells(lines[at]).empty(); ++at) {
    rows.push_back(Cells(lines[at]));
  }
  return rows;
}

// The word of the first cell: one word in backquotes, nothing else.
std::string WordOfCell(const std::string& cell) {
  const std::vector<std::string> quoted = Quoted(cell);
  // Rebuilding the cell from its word and comparing rejects extra text: "`a`" gives a, while "`a`
  // (old)" and "`a` `b`" give "".
  return quoted.size() == 1 && cell == "`" + quoted[0] + "`" ? quoted[0] : "";
}

// The words of `from` that `without` lacks, in sorted order: {a, b, c} against {b} gives "a, c".
// An empty string means none are lacking.
std::string Difference(const Words& from, const Words& without) {
  std::string out;
  for (const std::string& word : from) {
    if (!without.contains(word)) out += (out.empty() ? "" : ", ") + word;
  }
  return out;
}

// Checks both directions, so a failure names the words and the side that lacks them. A renamed
// word shows up in both messages.
void ExpectSame(const std::string& table, const Words& doc, const Words& code) {
  EXPECT_EQ(Difference(code, doc), "") << table << ": in the code, not in docs/run-log.md";
  EXPECT_EQ(Difference(doc, code), "") << table << ": in docs/run-log.md, not in the code";
}

// The whole line must match, so rewording a heading in the doc means changing the test that looks
// for it.
size_t LineOf(const std::vector<std::string>& lines, const std::string& line) {
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i] == line) return i;
  }
  ADD_FAILURE() << "docs/run-log.md has no line \"" << line << "\"";
  return lines.size();
}

}  // namespace

TEST(RunLogDoc, EachTableOfWordsListsTheWordsTheLogWrites) {
  const std::vector<std::string> lines = DocLines();
  const std::map<std::string, Words> code = CodeTables();
  std::set<std::string> documented;
  for (size_t i = 0; i < lines.size(); ++i) {
    // Only third-level headings that open with a quoted word announce a table of words; other
    // headings and text are passed over.
    if (!lines[i].starts_with("### `")) continue;
    std::string name;
    for (const std::string& word : Quoted(lines[i])) name += (name.empty() ? "" : " ") + word;
    SCOPED_TRACE(name);
    documented.insert(name);
    const auto found = code.find(name);
    if (found == code.end()) {
      ADD_FAILURE() << "docs/run-log.md lists words for " << name << ", which the code has not";
      continue;
    }
    Words doc;
    for (const std::vector<std::string>& row : TableAfter(lines, i)) {
      const std::string word = WordOfCell(row.front());
      EXPECT_NE(word, "") << "a row that names no word: " << row.front();
      // The set alone would hide a word listed in two rows, so the result of the insert is
      // checked.
      EXPECT_TRUE(doc.insert(word).second) << word << " twice";
    }
    ExpectSame(name, doc, found->second);
  }
  // The loop above starts from the doc's headings and cannot notice a table the doc lacks, so the
  // code's tables are walked too.
  for (const auto& [name, words] : code) {
    EXPECT_TRUE(documented.contains(name)) << "docs/run-log.md has no table of words for " << name;
  }
}

TEST(RunLogDoc, TheCounterVerdictsAreThePackageToolsWords) {
  for (const platform::Word<integrity::CounterVerdict>& entry : kCounterVerdictWords) {
    // Compares the text, not the pointers, of the two spellings of each verdict.
    EXPECT_STREQ(entry.word, integrity::CounterVerdictName(entry.value));
  }
}

TEST(RunLogDoc, EachTripErrorsWordStandsBesideItsCode) {
  const std::vector<std::string> lines = DocLines();
  for (const std::vector<std::string>& row :
       TableAfter(lines, LineOf(lines, "### `trip-transfer` `error_name`"))) {
    ASSERT_GE(row.size(), 2u);
    SCOPED_TRACE(row[0]);
    const platform::Word<int32_t>* entry = nullptr;
    for (const platform::Word<int32_t>& word : trip::kErrorWords) {
      if (WordOfCell(row[0]) == word.word) entry = &word;
    }
    // Stops before the null pointer is read when the row's word is not in the code's table.
    ASSERT_NE(entry, nullptr);
    // Compared as decimal text, so the cell must hold the bare number, sign included and without
    // backquotes.
    EXPECT_EQ(row[1], std::to_string(entry->value));
  }
}

TEST(RunLogDoc, TheOutcomesAndReasonsAreTheLogs) {
  const std::vector<std::string> lines = DocLines();
  Words outcomes, reasons;
  for (const std::vector<std::string>& row :
       TableAfter(lines, LineOf(lines, "The outcomes and their reasons:"))) {
    ASSERT_GE(row.size(), 2u);
    // A row with a blank first cell names no outcome and adds only its reasons.
    if (!row[0].empty()) outcomes.insert(WordOfCell(row[0]));
    for (const std::string& reason : Quoted(row[1])) reasons.insert(reason);
  }
  ExpectSame("end outcome", outcomes, CodeWords(kOutcomeWords));
  ExpectSame("end reason", reasons, CodeWords(kReasonWords));
}

TEST(RunLogDoc, EachOutcomesExitStatusIsTheToolsExit) {
  const std::vector<std::string> lines = DocLines();
  Words listed;
  for (const std::vector<std::string>& row : TableAfter(lines, LineOf(lines, "## Exit status"))) {
    ASSERT_GE(row.size(), 3u);
    // The first quoted word of the third cell is taken as the outcome; later ones in the cell are
    // not looked at.
    const std::vector<std::string> quoted = Quoted(row[2]);
    if (quoted.empty()) continue;  // no outcome: the same with and without --exit-at-end
    SCOPED_TRACE(quoted[0]);
    const platform::Word<Outcome>* outcome = nullptr;
    for (const platform::Word<Outcome>& entry : kOutcomeWords) {
      if (quoted[0] == entry.word) outcome = &entry;
    }
    ASSERT_NE(outcome, nullptr) << "an exit status for an outcome the code has not";
    EXPECT_EQ(row[0], std::to_string(ExitStatusFor(outcome->value)));
    listed.insert(quoted[0]);
  }
  // Catches an outcome that has no row, which the loop over the rows cannot see.
  ExpectSame("exit statuses", listed, CodeWords(kOutcomeWords));
}
