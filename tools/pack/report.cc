// refirm-pack report: the summary of a run log, its pictures, the JSON
// document and the command.

#include "tools/pack/report.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string_view>

#include "app/messages.h"
#include "app/run_words.h"
#include "app/screen_names.h"
#include "platform/text.h"
#include "tools/pack/json.h"

namespace pack {

namespace {

// What a --screens folder may cost the page.
constexpr size_t kMaxPictures = 500;
// A file of exactly 4194304 bytes still passes. The size is compared before the file is read, so
// an oversized one costs no memory.
constexpr uintmax_t kMaxPictureBytes = 4 * 1024 * 1024;
// The largest log the report reads: the unit caps its own at 1 MiB.
constexpr uintmax_t kMaxLogBytes = 64 * 1024 * 1024;

// Both views point at string literals, which live as long as the program, so the tables own
// nothing and need no set-up at run time.
struct Words {
  std::string_view key;
  std::string_view text;
};

// The words the end event carries under "outcome". A word missing here is still shown, as Say
// hands back the key itself.
constexpr Words kOutcomes[] = {
    {"upgraded", "Upgraded"}, {"upgraded-with-failures", "Upgraded, with failures"},
    {"refused", "Refused"},   {"nothing-to-install", "Nothing to install"},
    {"failed", "Failed"},     {"not-run", "Not run"},
};

// Searched by SayReason before the tool's own list, so an entry here takes precedence over that
// list's wording for the same key.
constexpr Words kReasons[] = {
    {"flash", "a flashing step failed"},
    {"trip", "the TRIP firmware step failed"},
    {"no-version", "the package has no usable version manifest"},
    {"version", "an older or the same version, and the question was answered No"},
    {"model", "the package is for another product"},
    {"trip-model", "the TRIP firmware is for another vehicle model"},
    {"crc", "the CRC gate failed"},
    {"names", "two names in App are one name to the unit"},
    {"signature", "the package's signature failed"},
    {"capacity", "the package does not fit the application volume"},
    {"temp", "the gate's manifests and the largest staged copy do not fit in \\Temp"},
    {"no-package", "there is no package on the card"},
    {"empty-package", "nothing was flashed and App holds no application"},
    {"copy", "the copy, its durability or its read-back failed"},
    {"backup", "a unit file could not be backed up: nothing was erased"},
    {"record", "the completed install or the installed version could not be recorded"},
    {"count", "an install failed and its count could not be written"},
    {"volume", "the application volume could not be re-created"},
    {"retries", "three installs of this package failed in a row"},
    {"launcher", "the launcher could not be started"},
    {"lock", "the instance lock could not be taken"},
};

// The words the end event carries under "how". Draw puts them in the title of the closing moment
// of the timeline.
constexpr Words kEndings[] = {
    {"cancel", "the upgrade was cancelled"},
    {"reboot", "the unit was rebooted"},
    {"stop", "the unit stopped"},
    {"second-instance", "another copy was running: this one gave way"},
    {"no-lock", "the instance lock could not be taken"},
};

// Tries the entries in order and returns the first match. An unknown key comes back unchanged, so
// a log with a word that is not in the table still yields a readable report instead of a gap.
std::string Say(const Words* begin, const Words* end, std::string_view key) {
  for (const Words* w = begin; w != end; ++w) {
    if (w->key == key) return std::string(w->text);
  }
  return std::string(key);
}
// Takes the table's length from its type, so an entry can be added to a table without a count to
// keep in step.
template <size_t N>
std::string Say(const Words (&table)[N], std::string_view key) {
  return Say(table, table + N, key);
}

// A reason in words: the report's own, else the tool's, so that a reason
// added to the tool is never shown as its bare word.
std::string SayReason(std::string_view key) {
  for (const Words& w : kReasons) {
    if (w.key == key) return std::string(w.text);
  }
  // An entry without a text of its own is passed over, which leaves the bare key as the last
  // resort.
  for (const platform::Word<Reason>& w : kReasonWords) {
    if (w.word == key && w.in_words != nullptr) return w.in_words;
  }
  return std::string(key);
}

std::string StatusTitle(int code) {
  const std::string_view gloss = messages::StatusGloss(code);
  return std::to_string(code) + " " +
         (gloss.empty() ? std::string("(a code without a text)") : std::string(gloss));
}

// The box kind picks the words, because the same number means different buttons: result 1 is "Yes
// (1)" for kind 2, "OK (1)" for kind 1 and "closed (1)" for other kinds.
std::string Answer(int kind, long long result) {
  if (kind == 2) return result == 1 ? "Yes (1)" : "No (0)";
  if (kind == 1) return result == 1 ? "OK (1)" : "Enter (0)";
  return result == 1 ? "closed (1)" : "Enter (0)";
}

// Splits a comma-separated list of PART:WHY items. For example "a:x,b,,c:y:z" gives (a, x), (b,
// empty) and (c, y:z): a missing colon leaves the reason empty, an empty item is dropped, and just
// the first colon of an item separates.
std::vector<std::pair<std::string, std::string>> SkippedParts(const std::string& list) {
  std::vector<std::pair<std::string, std::string>> parts;
  size_t at = 0;
  while (at < list.size()) {
    // With no further comma, find gives npos, which min turns into the end of the list. The last
    // item is then cut like the others, and stepping past it ends the loop.
    const size_t comma = std::min(list.find(',', at), list.size());
    const std::string item = list.substr(at, comma - at);
    const size_t colon = item.find(':');
    if (!item.empty()) {
      parts.emplace_back(item.substr(0, colon),
                         colon == std::string::npos ? "" : item.substr(colon + 1));
    }
    at = comma + 1;
  }
  return parts;
}

// Copies a field just when the event has it, so an absent field stays absent from the report
// instead of showing up as an empty value.
void Field(Decision* d, const LogEvent& e, const char* name) {
  if (e.Has(name)) d->fields.emplace_back(name, e.Text(name));
}

// The decisions the run took, in the order it takes them.
void Decide(RunSummary* s) {
  // Each decision gathers from however many events concern it: a later event replaces the result,
  // while lines and fields add up. The events may come in any order in the log, since the order of
  // the report is set by the list at the end.
  Decision version{"version", "", {}, {}};
  Decision signature{"signature", "", {}, {}};
  Decision gate{"crc-gate", "", {}, {}};
  Decision capacity{"capacity", "", {}, {}};
  Decision markers{"markers", "", {}, {}};
  Decision parts{"parts", "", {}, {}};
  std::vector<std::string> ignored;
  for (const LogEvent& e : s->read.events) {
    if (e.event == "version") {
      version.result = e.Text("action");
      for (const char* f :
           {"package", "installed", "installed_damaged", "decision", "forced", "action"}) {
        Field(&version, e, f);
      }
      version.lines.push_back("package " + e.Text("package") + ", installed " +
                              (e.Text("installed").empty() ? "none" : e.Text("installed")) +
                              (e.Flag("installed_damaged") ? " (damaged)" : ""));
      version.lines.push_back("decision " + e.Text("decision") +
                              (e.Flag("forced") ? ", forced by the marker" : "") + ": " +
                              e.Text("action"));
      if (e.Flag("forced")) markers.lines.push_back("업그레이드 counted: the upgrade is forced");
    } else if (e.event == "version-unreadable") {
      // Adds the explanation but no result, so the version decision still reads "not-logged"
      // unless a version event supplies one.
      version.lines.push_back(e.Text("file") + " cannot be used (" + e.Text("reason") + ")");
    } else if (e.event == "signature") {
      signature.result = e.Text("result");
      for (const char* f : {"result", "key", "reason", "file"}) Field(&signature, e, f);
      signature.lines.push_back(e.Text("result") + (e.Has("key") ? ", key " + e.Text("key") : "") +
                                (e.Has("reason") ? ": " + e.Text("reason") : "") +
                                (e.Has("file") ? " (" + e.Text("file") + ")" : ""));
    } else if (e.event == "gate") {
      gate.result = e.Text("result");
      for (const char* f : {"result", "part", "verdict", "file", "detail"}) Field(&gate, e, f);
      // Builds up to "RESULT at PART: VERDICT, FILE (DETAIL)", leaving out each piece the event
      // does not carry.
      std::string line = e.Text("result");
      if (e.Has("part")) line += " at " + e.Text("part") + ": " + e.Text("verdict");
      if (e.Has("file")) line += ", " + e.Text("file");
      if (e.Has("detail")) line += " (" + e.Text("detail") + ")";
      gate.lines.push_back(line);
      // A skipped gate is itself the evidence that the marker took effect, so it is told under the
      // markers as well as under the gate.
      if (e.Text("result") == "skipped") {
        markers.lines.push_back("체크하지마 counted: the CRC comparison was skipped");
      }
      // Room in \Temp is checked as a part of the gate but is a question of capacity to the
      // reader, so this one gate event also settles the capacity decision.
      if (e.Text("part") == "temp") {
        capacity.result = "no-room-in-temp";
        capacity.lines.push_back("\\Temp cannot hold the gate's manifests and the largest copy");
      }
    } else if (e.event == "crc-difference") {
      // Kept as data here, because the JSON lists the differences on their own. They become gate
      // lines after the loop, so they follow the lines that gate events add directly, wherever
      // they stood in the log.
      s->differences.push_back({e.Text("part"), e.Text("manifest"), e.Text("kind"), e.Text("file"),
                                e.Text("package_crc"), e.Text("unit_crc")});
    } else if (e.event == "crc-differences-left-out") {
      gate.lines.push_back(e.Text("manifest") + ": " + e.Text("count") +
                           " more files differ, not told one by one");
    } else if (e.event == "trip-probe" && e.Text("result") == "skipped") {
      // Just the skipped probe says something about a marker. Other probe results match no branch
      // here and appear in the timeline alone.
      markers.lines.push_back("트립체크하지마 counted: the TRIP board was left alone");
    } else if (e.event == "marker") {
      ignored.push_back(e.Text("name"));
      markers.lines.push_back(e.Text("name") + " ignored: " +
                              (e.Text("reason") == "unsigned"
                                   ? "the signed manifest does not list it"
                                   : e.Text("reason")));
    } else if (e.event == "install") {
      // "too-large" replaces whatever was found before. Other install results count as a fit, but
      // do so only while capacity has no result, so an earlier "no-room-in-temp" is kept.
      if (e.Text("result") == "too-large") {
        capacity.result = "too-large";
        capacity.lines.push_back("the package does not fit the application volume");
      } else if (capacity.result.empty()) {
        capacity.result = "fits";
        capacity.lines.push_back("the applications fit the application volume");
      }
    }
  }
  // Falls back on the reason of the end event, for a log in which no earlier event settled the
  // capacity.
  if (s->reason == "capacity" && capacity.result.empty()) {
    capacity.result = "too-large";
    capacity.lines.push_back("the package does not fit the application volume");
  }
  for (const CrcDifference& d : s->differences) {
    // With both checksums the line reads "MANIFEST: KIND FILE (the package's manifest says A, the
    // unit made B)"; with the unit's alone, "MANIFEST: KIND FILE (the unit made B)". The opening
    // bracket comes from whichever checksum is first, and the closing one if there was either.
    std::string line = d.manifest + ": " + d.kind;
    if (!d.file.empty()) line += " " + d.file;
    if (!d.package_crc.empty()) line += " (the package's manifest says " + d.package_crc;
    if (!d.unit_crc.empty())
      line += (d.package_crc.empty() ? " (" : ", ") + std::string("the unit made ") + d.unit_crc;
    if (!d.package_crc.empty() || !d.unit_crc.empty()) line += ")";
    gate.lines.push_back(line);
  }
  // One ignored marker makes the whole result "ignored", even where others counted. The lines
  // still tell both kinds apart.
  markers.result = ignored.empty() ? (markers.lines.empty() ? "none" : "counted") : "ignored";
  for (const auto& [part, why] : s->skipped) {
    std::string line = part;
    line.append(": ").append(why);
    parts.lines.push_back(std::move(line));
  }
  parts.result = s->skipped.empty() ? "none" : "skipped";
  // The skipped parts come from the end event. Without that event an empty list proves nothing, so
  // "none" is replaced by "unknown".
  if (!s->ended) parts.result = "unknown";
  for (Decision* d : {&version, &signature, &gate, &capacity, &markers, &parts}) {
    // Tells a decision the log is silent about from one with a real result. Markers and parts have
    // had a result set by this point.
    if (d->result.empty()) d->result = "not-logged";
    s->decisions.push_back(std::move(*d));
  }
}

// An entry at one moment.
Moment Mark(const char* kind, const LogEvent& e, std::string title) {
  // Start and end are the same time, so the moment has no duration. Code and pictures stay at
  // their defaults, and a caller that needs a code sets it afterwards.
  Moment m;
  m.kind = kind;
  m.start = m.end = e.t;
  m.title = std::move(title);
  m.line = e.line;
  return m;
}

// The timeline: phases (a run of status lines of one code), boxes, the
// TRIP transfer, the flashing steps, the closing line and the end.
void Draw(RunSummary* s) {
  int last_code = -1;
  // Kept as an index, not a pointer, because push_back on the timeline may move its elements. The
  // largest size_t stands for none.
  size_t phase = static_cast<size_t>(-1);  // the phase open in `timeline`
  size_t box = static_cast<size_t>(-1);    // the box open
  for (const LogEvent& e : s->read.events) {
    if (phase != static_cast<size_t>(-1) && e.event != "status") {
      // A phase lasts until the first other event after its last line.
      Moment& m = s->timeline[phase];
      // An end of -1 marks a phase as still running. The phase index is kept after this, so a
      // later status line with the same code can resume the phase.
      if (m.end < 0) m.end = e.t;
    }
    if (e.event == "status") {
      const int code = static_cast<int>(e.Int("code", -1));
      // A changed code starts a phase; a repeated one extends it. For status 7 at 100, another
      // event at 150 and status 7 at 180, the end goes from -1 to 150 and back to -1, leaving one
      // phase that started at 100.
      if (phase == static_cast<size_t>(-1) || code != last_code) {
        // The phase before ends where this one begins, when nothing came between.
        if (phase != static_cast<size_t>(-1) && s->timeline[phase].end < 0) {
          s->timeline[phase].end = e.t;
        }
        last_code = code;
        Moment m;
        m.kind = "phase";
        m.start = e.t;
        m.end = -1;
        m.code = code;
        m.title = StatusTitle(code);
        m.line = e.line;
        phase = s->timeline.size();
        s->timeline.push_back(m);
      } else {
        s->timeline[phase].end = -1;
      }
      // Replaces the previous progress, so a phase shows the last count logged for it rather than
      // one line for each status event.
      s->timeline[phase].lines = {e.Text("done") + " of " + e.Text("total") + " done"};
    } else if (e.event == "message-open") {
      Moment m;
      m.kind = "box";
      // The end is moved when the matching message event arrives. A box the log never closes stays
      // a moment without duration.
      m.start = m.end = e.t;
      const std::u16string text = platform::FromUtf8(e.Text("text"));
      const std::string gloss(messages::Gloss(text));
      m.box_kind = static_cast<int>(e.Int("kind", 0));
      m.title = "box: " + (gloss.empty() ? "a text the tool does not list" : gloss);
      m.lines = {e.Text("text")};
      // MatchPictures compares this name with the picture's file name, less its number and any -no
      // or -yes.
      m.picture_name = screen_names::Box(text, 0, 0);
      m.line = e.line;
      box = s->timeline.size();
      s->timeline.push_back(m);
    } else if (e.event == "message") {
      // The text was stored as the first line of the box, and that is what pairs a close with its
      // open. Lines added later must therefore go behind it.
      if (box == static_cast<size_t>(-1) || s->timeline[box].lines.front() != e.Text("text")) {
        // A close without its open: the box is drawn from the close alone.
        Moment m;
        m.kind = "box";
        m.start = e.t;
        m.box_kind = static_cast<int>(e.Int("kind", 0));
        const std::u16string text = platform::FromUtf8(e.Text("text"));
        const std::string gloss(messages::Gloss(text));
        m.title = "box: " + (gloss.empty() ? "a text the tool does not list" : gloss);
        m.lines = {e.Text("text")};
        m.picture_name = screen_names::Box(text, 0, 0);
        m.line = e.line;
        box = s->timeline.size();
        s->timeline.push_back(m);
      }
      Moment& m = s->timeline[box];
      m.end = e.t;
      // The wording depends on the kind stored when the box was made, not on a kind in the closing
      // event.
      m.lines.push_back("answer: " + Answer(m.box_kind, e.Int("result", -1)));
      if (e.Has("line")) m.lines.push_back("answered by script line " + e.Text("line"));
      const long long timeout = e.Int("timeout", -1);
      m.lines.push_back(timeout < 0 ? "no timeout" : "timeout " + std::to_string(timeout) + " ms");
      // Closes the pairing, so that a second close with the same text draws a box of its own
      // instead of adding another answer to this one.
      box = static_cast<size_t>(-1);
    } else if (e.event == "trip-transfer") {
      Moment m;
      m.kind = "trip";
      m.start = m.end = e.t;
      // The transfer runs in the TRIP phase that comes before its result.
      for (size_t i = s->timeline.size(); i-- > 0;) {
        // Searches backwards, so after repeated phases the nearest one gives the start. If there
        // is none, the transfer keeps its own time as both start and end.
        if (s->timeline[i].kind == "phase" && s->timeline[i].code == 115) {
          m.start = s->timeline[i].start;
          break;
        }
      }
      m.title = "TRIP transfer: " + e.Text("result");
      m.lines = {e.Text("attempts") + " transfer(s) started"};
      if (e.Has("error")) m.lines.push_back("error " + e.Text("error"));
      m.line = e.line;
      s->timeline.push_back(m);
    } else if (e.event == "trip-probe") {
      s->timeline.push_back(Mark("trip", e, "TRIP probe: " + e.Text("result")));
    } else if (e.event == "flash") {
      Moment m = Mark("flash", e, e.Text("step") + " flashed: " + e.Text("result"));
      // A missing percentage reads as -1 and leaves the line out, while a real 0 is shown.
      if (e.Int("percent", -1) >= 0) m.lines.push_back("last report " + e.Text("percent") + " %");
      if (e.Has("message")) m.lines.push_back(e.Text("message"));
      s->timeline.push_back(m);
    } else if (e.event == "closing") {
      const int code = static_cast<int>(e.Int("code", -1));
      Moment m = Mark("closing", e, "closing line " + StatusTitle(code));
      // MatchPictures finds the closing line by this code, and the JSON writes it out.
      m.code = code;
      s->timeline.push_back(m);
    } else if (e.event == "launcher") {
      s->timeline.push_back(
          Mark("launcher", e, e.Flag("ok") ? "the launcher started" : "the launcher failed"));
    } else if (e.event == "end") {
      Moment m = Mark("end", e, "end: " + Say(kEndings, e.Text("how")));
      m.lines = {Say(kOutcomes, e.Text("outcome"))};
      s->timeline.push_back(m);
    }
  }
  for (Moment& m : s->timeline) {
    // Such a phase still has the end -1, which is below its start. This needs the duration, so
    // Summarise must have gone through all events before it calls Draw.
    if (m.end < m.start) m.end = s->duration;  // a phase the log ends in
  }
}

}  // namespace

// The order matters: the pass over the events fills the duration that Draw needs to close an open
// phase, and the ended flag, reason and skipped parts that Decide reads. Pictures are not touched
// here; MatchPictures adds them to the finished timeline.
RunSummary Summarise(const std::string& log_name, std::string_view bytes) {
  RunSummary s;
  s.log = log_name;
  s.read = ReadRunLog(bytes);
  for (const LogEvent& e : s.read.events) {
    // Takes the largest time rather than the last, so an event with a smaller time further down
    // does not shorten the run.
    s.duration = std::max(s.duration, e.t);
    // The first end event decides the outcome. Later ones still count towards the duration.
    if (e.event != "end" || s.ended) continue;
    s.ended = true;
    s.how = e.Text("how");
    s.outcome = e.Text("outcome");
    s.reason = e.Text("reason");
    s.detail = e.Text("detail");
    s.skipped = SkippedParts(e.Text("skipped"));
  }
  if (s.ended) {
    s.headline = Say(kOutcomes, s.outcome);
    // For outcome "failed" and reason "copy" this gives "Failed: the copy, its durability or its
    // read-back failed".
    if (!s.reason.empty()) s.headline += ": " + SayReason(s.reason);
  } else {
    s.headline = "Unknown: the log ends before the run did";
  }
  Draw(&s);
  Decide(&s);
  return s;
}

// Walks the pictures by number and the timeline by position together. The cursor does not go back,
// so a picture is never placed before the one matched ahead of it. A picture that fits nowhere
// keeps its moment unset, and the JSON lists it as unmatched.
void MatchPictures(RunSummary* s, std::vector<ScreenPicture> pictures) {
  constexpr size_t kNone = static_cast<size_t>(-1);
  // Must come before the matching, because moments store positions in this sorted vector. Pictures
  // with equal numbers end up in no particular order.
  std::sort(pictures.begin(), pictures.end(),
            [](const ScreenPicture& a, const ScreenPicture& b) { return a.number < b.number; });
  size_t cursor = kNone;  // the moment the last picture went to
  const auto next = [&](size_t from, auto fits) {
    for (size_t i = from; i < s->timeline.size(); ++i) {
      if (fits(s->timeline[i])) return i;
    }
    return kNone;
  };
  for (size_t p = 0; p < pictures.size(); ++p) {
    ScreenPicture& picture = pictures[p];
    const std::string& name = picture.name;
    // Starts after the last matched moment, or at the beginning while nothing has matched.
    const size_t from = cursor == kNone ? 0 : cursor + 1;
    size_t found = kNone;
    if (name.starts_with("status-") || name.starts_with("closing-")) {
      const bool closing = name.starts_with("closing-");
      // Skips the 8 characters of "closing-" or the 7 of "status-". The conversion stops at the
      // first character that is not a digit, so "status-115" gives 115.
      const int code = std::atoi(name.c_str() + (closing ? 8 : 7));
      found = next(from, [&](const Moment& m) {
        return m.kind == (closing ? "closing" : "phase") && m.code == code && m.pictures.empty();
      });
    } else if (name.starts_with("message-")) {
      // A box with Yes and No is pictured once more at each change of its
      // selection, ending in -no or -yes.
      std::string base = name;
      std::string selection;
      for (const char* end : {"-no", "-yes"}) {
        if (!base.ends_with(end)) continue;
        selection = end;
        // Cuts the selection off but keeps the "message-" prefix, since the box's picture name is
        // compared with the whole base.
        base.resize(base.size() - selection.size());
        break;
      }
      const auto fits = [&](const Moment& m) { return m.kind == "box" && m.picture_name == base; };
      const auto later = next(from, [&](const Moment& m) { return fits(m) && m.pictures.empty(); });
      // A box opens with nothing or No selected, so such a picture starts the
      // next box of its text while there is one; Yes is the box's own.
      const bool same =
          cursor != kNone && fits(s->timeline[cursor]) && (later == kNone || selection == "-yes");
      found = same ? cursor : later;
    }
    // Leaves the cursor where it is, so one stray picture does not stop the later ones from
    // matching.
    if (found == kNone) continue;
    picture.moment = found;
    s->timeline[found].pictures.push_back(p);
    cursor = found;
  }
  // Moved after the loop, which still reads the names. The order is unchanged, so the stored
  // indices remain valid.
  s->pictures = std::move(pictures);
}

// Nothing here stops the report: a trouble with the folder becomes a note, and a trouble with one
// file is recorded in that picture's problem. The result has the folder's own order, which is
// unspecified; MatchPictures sorts it.
std::vector<ScreenPicture> ReadScreenPictures(const std::string& dir,
                                              std::vector<std::string>* notes) {
  namespace fs = std::filesystem;
  std::vector<ScreenPicture> pictures;
  std::error_code code;
  fs::directory_iterator it(dir, code);
  if (code) {
    notes->push_back("cannot read the pictures folder " + dir + ": " + code.message());
    return pictures;
  }
  // Advancing with an error code keeps the iterator from throwing. A failure ends the loop, keeps
  // the pictures read so far and is noted below.
  for (; !code && it != fs::directory_iterator(); it.increment(code)) {
    const std::string file = it->path().filename().string();
    // NNN-NAME.png: three digits or more, a dash, lower-case letters, digits and dashes.
    const size_t dash = file.find('-');
    // A dash at position 3 to 9 means a number of three to nine characters, which always fits the
    // conversion to long long below.
    if (!file.ends_with(".png") || dash == std::string::npos || dash < 3 || dash > 9) continue;
    const std::string number = file.substr(0, dash);
    // The 5 is the dash and the four characters of ".png". For "012-status-115.png", 18 characters
    // with the dash at 3, that leaves the 10 of "status-115". The dash cannot lie inside ".png",
    // so the subtraction does not wrap.
    const std::string name = file.substr(dash + 1, file.size() - dash - 5);
    if (name.empty() || number.find_first_not_of("0123456789") != std::string::npos ||
        name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-") != std::string::npos) {
      continue;
    }
    // Checked when one more fitting file turns up, so a folder with exactly 500 pictures gets no
    // note. Files with other names do not count.
    if (pictures.size() == kMaxPictures) {
      notes->push_back("the folder holds more than " + std::to_string(kMaxPictures) +
                       " pictures: the rest are left out");
      break;
    }
    ScreenPicture picture;
    picture.file = file;
    picture.number = std::stoll(number);
    picture.name = name;
    std::error_code size_code;
    // Does not follow links, so a symbolic link is reported as not a plain file instead of being
    // read.
    const fs::file_status status = fs::symlink_status(it->path(), size_code);
    const uintmax_t bytes = fs::is_regular_file(status) ? fs::file_size(it->path(), size_code) : 0;
    if (!fs::is_regular_file(status)) {
      picture.problem = "not a plain file";
    } else if (size_code || bytes > kMaxPictureBytes) {
      picture.problem = "larger than " + std::to_string(kMaxPictureBytes) + " bytes";
    } else {
      std::ifstream in(it->path(), std::ios::binary);
      picture.png.assign(std::istreambuf_iterator<char>(in), {});
      // Reading through the buffer iterators leaves the stream's state alone, so what shows here
      // is chiefly a file that could not be opened.
      if (!in.good() && !in.eof()) {
        picture.problem = "cannot be read";
        picture.png.clear();
      } else if (!picture.png.starts_with("\x89PNG\r\n\x1a\n")) {
        // The signature is compared before the bytes are kept, so a file that merely has the right
        // extension contributes no data to the report.
        picture.problem = "not a PNG picture";
        picture.png.clear();
      }
    }
    // A picture with a problem is kept too, so it still takes its place in the timeline and its
    // file name is reported.
    pictures.push_back(std::move(picture));
  }
  if (code) notes->push_back("cannot list the pictures folder " + dir + ": " + code.message());
  return pictures;
}

// Depends on whether the log is whole, not on how the upgrade went: the outcome of the run is not
// looked at here.
int ReportStatus(const RunSummary& summary) {
  return summary.whole() ? platform::kExitSuccess : kRefused;
}

// The values given to Field are finished JSON text, so strings must go through Json first while
// numbers and nested objects are passed as they are. The exit status comes in as an argument so
// that the document states what the command returns.
std::string ReportJson(const RunSummary& s, int exit_status) {
  std::vector<std::string> problems;
  for (const LogProblem& p : s.read.problems) {
    problems.push_back(JsonObject()
                           .Field("kind", Json(p.kind))
                           .Field("line", std::to_string(p.line))
                           .Field("text", Json(p.text))
                           .Text());
  }
  std::vector<std::string> skipped;
  for (const auto& [part, why] : s.skipped) {
    skipped.push_back(JsonObject().Field("part", Json(part)).Field("why", Json(why)).Text());
  }
  std::vector<std::string> timeline;
  for (const Moment& m : s.timeline) {
    std::vector<std::string> pictures;
    // Moments hold indices into the summary's sorted pictures, so this works only on the vector
    // that MatchPictures stored.
    for (const size_t p : m.pictures) pictures.push_back(Json(s.pictures[p].file));
    JsonObject o;
    o.Field("kind", Json(m.kind))
        .Field("start", std::to_string(m.start))
        .Field("duration", std::to_string(m.end - m.start))
        .Field("title", Json(m.title))
        .Field("lines", JsonStrings(m.lines))
        .Field("line", std::to_string(m.line))
        .Field("code", m.kind == "phase" || m.kind == "closing" ? std::to_string(m.code) : "null")
        .Field("pictures", JsonArray(pictures));
    timeline.push_back(o.Text());
  }
  std::vector<std::string> decisions;
  for (const Decision& d : s.decisions) {
    JsonObject fields;
    for (const auto& [name, value] : d.fields) fields.Field(name, Json(value));
    decisions.push_back(JsonObject()
                            .Field("name", Json(d.name))
                            .Field("result", Json(d.result))
                            .Field("fields", fields.Text())
                            .Field("lines", JsonStrings(d.lines))
                            .Text());
  }
  std::vector<std::string> differences;
  for (const CrcDifference& d : s.differences) {
    differences.push_back(JsonObject()
                              .Field("part", Json(d.part))
                              .Field("manifest", Json(d.manifest))
                              .Field("kind", Json(d.kind))
                              .Field("file", JsonOrNull(d.file))
                              .Field("package_crc", JsonOrNull(d.package_crc))
                              .Field("unit_crc", JsonOrNull(d.unit_crc))
                              .Text());
  }
  std::vector<std::string> unmatched;
  for (const ScreenPicture& p : s.pictures) {
    // MatchPictures sets the moment only where it found a place, so the largest size_t means the
    // picture belongs nowhere.
    if (p.moment == static_cast<size_t>(-1)) unmatched.push_back(Json(p.file));
  }
  JsonObject end;
  // Built even when the log has no end event; in that case the document carries null in its place.
  end.Field("how", JsonOrNull(s.how))
      .Field("outcome", JsonOrNull(s.outcome))
      .Field("reason", JsonOrNull(s.reason))
      .Field("detail", JsonOrNull(s.detail))
      .Field("skipped", JsonArray(skipped));
  return JsonObject()
      .Field("schema", std::to_string(kSchema))
      .Field("command", Json("report"))
      .Field("log", Json(s.log))
      .Field("whole", JsonBool(s.whole()))
      .Field("lines", std::to_string(s.read.lines))
      .Field("events", std::to_string(s.read.events.size()))
      .Field("log_schema", s.read.schema < 0 ? "null" : std::to_string(s.read.schema))
      .Field("problems", JsonArray(problems))
      .Field("end", s.ended ? end.Text() : "null")
      .Field("headline", Json(s.headline))
      .Field("duration", std::to_string(s.duration))
      .Field("timeline", JsonArray(timeline))
      .Field("decisions", JsonArray(decisions))
      .Field("differences", JsonArray(differences))
      .Field("pictures_unmatched", JsonArray(unmatched))
      .Field("picture_notes", JsonStrings(s.picture_notes))
      .Field("exit_status", std::to_string(exit_status))
      .Text();
}

// Checks and reads the log, builds the summary, adds pictures if asked, then writes the page or
// the JSON. A log with problems still gets its report: they are told on the error stream once the
// output is written, and the exit status says whether the log was whole.
int Report(const ReportRequest& request, const Output& io) {
  struct stat st;
  // Following links is fine here, but the target must be a regular file: a pipe or device has no
  // meaningful size to hold against the limit, and opening one could block.
  if (stat(request.log.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    io.Complain("cannot read the log %s: %s", request.log.c_str(),
                stat(request.log.c_str(), &st) != 0 ? strerror(errno) : "not a plain file");
    return kRefused;
  }
  // Compared before the file is read, since the whole log is then held in memory.
  if (static_cast<uintmax_t>(st.st_size) > kMaxLogBytes) {
    io.Complain("the log %s holds %lld bytes, more than a run log can (%llu)", request.log.c_str(),
                static_cast<long long>(st.st_size), static_cast<unsigned long long>(kMaxLogBytes));
    return kRefused;
  }
  std::string bytes;
  if (!ReadHostFile(io, request.log, &bytes)) return kRefused;
  RunSummary summary = Summarise(request.log, bytes);
  if (!request.screens.empty()) {
    std::vector<ScreenPicture> pictures =
        ReadScreenPictures(request.screens, &summary.picture_notes);
    MatchPictures(&summary, std::move(pictures));
  }
  // Worked out before the text is made, because the JSON contains it.
  const int status = ReportStatus(summary);
  const std::string text = request.json ? ReportJson(summary, status) + "\n" : ReportPage(summary);
  if (request.output.empty()) {
    fwrite(text.data(), 1, text.size(), io.out);
  } else {
    // Written beside itself and renamed over, so that a page that is there is whole.
    const std::string temporary = request.output + ".tmp";
    FILE* file = fopen(temporary.c_str(), "wb");
    const bool written =
        file != nullptr && fwrite(text.data(), 1, text.size(), file) == text.size();
    // The close comes first so that it happens even after a short write, and because buffered
    // bytes may fail only then. The rename is reached when both the write and the close succeeded;
    // otherwise whatever stood at the output path is left as it was.
    if ((file != nullptr && fclose(file) != 0) || !written ||
        rename(temporary.c_str(), request.output.c_str()) != 0) {
      io.Complain("cannot write %s: %s", request.output.c_str(), strerror(errno));
      remove(temporary.c_str());
      return kRefused;
    }
  }
  for (const LogProblem& p : summary.read.problems) {
    if (p.line > 0) {
      io.Complain("%s:%zu: %s", request.log.c_str(), p.line, p.text.c_str());
    } else {
      io.Complain("%s: %s", request.log.c_str(), p.text.c_str());
    }
  }
  return status;
}

}  // namespace pack
