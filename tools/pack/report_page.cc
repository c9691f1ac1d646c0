// The report's page: HTML with its CSS inline, the timeline as SVG and the
// pictures as data: URIs, so that the file alone shows everything, in any
// browser, with no script and no network. Every text from the log is
// escaped: a log is outside input.

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>

#include "tools/pack/report.h"

namespace pack {

namespace {

// What the chart draws at most; the table below it lists more.
constexpr size_t kMaxChartRows = 300;
constexpr size_t kMaxTableRows = 2000;
// Counted in characters by Shorten, not in bytes. The full title stays in the row's tooltip and in
// the table.
constexpr size_t kLabelChars = 60;

// Text for HTML and SVG alike: the markup characters as entities, and a
// control character (none belongs in a page) as U+FFFD.
std::string Escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      // Line feeds and tabs are the control characters let through; the carriage return falls to
      // the default and is replaced.
      case '\n':
      case '\t':
        out += c;
        break;
      default:
        // The cast matters: where char is signed, the bytes of a multi-byte UTF-8 character are
        // negative, would pass for less than 0x20, and each would turn into U+FFFD.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
          out += "\xEF\xBF\xBD";
        } else {
          out += c;
        }
    }
  }
  return out;
}

// At most `chars` characters of UTF-8 text, never cutting one in two.
std::string Shorten(std::string_view text, size_t chars) {
  size_t at = 0;
  for (size_t n = 0; at < text.size(); ++n) {
    // Tested before the next character is taken, so a text of exactly `chars` characters comes
    // back whole. The dots come on top of the limit.
    if (n == chars) return std::string(text.substr(0, at)) + "...";
    // One byte is taken whatever it is, so a stray continuation byte cannot stall the loop; the
    // loop below then takes the rest of the character.
    ++at;
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
  }
  return std::string(text);
}

// Turns three bytes at a time into four digits of six bits. For the two bytes "Ma", v is 0x4D6100,
// whose six-bit groups are 19, 22 and 4, and the missing third byte gives "=": the result is
// "TWE=".
std::string Base64(std::string_view bytes) {
  static constexpr char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (size_t i = 0; i < bytes.size(); i += 3) {
    // A place past the end reads as zero, so a last group of one or two bytes needs no branch of
    // its own.
    const auto byte = [&](size_t k) {
      return k < bytes.size() ? static_cast<unsigned char>(bytes[k]) : 0u;
    };
    const unsigned v = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
    out += kDigits[v >> 18 & 63];
    out += kDigits[v >> 12 & 63];
    out += i + 1 < bytes.size() ? kDigits[v >> 6 & 63] : '=';
    out += i + 2 < bytes.size() ? kDigits[v & 63] : '=';
  }
  return out;
}

// The outcome's colour, the banner's and the page's accent.
const char* OutcomeColour(const RunSummary& s) {
  // Asked first, so a run that did not end never takes the colour of an outcome. The page's
  // problems box has the same purple border.
  if (!s.ended) return "#6a4c93";
  if (s.outcome == "upgraded") return "#2e7d32";
  if (s.outcome == "upgraded-with-failures") return "#b26a00";
  if (s.outcome == "refused" || s.outcome == "failed") return "#c62828";
  return "#546e7a";
}

// The kinds not named here, such as "closing" and "launcher", share the grey at the end. The
// result goes into an SVG attribute unescaped, so it must stay a plain literal.
const char* MomentColour(const Moment& m) {
  if (m.kind == "phase") return "#1e88e5";
  if (m.kind == "box") return "#f9a825";
  if (m.kind == "trip") return "#00897b";
  if (m.kind == "flash") return "#8e24aa";
  if (m.kind == "end") return "#424242";
  return "#757575";
}

// Milliseconds as seconds with two decimals: 1234 gives "1.23 s". Even the largest long long fits
// the buffer, with 16 digits before the point.
std::string Seconds(long long ms) {
  char text[32];
  snprintf(text, sizeof text, "%.2f s", static_cast<double>(ms) / 1000.0);
  return text;
}

// A picture as a figure with its bytes inline, or, when it has no bytes, a line that names the
// file and says why. Callers can so pass every picture without asking first.
std::string Picture(const ScreenPicture& p, int width) {
  if (p.png.empty()) {
    return "<div class=\"nopic\">" + Escape(p.file) + ": " + Escape(p.problem) + "</div>";
  }
  // The file name stands in a quoted attribute here, which is why Escape must cover quotes as well
  // as angle brackets. The Base64 alphabet has no markup character and goes in as it is.
  return "<figure><img width=\"" + std::to_string(width) + "\" alt=\"" + Escape(p.file) +
         "\" src=\"data:image/png;base64," + Base64(p.png) + "\"><figcaption>" + Escape(p.file) +
         "</figcaption></figure>";
}

// Draws one row per timeline entry, with the label on the left and the time axis on the right.
// Rows have a fixed height, so the picture's height follows from the number of rows drawn.
std::string Chart(const RunSummary& s) {
  constexpr int kLabelWidth = 420;
  constexpr int kBarsWidth = 560;
  constexpr int kRow = 22;
  constexpr int kTop = 30;
  const size_t rows = std::min(s.timeline.size(), kMaxChartRows);
  // At least 1, because x() divides by it: a log whose events all stand at 0 has no duration.
  const long long span = std::max<long long>(s.duration, 1);
  // Maps a time to a pixel column. With a span of 2000 ms, 500 ms lands at 420 + 500 * 560 / 2000
  // = 560. The product is taken in double, where a large time cannot overflow.
  const auto x = [&](long long t) {
    return kLabelWidth +
           static_cast<int>(static_cast<double>(t) * kBarsWidth / static_cast<double>(span));
  };
  const int height = kTop + static_cast<int>(rows) * kRow + 10;
  std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" +
                    std::to_string(kLabelWidth + kBarsWidth + 20) + "\" height=\"" +
                    std::to_string(height) + "\" role=\"img\" aria-label=\"timeline of the run\">";
  svg += "<rect x=\"0\" y=\"0\" width=\"100%\" height=\"100%\" fill=\"#fafafa\"/>";
  // Five grid lines, at the start, the quarters and the end: a span of 2000 ms gives 0, 500, 1000,
  // 1500 and 2000. They are written before the rows, and SVG paints in order, so the bars lie over
  // them.
  for (int i = 0; i <= 4; ++i) {
    const long long t = span * i / 4;
    const int at = x(t);
    svg += "<line x1=\"" + std::to_string(at) + "\" y1=\"" + std::to_string(kTop - 8) + "\" x2=\"" +
           std::to_string(at) + "\" y2=\"" + std::to_string(height - 10) +
           "\" stroke=\"#ddd\"/><text x=\"" + std::to_string(at) +
           "\" y=\"16\" font-size=\"11\" "
           "text-anchor=\"middle\">" +
           Seconds(t) + "</text>";
  }
  for (size_t i = 0; i < rows; ++i) {
    const Moment& m = s.timeline[i];
    const int y = kTop + static_cast<int>(i) * kRow;
    // The number is the one in the table's first column, so a bar can be looked up there. The
    // title is shortened before it is escaped; the other way round the cut could fall inside an
    // entity.
    const std::string label = std::to_string(i + 1) + ". " + Shorten(m.title, kLabelChars);
    // A title element inside the group is what browsers show as a tooltip, so the text cut from
    // the label can still be read.
    svg += "<g><title>" + Escape(m.title) + "</title><text x=\"4\" y=\"" + std::to_string(y + 15) +
           "\" font-size=\"12\">" + Escape(label) + "</text>";
    const int left = x(m.start);
    // A bar is at least 3 pixels wide, or a short entry in a long run would vanish.
    const int right = std::max(x(m.end), left + 3);
    // A phase gets a bar even when it starts and ends at the same time, since it gets no circle
    // below. Any other entry gets a circle at its start, and a bar as well if it lasts.
    if (m.end > m.start || m.kind == "phase") {
      svg += "<rect x=\"" + std::to_string(left) + "\" y=\"" + std::to_string(y + 4) +
             "\" width=\"" + std::to_string(right - left) + "\" height=\"14\" fill=\"" +
             MomentColour(m) + "\"/>";
    }
    if (m.kind != "phase") {
      svg += "<circle cx=\"" + std::to_string(left) + "\" cy=\"" + std::to_string(y + 11) +
             "\" r=\"5\" fill=\"" + MomentColour(m) + "\"/>";
    }
    svg += "</g>";
  }
  svg += "</svg>";
  if (s.timeline.size() > rows) {
    svg += "<p>The chart draws the first " + std::to_string(rows) + " of " +
           std::to_string(s.timeline.size()) + " entries.</p>";
  }
  return svg;
}

std::string Timeline(const RunSummary& s) {
  std::string html =
      "<table class=\"moments\"><tr><th>#</th><th>start</th><th>duration</th><th>what</th>"
      "<th>picture</th></tr>";
  const size_t rows = std::min(s.timeline.size(), kMaxTableRows);
  for (size_t i = 0; i < rows; ++i) {
    const Moment& m = s.timeline[i];
    // The duration cell stays empty for a mark, whose start and end are equal.
    html += "<tr class=\"" + m.kind + "\"><td>" + std::to_string(i + 1) + "</td><td>" +
            Seconds(m.start) + "</td><td>" + (m.end > m.start ? Seconds(m.end - m.start) : "") +
            "</td><td><b>" + Escape(m.title) + "</b>";
    for (const std::string& line : m.lines) html += "<br>" + Escape(line);
    html += "<br><small>log line " + std::to_string(m.line) + "</small></td><td>";
    // These are positions in s.pictures and are not checked here, so that vector must keep its
    // order once the pictures are matched.
    for (const size_t p : m.pictures) html += Picture(s.pictures[p], 320);
    html += "</td></tr>";
  }
  html += "</table>";
  if (s.timeline.size() > rows) {
    html += "<p>The table lists the first " + std::to_string(rows) + " of " +
            std::to_string(s.timeline.size()) + " entries.</p>";
  }
  return html;
}

}  // namespace

// Builds the page from top to bottom in one string: the outcome, what could not be read, the
// timeline, the decisions and the pictures left over. Text added here from the summary must go
// through Escape.
std::string ReportPage(const RunSummary& s) {
  const char* colour = OutcomeColour(s);
  std::string html =
      "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
      "<title>Run report: " +
      Escape(s.headline) +
      "</title><style>"
      "body{font-family:sans-serif;margin:1.5em;color:#212121}"
      ".outcome{color:#fff;padding:.8em 1em;border-radius:6px}"
      ".outcome h1{margin:0 0 .3em 0;font-size:1.6em}"
      ".problems{border:3px solid #6a4c93;padding:.5em 1em;margin:1em 0;background:#f3e5f5}"
      "table{border-collapse:collapse}td,th{border:1px solid #ccc;padding:4px 8px;"
      "vertical-align:top;text-align:left}figure{margin:0 0 6px 0}"
      "figcaption{font-size:11px;color:#555}.nopic{color:#c62828}"
      "</style></head><body>\n";
  html += "<div class=\"outcome\" id=\"outcome\" style=\"background:" + std::string(colour) +
          "\"><h1>" + Escape(s.headline) + "</h1>";
  // Without an ending there is no outcome to name, and the banner then shows the headline and the
  // log line alone.
  if (s.ended) {
    html += "<div>Ending: " + Escape(s.how) + ". Outcome: " + Escape(s.outcome) +
            (s.reason.empty() ? "" : ", reason: " + Escape(s.reason)) + ".</div>";
    if (!s.detail.empty()) html += "<div id=\"detail\">" + Escape(s.detail) + "</div>";
  }
  html += "<div>Log: " + Escape(s.log) + ", " + std::to_string(s.read.lines) + " lines, " +
          std::to_string(s.read.events.size()) + " events over " + Seconds(s.duration) +
          ".</div></div>\n";
  // Stands above the timeline, so that a reader knows of the gaps before trusting the chart.
  if (!s.whole()) {
    html +=
        "<div class=\"problems\" id=\"problems\"><h2>This log is not whole</h2>"
        "<p>The report shows what could be read.</p><ul>";
    for (const LogProblem& p : s.read.problems) {
      html += "<li>" + (p.line > 0 ? "line " + std::to_string(p.line) + ": " : std::string()) +
              Escape(p.kind) + ": " + Escape(p.text) + "</li>";
    }
    html += "</ul></div>\n";
  }
  html += "<h2>Timeline</h2>\n" + Chart(s) + "\n" + Timeline(s) + "\n";
  html +=
      "<h2>Decisions</h2><table class=\"decisions\"><tr><th>decision</th><th>result</th>"
      "<th>what the log says</th></tr>";
  for (const Decision& d : s.decisions) {
    html += "<tr><td>" + Escape(d.name) + "</td><td>" + Escape(d.result) + "</td><td>";
    for (size_t i = 0; i < d.lines.size(); ++i) html += (i ? "<br>" : "") + Escape(d.lines[i]);
    html += "</td></tr>";
  }
  html += "</table>\n";
  // Gathered before anything is written, so that the heading appears only when there is a picture
  // or a note to put under it.
  std::string unmatched;
  for (const ScreenPicture& p : s.pictures) {
    // The largest size_t marks a picture that no timeline entry claimed; the others belong to the
    // table's rows.
    if (p.moment == static_cast<size_t>(-1)) unmatched += Picture(p, 240);
  }
  if (!unmatched.empty() || !s.picture_notes.empty()) {
    html += "<h2>Pictures not matched to the log</h2>";
    for (const std::string& note : s.picture_notes) html += "<p>" + Escape(note) + "</p>";
    html += unmatched + "\n";
  }
  html += "</body></html>\n";
  return html;
}

}  // namespace pack
