// A run log as any bytes may come: the report reads it, summarises it and
// makes its page and its document, whatever the lines hold.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/oracle.h"
#include "tools/pack/report.h"
#include "tools/pack/run_log_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const pack::RunSummary summary = pack::Summarise("fuzz.log", bytes);
  Require(summary.read.lines <= pack::kMaxLogLines, "the lines read are bounded");
  size_t last = 0;
  for (const pack::LogEvent& event : summary.read.events) {
    Require(event.line > last && event.line <= summary.read.lines,
            "events keep their lines' order");
    last = event.line;
  }
  Require(summary.whole() == summary.read.problems.empty(), "a whole log has no problem");
  const pack::RunLogRead again = pack::ReadRunLog(bytes);
  Require(again.events.size() == summary.read.events.size() &&
              again.problems.size() == summary.read.problems.size(),
          "reading is pure");
  for (const pack::Moment& m : summary.timeline)
    Require(m.end >= m.start, "no entry ends before it starts");

  // Nothing from the log becomes markup: the page's own tags hold no script.
  const std::string page = pack::ReportPage(summary);
  Require(page.find("<script") == std::string::npos, "the page holds no script");
  Require(page.ends_with("</html>\n"), "the page is whole");
  const std::string json = pack::ReportJson(summary, pack::ReportStatus(summary));
  Require(json.starts_with("{\"schema\":") && json.ends_with("}"), "the document is one object");
  return 0;
}
