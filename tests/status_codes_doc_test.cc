// docs/status-codes.md tells people the status and closing lines: its table
// holds what the tool draws from, row for row, both ways.

#include <gtest/gtest.h>

#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/messages.h"
#include "platform/text.h"
#include "tests/support/pack_run.h"

namespace {

// Parses the Markdown table into a map keyed by code, builds a second map of the same Row type
// from the tool's own status and closing texts, then checks each map against the other. Faults in
// the table's form are collected on the side, so parsing goes on and one run reports them
// together.
struct Row {
  std::string line, word, text, gloss;
  bool operator==(const Row&) const = default;
  std::string Cells() const { return line + " | " + word + " | " + text + " | " + gloss; }
};

std::string Trim(std::string_view s) {
  const size_t first = s.find_first_not_of(' ');
  // For a blank cell, substr from npos would throw.
  if (first == std::string_view::npos) return {};
  return std::string(s.substr(first, s.find_last_not_of(' ') - first + 1));
}

// The table's rows by code: the lines "| CODE | ... |".
std::map<int, Row> DocumentedRows(const std::string& doc, std::vector<std::string>* faults) {
  std::map<int, Row> rows;
  size_t pos = 0;
  while (pos < doc.size()) {
    size_t end = doc.find('\n', pos);
    if (end == std::string::npos) end = doc.size();
    const std::string_view line(doc.data() + pos, end - pos);
    pos = end + 1;
    // Header and ruler lines drop out here without a fault; the digit also means stoi below has a
    // number to start on.
    if (!line.starts_with("| ") || line.size() < 3 || line[2] < '0' || line[2] > '9') continue;
    std::vector<std::string> cells;
    // A cell counts only once its closing bar is found: "| 7 | a | b | c | d | e |" gives six, and
    // without the last bar five, which is a fault.
    for (size_t at = 1; at < line.size();) {
      const size_t bar = line.find('|', at);
      if (bar == std::string_view::npos) break;
      cells.push_back(Trim(line.substr(at, bar - at)));
      at = bar + 1;
    }
    if (cells.size() != 6) {
      faults->push_back("not six cells: " + std::string(line));
      continue;
    }
    const int code = std::stoi(cells[0]);
    // The sixth cell must be there but is not compared. For a repeated code, emplace keeps the
    // first row.
    if (!rows.emplace(code, Row{cells[1], cells[2], cells[3], cells[4]}).second) {
      faults->push_back("code " + cells[0] + " twice");
    }
  }
  return rows;
}

TEST(StatusCodesDoc, TheTableIsTheToolsOwn) {
  const std::string doc = testing_support::ReadHostFile(REFIRM_STATUS_CODES_DOC);
  ASSERT_FALSE(doc.empty()) << REFIRM_STATUS_CODES_DOC;
  std::vector<std::string> faults;
  std::map<int, Row> documented = DocumentedRows(doc, &faults);
  EXPECT_EQ(faults, std::vector<std::string>{});

  std::map<int, Row> drawn;
  using Table = std::span<const messages::LineText>;
  for (const auto& [kind, table] :
       {std::pair<const char*, Table>{"status", messages::kStatusTexts},
        std::pair<const char*, Table>{"closing", messages::kClosingTexts}}) {
    for (const messages::LineText& line : table) {
      // The kind becomes the row's line cell, so the document must spell it exactly "status" or
      // "closing".
      drawn[line.code] = Row{kind, line.name, platform::ToUtf8(line.text), line.gloss};
    }
  }
  for (const auto& [code, row] : drawn) {
    const auto at = documented.find(code);
    if (at == documented.end()) {
      ADD_FAILURE() << "code " << code << " (" << row.word << ") is not in the table";
      continue;
    }
    EXPECT_TRUE(at->second == row) << "code " << code << ": the table has " << at->second.Cells()
                                   << "\n  the tool has " << row.Cells();
  }
  // Presence is enough here, since the loop above has compared the contents of shared codes.
  for (const auto& [code, row] : documented) {
    EXPECT_TRUE(drawn.contains(code)) << "the table has code " << code << ", the tool not";
  }
  // The rows are found at all: both kinds of line are there.
  EXPECT_TRUE(documented.contains(106) && documented.contains(111));
}

}  // namespace
