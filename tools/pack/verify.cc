/*
 * Judges a package the way the unit would and reports the verdict as text or as one JSON document.
 * Verify drives the steps in order: keys, version, markers, the CRC manifests, the signature, the
 * release counter and the verdict. A refusal in one step does not stop the later ones, so one run
 * shows the separate causes; only an input that cannot be read or used ends it early. The steps
 * share a Report, which prints lines as they come in text mode and keeps them, with the findings,
 * for the document built at the end. The totals and the document depend on what earlier steps
 * stored, so they come last.
 */
#include "tools/pack/verify.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string_view>

#include "app/messages.h"
#include "app/paths.h"
#include "integrity/crc_difference.h"
#include "integrity/crc_manifest.h"
#include "integrity/package_keys.h"
#include "integrity/package_signature.h"
#include "integrity/version_manifest.h"
#include "platform/codepage.h"
#include "platform/text.h"
#include "tools/pack/json.h"
#include "tools/pack/package.h"

namespace pack {

namespace {

using integrity::GatePart;
using integrity::ShownManifestText;

// The differences listed of one manifest, more than any real package has
// (100,000 files, each in a line of its own, all renamed, give 200,000):
// a card's manifest may hold millions of lines that differ, and each one
// listed costs about a kilobyte of the report. The rest are counted.
constexpr size_t kMaxDifferencesListed = 250000;

// What verify found in one CRC manifest.
struct ManifestReport {
  // These are plain pointers, and the report outlives the function that fills it, so they must
  // point to literals or to the parts' own long-lived names.
  const char* part = "";
  const char* manifest = "";
  // "matches", "differs", "missing", "unreadable", "unit-empty",
  // "too-large" or "not-needed".
  const char* result = "";
  std::string text;  // its line in the text report
  std::vector<integrity::CrcDifference> files;
  // Indexed by the numeric value of CrcDifferenceKind, so the array's size has to follow that
  // enum.
  std::array<size_t, 4> left_out{};  // the differences not listed, by kind
  std::vector<integrity::ManifestFault> faults;
  bool whole_fault = false;  // missing, unreadable, too large, or empty on the unit

  // The sum drives the line "and N more differences" in the text and differences_left_out in the
  // document. The separate kinds go into the totals in Count.
  size_t LeftOut() const { return left_out[0] + left_out[1] + left_out[2] + left_out[3]; }
};

// The counts that close the report, by kind.
struct Counts {
  size_t not_in_manifest = 0, not_in_package = 0, changed = 0, unrepresentable = 0;
  size_t manifest_faults = 0;
  // A subset of unrepresentable, not a further kind: a name is counted here too when it clashes
  // with another file. It decides between "takes" and "cannot-install".
  size_t install_fails = 0;  // unrepresentable names the unit cannot install
};

// What verify finds: the text report is printed as it goes; the JSON
// document, with the same lines and findings, is written at the end.
class Report {
 public:
  // The output is held by reference, so it must outlive the report.
  Report(bool json, const Output& io) : io(io), json_(json) {}
  const Output& io;

  // A line of the text report, kept in `section` for the JSON document.
  void Say(std::vector<std::string>& section, const std::string& line) {
    // Unlike the manifests' lines, these are stored under a section the caller picks. The text
    // report shows them in the order of the calls and the document groups them by section, so
    // lines of two sections may interleave in one and not in the other.
    if (!json_) fprintf(io.out, "%s\n", line.c_str());
    section.push_back(line);
  }
  // A manifest's line with its differences under it.
  void Add(ManifestReport manifest) {
    // The printing comes before the move at the end, which empties the parameter. The manifest is
    // stored in both modes because Count needs it for the totals of the text report as well.
    if (!json_) {
      fprintf(io.out, "%s\n", manifest.text.c_str());
      for (const integrity::CrcDifference& file : manifest.files) {
        fprintf(io.out, "  %s\n",
                integrity::DescribeCrcDifference(manifest.manifest, file).c_str());
      }
      if (manifest.LeftOut() != 0) {
        fprintf(io.out, "  and %zu more differences, not listed (counted below)\n",
                manifest.LeftOut());
      }
      for (const integrity::ManifestFault fault : manifest.faults) {
        fprintf(io.out, "  %s\n",
                integrity::DescribeManifestFault(manifest.manifest, fault).c_str());
      }
    }
    manifests_.push_back(std::move(manifest));
  }

  Counts Count() const {
    Counts counts;
    for (const ManifestReport& manifest : manifests_) {
      // A manifest that is missing or unreadable as a whole counts as one fault, on top of the
      // faults found in its lines.
      counts.manifest_faults += manifest.faults.size() + (manifest.whole_fault ? 1 : 0);
      using Kind = integrity::CrcDifferenceKind;
      // What was cut from the list still belongs in the totals. With 300,000 changed files and a
      // limit of 250,000, the loop below counts 250,000 and this adds the other 50,000.
      // Unrepresentable names have no such line, because VerifyPart appends them to the list
      // without a limit.
      counts.not_in_manifest += manifest.left_out[static_cast<size_t>(Kind::kNotInManifest)];
      counts.not_in_package += manifest.left_out[static_cast<size_t>(Kind::kNotInPackage)];
      counts.changed += manifest.left_out[static_cast<size_t>(Kind::kChanged)];
      for (const integrity::CrcDifference& file : manifest.files) {
        switch (file.kind) {
          case integrity::CrcDifferenceKind::kNotInManifest:
            ++counts.not_in_manifest;
            break;
          case integrity::CrcDifferenceKind::kNotInPackage:
            ++counts.not_in_package;
            break;
          case integrity::CrcDifferenceKind::kChanged:
            ++counts.changed;
            break;
          case integrity::CrcDifferenceKind::kUnrepresentableName:
            ++counts.unrepresentable;
            // A name the code page cannot hold is harmless to the install while its path is
            // unambiguous; with a clash the read-back cannot tell two files apart.
            counts.install_fails += file.clash.empty() ? 0 : 1;
            break;
        }
      }
    }
    return counts;
  }

  // The whole report as one JSON document.
  std::string Document(const std::string& package, const char* verdict, int exit_status) const {
    // The method only reads what the steps left in the report, so a line or finding added after
    // this call is missing from the document. The exit status is passed in because the caller
    // works it out from the verdict.
    std::vector<std::string> manifests;
    for (const ManifestReport& manifest : manifests_) {
      std::vector<std::string> files, faults;
      for (const integrity::CrcDifference& file : manifest.files) {
        JsonObject item;
        item.Field("kind", Json(integrity::CrcDifferenceKindName(file.kind)))
            .Field("file", Json(FileOf(file.file)))
            .Field("package_crc", JsonOrNull(file.package_crc))
            .Field("unit_crc", JsonOrNull(file.unit_crc));
        // These two fields exist for this kind alone, so a reader should look at kind before
        // expecting them. A null clash means that no other file competes for the same path.
        if (file.kind == integrity::CrcDifferenceKind::kUnrepresentableName) {
          item.Field("listed", Json(file.listed))
              .Field("clash", file.clash.empty() ? "null" : Json(FileOf(file.clash)));
        }
        item.Field("text", Json(integrity::DescribeCrcDifference(manifest.manifest, file)));
        files.push_back(item.Text());
      }
      for (const integrity::ManifestFault fault : manifest.faults) {
        faults.push_back(
            JsonObject()
                .Field("kind", Json(integrity::ManifestFaultName(fault)))
                .Field("text", Json(integrity::DescribeManifestFault(manifest.manifest, fault)))
                .Text());
      }
      manifests.push_back(JsonObject()
                              .Field("part", Json(manifest.part))
                              .Field("manifest", Json(manifest.manifest))
                              .Field("result", Json(manifest.result))
                              .Field("text", Json(manifest.text))
                              .Field("differences", JsonArray(files))
                              .Field("differences_left_out", std::to_string(manifest.LeftOut()))
                              .Field("faults", JsonArray(faults))
                              .Text());
    }
    std::string signature_json = "null";
    // A null result means that no key was given and the package carries no signed manifest; the
    // whole signature object is then null and not an object with empty fields.
    if (signature_result != nullptr) {
      signature_json = JsonObject()
                           .Field("result", Json(signature_result))
                           .Field("key", JsonOrNull(signature_key))
                           .Field("problems", SignatureProblemsJson(signature_problems))
                           .Field("lines", JsonStrings(signature))
                           .Text();
    }
    // Counted afresh from the stored manifests, by the same method as the closing text, so the two
    // outputs cannot disagree.
    const Counts counts = Count();
    const std::string counts_json =
        JsonObject()
            .Field("not-in-manifest", std::to_string(counts.not_in_manifest))
            .Field("not-in-package", std::to_string(counts.not_in_package))
            .Field("changed", std::to_string(counts.changed))
            .Field("unrepresentable-name", std::to_string(counts.unrepresentable))
            .Field("manifest-fault", std::to_string(counts.manifest_faults))
            .Field("signature-problem", std::to_string(signature_problems.size()))
            .Text();
    JsonObject version_json;
    version_json.Field("result", Json(version_result))
        .Field("package", package_version.empty() ? "null" : package_version)
        .Field("installed", installed_version.empty() ? "null" : installed_version)
        .Field("decision", JsonOrNull(decision))
        .Field("action", JsonOrNull(action))
        .Field("forced", JsonBool(forced))
        .Field("lines", JsonStrings(version));
    return JsonObject()
        .Field("schema", std::to_string(kSchema))
        .Field("command", Json("verify"))
        .Field("package", Json(package))
        .Field("keys", JsonArray(keys))
        .Field("version", version_json.Text())
        .Field(
            "crc_check",
            JsonObject().Field("result", Json(crc_result)).Field("lines", JsonStrings(crc)).Text())
        .Field("manifests", JsonArray(manifests))
        .Field("markers", MarkersJson(markers))
        .Field("notes", JsonStrings(notes))
        .Field("signature", signature_json)
        .Field("release_counter", counter_json)
        .Field("counts", counts_json)
        .Field("verdict", Json(verdict))
        .Field("lines", JsonStrings(closing))
        .Field("exit_status", std::to_string(exit_status))
        .Text();
  }

  // Lines by section, as the text report gives them.
  std::vector<std::string> version, crc, notes, signature, counter, closing;
  std::vector<std::string> keys;  // each key given, as JSON
  // Stored as facts and not as lines: the text version of a marker goes into notes, and the
  // document gives the marker in both forms.
  std::vector<MarkerFact> markers;
  // A file's own name by the path its manifest line carries (lower-cased,
  // '?' for what the code page lacks), so that a file has one spelling.
  std::map<std::string, std::string> own_names;
  const char* version_result = "";  // "refuses", "goes-on" or "asks"
  // The version manifests' fields as JSON (empty when there is none), and
  // the decision's and the action's names when one was taken.
  std::string package_version, installed_version;
  const char* decision = "";
  const char* action = "";
  bool forced = false;
  const char* crc_result = "";  // "passes", "fails" or "off"
  // When a signature was checked: "passes" or "fails", the key that
  // verified it, the problems.
  const char* signature_result = nullptr;
  std::string signature_key;
  std::vector<integrity::SignatureProblem> signature_problems;
  // Raw JSON, replaced by VerifyCounter once it has judged the counter.
  std::string counter_json = "null";

 private:
  // A file as the document spells it: its own name, relative to the package.
  std::string FileOf(const std::string& unit_path) const {
    // A path without an entry is used as it stands. That is the normal case for a line in a
    // manifest whose file is not in the package, since the map is filled from the files found.
    const auto own = own_names.find(unit_path);
    return PackagePath(own != own_names.end() ? own->second : unit_path);
  }

  bool json_;
  std::vector<ManifestReport> manifests_;
};

// The listed files whose names the unit's code page cannot hold. Each is
// checksummed and installed by its own name, but its line carries '?' where
// the code page fails; where another listed file's line carries the same
// path with other bytes, the read-back of the install cannot tell the two
// apart and fails.
std::vector<integrity::CrcDifference> UnrepresentableNames(const std::vector<ListedName>& listed,
                                                           std::string_view unit_made) {
  // This vector owns the strings that the set below only views, so it must stay alive and
  // unchanged for as long as the set is used.
  const std::vector<std::string> paths = integrity::PathsListedWithOtherChecksums(unit_made);
  const std::set<std::string_view> ambiguous(paths.begin(), paths.end());
  // The first two files of each path that cannot be told apart.
  std::map<std::string_view, std::pair<const ListedName*, const ListedName*>> sharing;
  for (const ListedName& name : listed) {
    // Names whose path is unique, or shared with equal checksums, are passed over: the read-back
    // compares checksums, so equal ones do no harm.
    if (ambiguous.count(name.listed) == 0) continue;
    // Looking up a new path creates a pair of null pointers, and the two references write straight
    // into the map. A third file with the same path changes nothing, since one other file is
    // enough to name a clash.
    auto& [first, second] = sharing[name.listed];
    if (first == nullptr) {
      first = &name;
    } else if (second == nullptr) {
      second = &name;
    }
  }
  std::vector<integrity::CrcDifference> out;
  for (const ListedName& name : listed) {
    // A name the code page can hold gets no entry of its own, though it may be named as the other
    // side of a clash.
    if (name.representable) continue;
    integrity::CrcDifference difference;
    difference.kind = integrity::CrcDifferenceKind::kUnrepresentableName;
    difference.file = name.file;
    difference.listed = ShownManifestText(name.listed);
    if (const auto shared = sharing.find(name.listed); shared != sharing.end()) {
      const auto [first, second] = shared->second;
      // Take three files, A, B and C, listed under one ambiguous path: first is A and second is B.
      // A is reported against B, while B and C are reported against A. The test compares
      // addresses, so both loops must walk the same vector by reference.
      const ListedName* other = first == &name ? second : first;
      // The other file is null when just one of the listed names has this path; the difference is
      // then reported without a clash.
      if (other != nullptr) difference.clash = other->file;
    }
    out.push_back(std::move(difference));
  }
  return out;
}

// Judges one part's manifests as the unit's gate does; true when it passes.
bool VerifyPart(Package& package, const GatePart& part, const std::vector<ListedName>& listed,
                Report& report) {
  // Two texts are compared: the manifest the unit would make from the files, and the one the
  // package carries. The judgement itself is JudgeManifest's; the rest of the function turns it
  // into a result word, a line and a list of differences.
  const std::string unit_made = package.UnitManifest(part);
  std::string text;
  platform::Error error = platform::Error::kOk;
  const integrity::ManifestRead read =
      integrity::ReadManifest(package.files(), part.package_manifest, &text, &error);
  const integrity::ManifestVerdict verdict = integrity::JudgeManifest(read, text, unit_made);
  const std::string name = part.manifest_name;
  ManifestReport manifest;
  manifest.part = part.name;
  manifest.manifest = part.manifest_name;
  // The default is a fault of the whole manifest, and the two verdicts that compared two real
  // texts clear it. A verdict added later counts as a fault until its case says otherwise.
  manifest.whole_fault = true;
  switch (verdict) {
    case integrity::ManifestVerdict::kMatches:
      manifest.result = "matches";
      manifest.text = name + ": matches (" + Lines(text) + ")";
      manifest.whole_fault = false;
      break;
    case integrity::ManifestVerdict::kPackageMissing:
      manifest.result = "missing";
      manifest.text = name + ": missing from the package";
      break;
    case integrity::ManifestVerdict::kPackageUnreadable:
      manifest.result = "unreadable";
      manifest.text = name + ": cannot be read (" + platform::ErrorName(error) + ")";
      break;
    case integrity::ManifestVerdict::kUnitEmpty:
      manifest.result = "unit-empty";
      manifest.text = name +
                      ": differs; the unit makes it empty (App holds no files directly or in "
                      "Kivelstone) and refuses an empty manifest";
      break;
    case integrity::ManifestVerdict::kPackageTooLarge:
      manifest.result = "too-large";
      manifest.text = name + ": too large (more than " +
                      std::to_string(integrity::kMaxManifestBytes) + " bytes); the unit refuses it";
      break;
    case integrity::ManifestVerdict::kDiffers: {
      manifest.result = "differs";
      manifest.text = name + ": differs";
      manifest.whole_fault = false;
      // Only here is there something to compare line by line. The limit bounds the memory and the
      // report, and what lies beyond it comes back as counts in left_out.
      integrity::ManifestComparison comparison =
          integrity::CompareManifests(unit_made, text, kMaxDifferencesListed);
      manifest.files = std::move(comparison.files);
      manifest.left_out = comparison.left_out;
      manifest.faults = std::move(comparison.faults);
      break;
    }
  }
  // This stands outside the switch because a manifest can match and still hold such names: both
  // texts carry the same '?' and agree. The trouble then comes at the install, so the names are
  // reported even for a part that passes.
  if (part.apps) {
    for (integrity::CrcDifference& name_fault : UnrepresentableNames(listed, unit_made)) {
      manifest.files.push_back(std::move(name_fault));
    }
  }
  report.Add(std::move(manifest));
  // The names added above do not affect this result. They reach the verdict through install_fails,
  // which makes it "cannot-install" and not a failed CRC check.
  return verdict == integrity::ManifestVerdict::kMatches;
}

// A version manifest whole; false when it cannot be read. A missing file,
// and one larger than the unit reads (`*too_large`), read as empty, as on
// the unit.
bool ReadVersionFile(const Output& io, const char* path, std::string* text, bool* missing,
                     bool* too_large) {
  text->clear();
  *missing = false;
  *too_large = false;
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // No file is a valid answer and returns true with the flag set, since a unit may have no
    // installed manifest. Other errors say nothing about the unit, so they end the run.
    if (errno == ENOENT) {
      *missing = true;
      return true;
    }
    io.Complain("cannot read %s: %s", path, strerror(errno));
    return false;
  }
  char buffer[4096];
  // The loop goes on until the text passes the limit, so it reads at most one buffer too much.
  // That is enough to know the file is too large without reading all of it.
  while (text->size() <= kMaxVersionFileBytes) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    // A read broken off by a signal has taken no data and is simply tried again.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      // The message is made before close, which could overwrite errno.
      io.Complain("cannot read %s: %s", path, strerror(errno));
      close(fd);
      return false;
    }
    if (got == 0) break;
    text->append(buffer, static_cast<size_t>(got));
  }
  close(fd);
  if (text->size() > kMaxVersionFileBytes) {
    *too_large = true;
    // The partial text is dropped so that the caller parses an empty manifest, not the first part
    // of an oversized one.
    text->clear();
  }
  return true;
}

// A note for each field that holds a CR or LF: the unit keeps those bytes
// in the field and compares them, so "1.2" and "1.2" CR LF differ.
void SayLineBreaks(const char* manifest, const VersionTable& table, Report& report) {
  for (size_t i = 0; i < VersionTable::kFields; ++i) {
    const std::string& field = table.field[i];
    // The field is cut at its first CR or LF for the comparison in the note: a field of 1.2 with
    // CR LF is shown whole, and then as plain 1.2 to show what it would not equal.
    if (field.find_first_of("\r\n") == std::string::npos) continue;
    report.Say(report.version,
               std::string("note: in ") + manifest + ", the " + VersionFieldWord(i) + " field \"" +
                   ShownManifestText(field) +
                   "\" keeps its line break: the unit reads no line end, so the CR and LF bytes "
                   "are part of the field, and it compares them (\"" +
                   ShownManifestText(field.substr(0, field.find_first_of("\r\n"))) +
                   "\" would differ)");
  }
}

// The version step; 0 refuses, 1 goes on, 2 asks. -1 after an error.
int VerifyVersion(Package& package, const std::string& installed_path, Report& report) {
  std::string text;
  platform::Error error = platform::Error::kOk;
  const integrity::ManifestRead read =
      ReadVersionManifest(package.files(), paths::kPackageVersion, &text, &error);
  // A missing or oversized file is a finding about the package and leads to a refusal below; an
  // unreadable one means that nothing can be said, hence -1.
  if (read == integrity::ManifestRead::kUnreadable) {
    report.io.Complain("cannot read %s (%s)", package.HostPath(paths::kPackageVersion).c_str(),
                       platform::ErrorName(error));
    return -1;
  }
  std::string installed_text;
  bool missing = false, installed_too_large = false;
  // Both files are read before the first line is reported, so an unreadable installed manifest
  // ends the run without half a version section.
  if (!installed_path.empty() &&
      !ReadVersionFile(report.io, installed_path.c_str(), &installed_text, &missing,
                       &installed_too_large)) {
    return -1;
  }
  std::vector<std::string>& lines = report.version;

  VersionTable sd = ParseVersionManifest(text);
  RemoveTagSuffixes(sd);
  // Set before the usable test, so the document shows the fields of a refused manifest too.
  if (!text.empty()) report.package_version = VersionFieldsJson(sd);
  if (!PackageVersionUsable(sd)) {
    const std::string why =
        read == integrity::ManifestRead::kTooLarge
            ? "too large (more than " + std::to_string(kMaxVersionFileBytes) + " bytes)"
        : text.empty() ? "missing or empty"
                       : "unusable (the product, version, boot loader, OS and applications "
                         "fields must all be filled)";
    report.Say(lines, "version_VD4.ini: " + why + "; the unit shows \"" +
                          OneLine(messages::kNoVersion) + "\" and refuses the package");
    report.version_result = "refuses";
    return 0;
  }
  report.Say(lines, "version_VD4.ini: " + DescribeVersion(sd));
  SayLineBreaks("version_VD4.ini", sd, report);
  report.version_result = "goes-on";
  // Without an installed manifest there is nothing to decide against. The decision and the action
  // keep their empty strings and become null in the document, and the step counts as going on.
  if (installed_path.empty()) return 1;

  // For a missing or oversized file the text is empty, so the decision below is taken against an
  // empty table, the same as on a unit without an installed manifest.
  VersionTable nand = ParseVersionManifest(installed_text);
  RemoveTagSuffixes(nand);
  if (missing) {
    report.Say(lines, "installed: no file " + installed_path +
                          ", as on a unit without an installed manifest");
  } else if (installed_too_large) {
    report.Say(lines, "installed: " + installed_path + " is too large (more than " +
                          std::to_string(kMaxVersionFileBytes) +
                          " bytes): the unit reads it as no installed manifest");
  } else {
    // Set in this branch alone, so in the document null stands for no installed manifest the unit
    // would use, whether it is absent or too large.
    report.installed_version = VersionFieldsJson(nand);
    report.Say(lines, "installed: " + DescribeVersion(nand));
    SayLineBreaks("the installed manifest", nand, report);
  }
  int model_match = 0;
  const int decision = DecideVersion(sd, nand, &model_match);
  // The reported decision is the one before the marker is applied, and the action is the one after
  // it. With the marker and an older package, the document shows the older decision beside an
  // action that goes on.
  report.decision = DecisionName(decision);
  report.Say(lines, std::string("version decision: ") + DescribeDecision(decision));

  report.forced = package.files().Exists(paths::kForceMarker);
  if (report.forced) {
    report.Say(lines,
               "the marker 업그레이드 is in the package: every decision but the same version "
               "goes on without a question");
  }
  const VersionAction action = ActionForDecision(ApplyForceMarker(decision, report.forced));
  report.action = ActionName(action);
  switch (action) {
    case VersionAction::kAskSame:
      report.Say(lines, "the unit asks \"" + OneLine(messages::kSameVersion) + "\"");
      report.version_result = "asks";
      return 2;
    case VersionAction::kAskOlder:
      report.Say(lines, "the unit asks \"" + OneLine(messages::kOlderVersion) + "\"");
      report.version_result = "asks";
      return 2;
    case VersionAction::kGoOn:
      report.Say(lines, "the unit goes on without asking");
      return 1;
    // The refusal leaves the switch for the lines below it, which are the one path that returns 0
    // after a decision.
    case VersionAction::kRefuse:
      break;
  }
  report.Say(lines,
             "the unit shows \"" + OneLine(messages::kWrongProduct) + "\" and refuses the package");
  report.version_result = "refuses";
  return 0;
}

// ---- The signature ----

// The keys a verify trusts: each --key file, the keys given by their text,
// and the *.pem of --keys as the unit loads them. False after an error
// message.
bool LoadVerifyKeys(Package& package, const VerifyRequest& request, integrity::TrustedKeys* keys,
                    Report& report) {
  // The folder must come first: loading it replaces the whole of *keys, while the single keys
  // below are appended. The other way round, keys given one by one would be lost.
  if (!request.key_folder.empty()) {
    const std::string& folder = request.key_folder;
    package.MountKeys(folder);
    *keys = integrity::LoadTrustedKeys(package.files(), paths::kPackageKeys);
    report.keys = FolderKeysJson(folder, *keys);
    // An empty folder and an unusable key are different cases: the first makes the unit check
    // nothing, the second is a note about a key the unit cannot load.
    if (!keys->required) {
      report.Say(report.notes, folder + " is empty: a unit with this folder checks no signature");
    } else if (!keys->unusable_file.empty()) {
      report.Say(report.notes, "note: the unit cannot use the key " + keys->unusable_file + " (" +
                                   keys->unusable_reason + ")");
    }
  }
  // A copy, because the request is const and the key files are added to the same list. Keys given
  // as text are therefore tried for errors before those given as files.
  std::vector<VerifyRequest::KeyText> texts = request.key_texts;
  for (const std::string& path : request.key_files) {
    // The reference is used up within this turn; the next emplace_back may move the elements and
    // leave it dangling.
    VerifyRequest::KeyText& text = texts.emplace_back();
    text.name = path;
    if (!ReadHostFile(report.io, path, &text.pem)) return false;
  }
  for (const VerifyRequest::KeyText& text : texts) {
    auto key = integrity::ParseEd25519PublicKey(text.pem);
    if (key == nullptr) {
      report.io.Complain("%s holds no Ed25519 public key in PEM", text.name.c_str());
      return false;
    }
    // The part after the last slash is the key's name in the report: keys/maker.pem gives
    // maker.pem. Without a slash rfind gives npos, which plus one wraps to 0 and keeps the whole
    // name.
    const std::string name = text.name.substr(text.name.rfind('/') + 1);
    report.keys.push_back(KeyJson(name, text.name, ""));
    // A key given singly makes the signature compulsory even when the folder was empty and had
    // switched the check off.
    keys->required = true;
    keys->keys.push_back({name, std::move(key)});
  }
  return true;
}

// The unit's signature check; true when it passes.
bool VerifySignature(Package& package, const integrity::TrustedKeys& keys, Report& report) {
  const integrity::SignatureVerdict verdict =
      integrity::JudgePackageSignature(package.files(), paths::kSignedPaths, keys);
  // Stored before the verdict is looked at, so the document names the key and the problems for a
  // failed check as well. The number of problems also enters the closing totals.
  report.signature_key = verdict.key;
  report.signature_problems = verdict.problems;
  if (verdict.passed()) {
    report.signature_result = "passes";
    report.Say(report.signature, "signature: passes, signed by " + verdict.key);
    return true;
  }
  report.signature_result = "fails";
  // A failed check can still have a key, when the signature itself verified and something else did
  // not. Naming it tells the user that the key is not the cause.
  if (!verdict.key.empty()) report.Say(report.signature, "signature: signed by " + verdict.key);
  for (const integrity::SignatureProblem& problem : verdict.problems) {
    report.Say(report.signature, std::string("  ") + integrity::SignatureFaultName(problem.fault) +
                                     ": " + problem.file + ": " + problem.reason);
  }
  report.Say(report.signature, "signature: fails; the unit shows \"" +
                                   OneLine(messages::kCrcFailed) + "\" and refuses the package");
  return false;
}

// ---- The release counter ----

// The release counter, which a unit with keys judges once the signature
// holds, and the floor given: false when such a unit would refuse the
// package for them, with what to do in `*next`.
bool VerifyCounter(Package& package, const std::optional<integrity::SignedListing>& listing,
                   bool keyed, std::optional<uint32_t> floor, Report& report, std::string* next) {
  // One of three cases applies: no keys, so the counter is ignored; a counter that units with keys
  // do not accept; or a good counter, which is then held against the floor if there is one.
  const CounterFact fact = ReleaseCounterOf(package, listing ? &*listing : nullptr);
  const std::string shown = CounterText(fact);
  const std::string floor_text = floor ? std::to_string(*floor) : "";
  const std::string counter_text = std::to_string(fact.counter);
  const char* floor_result = nullptr;
  bool takes = true;
  // Without keys the function returns true whatever the counter says, and a floor that was given
  // is reported as ignored, not silently dropped.
  if (!keyed) {
    report.Say(report.counter,
               shown + "; units without keys ignore it" +
                   (floor ? ", and keep no floor (--floor " + floor_text + ")" : ""));
    floor_result = floor ? "ignored" : nullptr;
  } else if (!fact.CountsWithKeys()) {
    report.Say(report.counter, shown + "; the unit refuses the package");
    *next =
        "next: write the release counter again and sign the package: refirm-pack make DIR "
        "--release-counter N --key PRIVATE.pem";
    takes = false;
    floor_result = floor ? "refuses" : nullptr;
  } else {
    report.Say(report.counter, shown);
    // The floor itself is allowed: with a floor of 7, a counter of 6 is refused and 7 is taken.
    // The floor is tested before it is dereferenced.
    if (floor && fact.counter < *floor) {
      report.Say(report.counter,
                 "release counter " + counter_text + " is below the unit's floor " + floor_text +
                     ": the unit refuses the package (rollback), whatever the markers and the "
                     "answers");
      *next = "next: a unit whose floor is " + floor_text + " takes only a release counter of " +
              floor_text + " or more: make the package again with --release-counter " + floor_text +
              " --key PRIVATE.pem (to let units go back to an older version, keep the counter: "
              "never lower it)";
      takes = false;
      floor_result = "refuses";
    } else if (floor) {
      report.Say(report.counter, "release counter " + counter_text +
                                     " is at or above the unit's floor " + floor_text +
                                     ": the unit goes on to the version decision");
      floor_result = "takes";
    }
  }
  // Built last because it copies the lines said above. A null floor_result means that no floor was
  // given, as distinct from "ignored", where one was given but no keys were.
  report.counter_json = CounterJson(fact)
                            .Field("judged", Json(keyed ? "checked" : "ignored"))
                            .Field("floor", floor ? floor_text : "null")
                            .Field("floor_result", floor_result ? Json(floor_result) : "null")
                            .Field("lines", JsonStrings(report.counter))
                            .Text();
  return takes;
}

// What to do about a refusal, by its first cause: one line for a person.
std::string NextStep(bool version_refused, bool signature_fails,
                     const std::vector<integrity::SignatureProblem>& problems,
                     const std::string& counter_next) {
  // Several causes can hold at once, and one piece of advice is given, in the order version,
  // signature, counter, files. An unusable or wrong version comes first because a new signature
  // would not help the package.
  if (version_refused) {
    return "next: give the package a version_VD4.ini for the unit's product (refirm-pack make "
           "DIR --version-line LINE)";
  }
  // The first problem alone picks the advice. The test for an empty list guards front(), which is
  // undefined on one.
  if (signature_fails && !problems.empty()) {
    switch (problems.front().fault) {
      case integrity::SignatureFault::kNoUsableKey:
        return "next: put the maker's public key (PEM) in the unit's \\Windows\\PackageKeys, "
               "or check the keys given";
      case integrity::SignatureFault::kNoManifest:
      case integrity::SignatureFault::kNoSignature:
        return "next: sign the package: refirm-pack make DIR --key PRIVATE.pem";
      case integrity::SignatureFault::kBadSignature:
        return "next: sign the package with a key whose public half the unit trusts, or give "
               "that public key";
      // Other faults concern files that do not fit the signed listing, so they leave the switch
      // and get the general advice about the files at the end.
      default:
        break;
    }
  }
  // The counter means something only under a signature that holds, so its advice waits until the
  // signature is in order. The text is empty when the counter was not refused.
  if (!signature_fails && !counter_next.empty()) return counter_next;
  // Files that differ from their manifests or the signed listing.
  return "next: if the files named above are as they should be, make the package again "
         "(refirm-pack make DIR, with --key PRIVATE.pem when it is signed); if not, copy the "
         "package onto the card again";
}

}  // namespace

// The document is emptied first and set at the very end, so an early return leaves it empty. Those
// returns also give kRefused, so the status alone does not tell a package that was judged from one
// that could not be.
int Verify(const VerifyRequest& request, const Output& io, std::string* document) {
  const std::string& dir = request.dir;
  document->clear();
  Report report(request.json, io);
  Package package(dir);
  if (!IsPackage(io, package, dir)) return kRefused;
  integrity::TrustedKeys keys;
  if (!LoadVerifyKeys(package, request, &keys, report)) return kRefused;
  if (!request.json) fprintf(io.out, "package %s\n", dir.c_str());

  const int version = VerifyVersion(package, request.installed, report);
  // A refusal, 0, is kept for the verdict and the checks go on; a negative value is an error that
  // has been reported already.
  if (version < 0) return kRefused;

  const std::optional<integrity::SignedListing> listing = SignedListingOf(package);
  report.markers = Markers(package, listing ? &*listing : nullptr);
  for (const MarkerFact& marker : report.markers) {
    report.Say(report.notes,
               "marker " + marker.file + ": " + marker.meaning +
                   (package.files().Exists(paths::kPackageManifest) ? ListedNote(marker) : ""));
  }

  std::vector<std::string> unreadable, notes;
  std::vector<ListedName> listed;
  for (const GatePart& part : Parts()) {
    // The parts are inspected before one is judged, because the clashes and the spelling of names
    // need the complete list of files. Parts the package lacks have nothing to inspect.
    if (package.Has(part)) package.Inspect(part, &unreadable, &notes, &listed);
  }
  // A file that cannot be read would look like a difference in its manifest, so the run ends here
  // instead of giving a verdict on half the evidence.
  if (!AllReadable(io, unreadable)) return kRefused;
  for (const ListedName& name : listed) {
    // The key is the form in which paths appear in the report, so FileOf can find them. Files that
    // share a path overwrite one another, and the last one's name is kept.
    report.own_names[ShownManifestText(name.listed)] = name.file;
  }

  // The marker changes the verdict but not the work: the manifests are still compared, and their
  // result is left out of the acceptance below.
  const bool gate_off = package.files().Exists(paths::kNoCrcMarker);
  if (gate_off) {
    report.Say(report.crc,
               "the marker 체크하지마 is in the package: the unit skips the CRC check; the "
               "comparison below is for information only");
  }
  bool passes = true;
  for (const GatePart& part : Parts()) {
    // A part the package does not have is recorded so that the report mentions it, but it neither
    // fails the check nor adds to the counts.
    if (!package.Has(part)) {
      ManifestReport absent;
      absent.part = part.name;
      absent.manifest = part.manifest_name;
      absent.result = "not-needed";
      absent.text = std::string(part.manifest_name) + ": not needed (the package has no " +
                    part.source_name + ")";
      report.Add(std::move(absent));
      continue;
    }
    // The call stands to the left of && on purpose: with passes first, a part after a failed one
    // would not be judged and its differences would be missing from the report.
    passes = VerifyPart(package, part, listed, report) && passes;
  }
  for (const std::string& note : notes) report.Say(report.notes, "note: " + note);

  // The marker is tested first, so the result is "off" even when the manifests match; "passes"
  // would suggest that the unit had checked them.
  if (gate_off) {
    report.crc_result = "off";
    report.Say(report.crc, "CRC check: off");
  } else if (passes) {
    report.crc_result = "passes";
    report.Say(report.crc, "CRC check: passes");
  } else {
    report.crc_result = "fails";
    report.Say(report.crc, "CRC check: fails; the unit shows \"" + OneLine(messages::kCrcFailed) +
                               "\" and refuses the package");
  }
  // The no-check marker never skips the signature.
  const bool signed_ok = !keys.required || VerifySignature(package, keys, report);
  if (!keys.required && package.files().Exists(paths::kPackageManifest)) {
    report.signature_result = "not-checked";
    report.Say(report.signature,
               "signature: the package is signed (manifest.sha256); not checked: give --keys "
               "FOLDER (the unit's \\Windows\\PackageKeys) or --key PUBLIC.pem to check it as "
               "a unit with keys does");
  }
  std::string counter_next;
  // Run even after a failed signature, so that the report shows the counter; NextStep keeps the
  // signature's advice ahead of the counter's.
  const bool counter_ok =
      VerifyCounter(package, listing, keys.required, request.floor, report, &counter_next);
  // A version step of 2 counts as accepted here, since the package goes in once the question is
  // answered. Only the CRC part can be waived by the marker; the other three conditions stand
  // beside it.
  const bool accepted = (gate_off || passes) && version != 0 && signed_ok && counter_ok;

  // Taken after the last manifest was added; counts made earlier would leave some out. The
  // signature's problems are kept apart and are added in the line below.
  const Counts counts = report.Count();
  report.Say(
      report.closing,
      "differences: " +
          Count(counts.not_in_manifest, "file in the package but not in its manifest",
                "files in the package but not in their manifest") +
          ", " +
          Count(counts.not_in_package, "file in a manifest but not in the package",
                "files in a manifest but not in the package") +
          ", " + Count(counts.changed, "changed file", "changed files") + ", " +
          Count(counts.unrepresentable, "name the unit's code page cannot hold",
                "names the unit's code page cannot hold") +
          ", " +
          Count(counts.manifest_faults, "fault of a whole manifest", "faults of a whole manifest") +
          ", " +
          Count(report.signature_problems.size(), "signature problem", "signature problems"));
  // The tests run from worst to best, and the first that holds gives the word: a refused package
  // with clashing names is "refuses", an accepted one with them is "cannot-install", and the
  // question matters just when neither applies.
  const char* verdict = "takes";
  if (!accepted) {
    verdict = "refuses";
    report.Say(report.closing, "the unit would refuse the package");
    report.Say(report.closing,
               NextStep(version == 0, !signed_ok, report.signature_problems, counter_next));
  } else if (counts.install_fails != 0) {
    verdict = "cannot-install";
    report.Say(report.closing,
               "the unit would take the package but could not install it: the read-back of the "
               "installed files fails on a name its code page cannot hold, at every start");
    report.Say(report.closing,
               "next: rename the files named above so that no two names differ only in "
               "characters the code page lacks, then run refirm-pack make DIR");
  } else if (version == 2) {
    verdict = "asks";
    report.Say(report.closing, "the unit would take the package once its question is answered Yes");
  } else {
    report.Say(report.closing, "the unit would take the package");
  }
  // A package that asks a question gives kAccepted, while one that would be taken but cannot be
  // installed gives kRefused. A script that reads the status alone sees "asks" and "takes" as the
  // same.
  const int status = accepted && counts.install_fails == 0 ? kAccepted : kRefused;
  *document = report.Document(dir, verdict, status);
  return status;
}

}  // namespace pack
