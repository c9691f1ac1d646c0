#pragma once

// refirm-pack report: a run log, and the pictures of its screens, as one
// page a person reads at a glance, or as one JSON document. The summary is
// made from the log's bytes alone; the page and the document only show it.

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "tools/pack/package.h"
#include "tools/pack/run_log_reader.h"

namespace pack {

// A picture of the screen a run wrote with --screens: NNN-NAME.png.
struct ScreenPicture {
  std::string file;  // its name in the folder
  long long number = 0;
  std::string name;                         // NAME: "status-104", "message-03-older-version-no"
  std::string png;                          // the file's bytes; empty when not embedded
  std::string problem;                      // why it is not embedded, or empty
  size_t moment = static_cast<size_t>(-1);  // the timeline's entry it shows, or none
};

// One entry of the timeline: a bar from `start` to `end`, or a mark when
// they are equal.
struct Moment {
  // "phase", "box", "trip", "closing", "flash", "launcher", "end"
  std::string kind;
  long long start = 0;
  long long end = 0;
  std::string title;               // in English
  std::vector<std::string> lines;  // what else there is to say, in English
  size_t line = 0;                 // the log's line
  int code = 0;                    // a phase's or closing line's status code
  std::string picture_name;        // for a box: the pictures' NAME as it opens
  int box_kind = -1;
  std::vector<size_t> pictures;  // indexes into RunSummary::pictures
};

struct CrcDifference {
  std::string part, manifest, kind, file, package_crc, unit_crc;
};

struct Decision {
  std::string name;    // "version", "signature", "crc-gate", "capacity", ...
  std::string result;  // in the run log's words
  std::vector<std::pair<std::string, std::string>> fields;  // named, as the log gives them
  std::vector<std::string> lines;                           // in English
};

struct RunSummary {
  std::string log;  // the log's path, as given
  RunLogRead read;
  bool ended = false;
  std::string how, outcome, reason, detail;
  std::vector<std::pair<std::string, std::string>> skipped;  // part, why
  std::string headline;                                      // the outcome in English
  long long duration = 0;                                    // the last event's t
  std::vector<Moment> timeline;
  std::vector<Decision> decisions;
  std::vector<CrcDifference> differences;
  std::vector<ScreenPicture> pictures;
  std::vector<std::string> picture_notes;  // what could not be taken from the folder
  bool whole() const { return read.problems.empty(); }
};

// The summary of a log's bytes (pure), its pictures not yet taken.
RunSummary Summarise(const std::string& log_name, std::string_view bytes);

// Matches `pictures`, sorted by number, to the summary's timeline (see
// docs/report.md) and takes them into it.
void MatchPictures(RunSummary* summary, std::vector<ScreenPicture> pictures);

// The pictures of a --screens folder: the files named NNN-NAME.png, each
// read when it is a plain PNG file of bounded size. Says in *notes what it
// passed over.
std::vector<ScreenPicture> ReadScreenPictures(const std::string& dir,
                                              std::vector<std::string>* notes);

// The self-contained page: no script, no network, pictures inline.
std::string ReportPage(const RunSummary& summary);
// The same as one JSON document, in the tool's vocabulary.
std::string ReportJson(const RunSummary& summary, int exit_status);

// The exit status of a report: 0 for a whole log, 1 otherwise.
int ReportStatus(const RunSummary& summary);

struct ReportRequest {
  std::string log;
  std::string screens;  // empty: no pictures
  std::string output;   // empty: standard output
  bool json = false;
};
int Report(const ReportRequest& request, const Output& io);

}  // namespace pack
