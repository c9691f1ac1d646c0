// refirm-pack: prepares and checks an upgrade package on a PC before the card
// goes into a car.
//
//   refirm-pack manifests DIR                    writes the CRC manifests
//   refirm-pack sign DIR --key PRIVATE.pem       writes and signs manifest.sha256
//   refirm-pack verify DIR [--installed FILE] [--key PUBLIC.pem]... [--keys FOLDER] [--json]
//                                                checks DIR as the unit would
//   refirm-pack keygen PRIVATE.pem PUBLIC.pem    makes an Ed25519 key pair
//
// DIR is the package folder, the card's SYSTEM folder: it stands for the
// unit's \SD_CARD\SYSTEM, so every file is found, checksummed and named
// exactly as the unit does it.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/messages.h"
#include "app/paths.h"
#include "integrity/crc32.h"
#include "integrity/crc_difference.h"
#include "integrity/crc_gate.h"
#include "integrity/crc_manifest.h"
#include "integrity/package_keys.h"
#include "integrity/package_signature.h"
#include "integrity/signed_manifest.h"
#include "integrity/version_manifest.h"
#include "platform/codepage.h"
#include "platform/command_line.h"
#include "platform/file_system.h"
#include "platform/run_log.h"
#include "platform/text.h"
#include "platform/unit_root.h"
#include "tools/package_signing.h"

namespace {

// The command functions return only these two statuses and main passes them on unchanged. A usage
// error has its own status, which ParseRequest returns before a command function runs.
constexpr int kAccepted = platform::kExitSuccess;
constexpr int kRefused = platform::kExitFailure;  // also: a folder or file that cannot be used

constexpr char kUsageText[] =
    "usage: refirm-pack manifests DIR\n"
    "       refirm-pack sign DIR --key PRIVATE.pem [--force]\n"
    "       refirm-pack verify DIR [--installed FILE] [--key PUBLIC.pem]... [--keys FOLDER]\n"
    "                              [--json]\n"
    "       refirm-pack keygen PRIVATE.pem PUBLIC.pem\n"
    "\n"
    "DIR is the package folder, the card's SYSTEM folder (\\SD_CARD\\SYSTEM on the unit).\n"
    "\n"
    "manifests  writes crcNOR.ini, crcOS.ini and crcApp.ini into DIR byte for byte as\n"
    "           the unit makes them, each only when DIR holds its part (Ostrane_Boot.bin,\n"
    "           nk.bin, the App folder), and says what it wrote. Nothing else is changed.\n"
    "sign       writes manifest.sha256 into DIR, the SHA-256 of every plain file below DIR\n"
    "           as sha256sum writes it, and manifest.sha256.sig, its Ed25519 signature by\n"
    "           the private key PRIVATE.pem. Run it after manifests: a file changed later\n"
    "           breaks the signature check. It refuses a package whose CRC manifests are\n"
    "           missing, unreadable or out of date (the unit would refuse it), naming\n"
    "           each, unless --force.\n"
    "verify     checks DIR as the unit would: the package's version manifest, and every\n"
    "           CRC manifest against the files, naming each difference. With\n"
    "           --installed FILE (the unit's installed version_VD4.ini) it also takes the\n"
    "           unit's version decision; a FILE that does not exist stands for a unit\n"
    "           without an installed manifest. With --key PUBLIC.pem (repeatable) or\n"
    "           --keys FOLDER (the unit's \\Windows\\PackageKeys: every *.pem in it), it\n"
    "           also checks the signature as a unit trusting those keys does, naming every\n"
    "           missing, extra or changed file and a bad or unknown signature. It ends\n"
    "           with a count of each kind of difference and the unit's verdict. With\n"
    "           --json the same report is one JSON document on standard output.\n"
    "keygen     writes a new Ed25519 key pair: PRIVATE.pem (keep it off the cards) and\n"
    "           PUBLIC.pem (for the units' \\Windows\\PackageKeys). Neither may exist.\n";

constexpr char kExitText[] =
    "Exit status of verify: 0 when the unit would take the package, also when it would\n"
    "first ask whether to install the same or an older version; 1 when it would refuse\n"
    "it (a CRC manifest that does not match, an unusable version manifest, another\n"
    "product, a signature check that fails) or could not install it (two listed names\n"
    "the unit's code page cannot tell apart). Every command: 1 for a folder that is not a\n"
    "package or a file that cannot be read or written, 2 for a usage error.\n";

// A line for people: the unit's message with its line breaks as spaces.
std::string OneLine(std::u16string_view message) {
  // The text is converted first and then changed byte by byte. That cannot damage a longer
  // character, because in UTF-8 the byte of a line break never occurs inside a multi-byte
  // sequence.
  std::string text = platform::ToUtf8(message);
  for (char& c : text) {
    if (c == '\n') c = ' ';
  }
  return text;
}

using integrity::GatePart;
using integrity::ShownManifestText;

// The parts, in the unit's order.
const std::array<GatePart, 3> kParts = integrity::GateParts(paths::kGatePaths);

// A file the application manifest lists.
struct ListedName {
  std::string file;    // its unit path for people (UTF-8)
  // Kept as raw manifest bytes, because UnrepresentableNames compares it with the paths in the
  // manifest the unit makes. For display it goes through ShownManifestText first.
  std::string listed;  // the path its manifest line carries (manifest bytes)
  bool representable;  // the unit's code page holds its name
};

// The package folder mounted where the unit has its card's SYSTEM folder.
class Package {
 public:
  explicit Package(const std::string& dir) : root_("/nonexistent-unit"), files_(root_) {
    root_.Mount(paths::kPackage, dir);
  }
  // A host folder of public keys where the unit keeps its trusted keys.
  void MountKeys(const std::string& folder) { root_.Mount(paths::kPackageKeys, folder); }

  platform::FileSystem& files() { return files_; }
  std::string HostPath(std::u16string_view unit_path) const { return root_.HostPath(unit_path); }
  // A part counts as present by its source alone (a boot or OS image, or the App folder), whether
  // or not its manifest exists. A manifest without its source therefore does not make the part
  // present, and the commands pass over that part.
  bool Has(const GatePart& part) { return files_.Exists(part.source); }

  // The manifest the unit makes for `part`.
  std::string UnitManifest(const GatePart& part) {
    return integrity::UnitManifest(files_, paths::kGatePaths, part);
  }

  // Host paths of the files that the unit checksums for `part` but that
  // cannot be read (the unit would write checksum 0x00000000 for them),
  // notes on what the part's manifest leaves out and, when `listed` is
  // given, the files the part's manifest lists by name.
  void Inspect(const GatePart& part, std::vector<std::string>* unreadable,
               std::vector<std::string>* notes, std::vector<ListedName>* listed = nullptr) {
    // A part other than the applications has a single source file, so one probe settles it. It
    // adds nothing to `notes` or `listed`.
    if (!part.apps) {
      if (!Readable(part.source)) unreadable->push_back(HostPath(part.source));
      return;
    }
    // Kivelstone also turns up as a subfolder when App is listed. Its host path is kept to
    // recognise it there, so that it gets no note about being in no CRC manifest: the second round
    // of the loop walks it like App itself.
    const std::string kivelstone = HostPath(paths::kPackageKivelstone);
    for (const char16_t* folder : {paths::kPackageApps, paths::kPackageKivelstone}) {
      std::vector<platform::DirEntry> entries;
      // A folder that cannot be listed adds nothing to the three lists. A package without
      // Kivelstone takes this way and is not an error.
      if (files_.List(folder, &entries) != platform::Error::kOk) continue;
      const std::u16string prefix = std::u16string(folder) + u"\\";
      for (const platform::DirEntry& entry : entries) {
        const std::u16string path = prefix + entry.name;
        const std::string host = HostPath(path);
        if (entry.type == platform::EntryType::kFile) {
          // An unreadable file still goes into `listed` below. Verify does not use that list until
          // AllReadable has found `unreadable` empty.
          if (!Readable(path)) unreadable->push_back(host);
          if (listed != nullptr) {
            // The last field is a round trip through the unit's code page. A character the page
            // lacks becomes '?' and comes back as '?', so the result differs from the original
            // name and the file counts as not representable.
            listed->push_back({integrity::ShownText(platform::ToUtf8(path)),
                               ManifestPath(platform::ToAnsi(prefix), entry.name),
                               platform::FromAnsi(platform::ToAnsi(entry.name)) == entry.name});
          }
        } else if (entry.type == platform::EntryType::kDirectory) {
          if (host != kivelstone) {
            notes->push_back("the folder " + host +
                             " is in no CRC manifest: the CRC gate neither lists nor checks its "
                             "files (a signed manifest does)");
          }
        } else {
          notes->push_back(host + " is not a plain file: the unit leaves it out");
        }
      }
    }
  }

 private:
  // Opening alone does not prove that the content can be read, so one byte is read as well. The
  // number of bytes obtained is ignored: the answer depends on the error code only, not on how
  // much the file holds.
  bool Readable(std::u16string_view unit_path) {
    std::unique_ptr<platform::File> file;
    if (files_.Open(unit_path, platform::OpenMode::kRead, &file) != platform::Error::kOk) {
      return false;
    }
    char byte;
    size_t got = 0;
    return file->Read(&byte, 1, &got) == platform::Error::kOk;
  }

  // Must stay declared before files_, which is constructed from it: members are initialised in the
  // order of their declaration, whatever the constructor's list says. The mounts are added to it
  // after files_ exists.
  platform::UnitRoot root_;
  platform::PosixFileSystem files_;
};

// Lines are counted by their carriage returns, so "a\\r\\nb\\r\\n" gives 2. Text after the last
// carriage return is not counted, and an empty manifest gives 0.
size_t CountLines(std::string_view manifest) {
  size_t lines = 0;
  for (const char c : manifest) lines += c == '\r';
  return lines;
}

std::string Lines(size_t n) {
  return std::to_string(n) + (n == 1 ? " line" : " lines");
}

// The package folder as an absolute path; empty after an error message.
std::string PackageFolder(const char* command, const char* dir) {
  // realpath also resolves links and relative parts, so later messages and the JSON report name
  // the real folder. Its result begins with '/', which leaves the empty string free to mean
  // failure for main. It fails for a path that does not exist, so stat then looks at something
  // that was there a moment ago.
  char resolved[PATH_MAX];
  struct stat st;
  if (realpath(dir, resolved) == nullptr || stat(resolved, &st) != 0) {
    fprintf(stderr, "refirm-pack %s: cannot use the folder %s: %s\n", command, dir,
            strerror(errno));
    return {};
  }
  if (!S_ISDIR(st.st_mode)) {
    fprintf(stderr, "refirm-pack %s: %s is not a folder\n", command, dir);
    return {};
  }
  return resolved;
}

// True when the package holds at least one part; says so otherwise.
bool IsPackage(const char* command, Package& package, const std::string& dir) {
  // One part is enough, since a package may update only some of them. The commands that take a
  // folder call this before they write or judge anything, so a wrong folder, such as the level
  // above SYSTEM, is turned down at the start.
  for (const GatePart& part : kParts) {
    if (package.Has(part)) return true;
  }
  fprintf(stderr,
          "refirm-pack %s: %s is not a package: it holds none of Ostrane_Boot.bin, nk.bin "
          "and App\n",
          command, dir.c_str());
  return false;
}

// False after naming the files that cannot be read.
bool AllReadable(const char* command, const std::vector<std::string>& unreadable) {
  // Names every file before failing, so that one run shows all that has to be put right. An empty
  // list prints nothing and gives true.
  for (const std::string& path : unreadable) {
    fprintf(stderr, "refirm-pack %s: cannot read %s\n", command, path.c_str());
  }
  return unreadable.empty();
}

int Manifests(const std::string& dir) {
  Package package(dir);
  if (!IsPackage("manifests", package, dir)) return kRefused;

  // Every file must be readable before anything is written.
  std::vector<std::string> unreadable, notes;
  // Nothing is written in this pass. It gathers the unreadable files of all present parts, because
  // a manifest made with one of them would carry a zero checksum that looks like a real entry.
  for (const GatePart& part : kParts) {
    if (package.Has(part)) package.Inspect(part, &unreadable, &notes);
  }
  if (!AllReadable("manifests", unreadable)) return kRefused;

  // The parts are written one after another. When a write fails the command stops there: manifests
  // already written in this run stay, and those of later parts are not touched.
  for (const GatePart& part : kParts) {
    const std::string host = package.HostPath(part.package_manifest);
    if (!package.Has(part)) {
      printf("not written: %s (the package has no %s)\n", part.manifest_name, part.source_name);
      if (package.files().Exists(part.package_manifest)) {
        printf("  %s stays as it is; the unit ignores it\n", host.c_str());
      }
      continue;
    }
    // The text is complete before the manifest is opened for writing, so the destination is not
    // open while the unit's files are being checksummed.
    const std::string text = package.UnitManifest(part);
    std::unique_ptr<platform::File> file;
    platform::Error error =
        package.files().Open(part.package_manifest, platform::OpenMode::kWrite, &file);
    // Write is reached only after a successful Open, as `file` is not set up otherwise. Either
    // failure ends in the one message below, with the name of the first error.
    if (error == platform::Error::kOk) error = file->Write(text.data(), text.size());
    if (error != platform::Error::kOk) {
      fprintf(stderr, "refirm-pack manifests: cannot write %s (%s)\n", host.c_str(),
              platform::ErrorName(error));
      return kRefused;
    }
    printf("wrote %s (%s)\n", host.c_str(), Lines(CountLines(text)).c_str());
    // An empty application manifest is written all the same, because it is what the unit would
    // make, and the command still ends with success. The warning is what tells the user that the
    // unit will refuse it.
    if (text.empty()) {
      printf(
          "  warning: App holds no files directly or in Kivelstone; the unit refuses a "
          "package whose application manifest is empty\n");
    }
  }
  for (const std::string& note : notes) printf("note: %s\n", note.c_str());
  return kAccepted;
}

// ---- verify's report ----

std::string Json(std::string_view utf8) {
  std::string out;
  platform::AppendJsonString(out, utf8);
  return out;
}

std::string JsonOrNull(std::string_view utf8) {
  // An empty string stands for "there is none", for example a file without a clash or a checksum
  // that one side lacks. Readers of the document get null instead of an empty text they would have
  // to interpret.
  return utf8.empty() ? "null" : Json(utf8);
}

// `items`, each already JSON, as an array.
std::string JsonArray(const std::vector<std::string>& items) {
  std::string out = "[";
  // `out` starts as the single character "[", so a length above 1 means that an item is already
  // there and a comma is due. The items "1" and "2" give "[1,2]", and no items give "[]".
  for (const std::string& item : items) out += (out.size() > 1 ? "," : "") + item;
  return out + "]";
}

std::string JsonStrings(const std::vector<std::string>& texts) {
  std::vector<std::string> items;
  items.reserve(texts.size());
  for (const std::string& text : texts) items.push_back(Json(text));
  return JsonArray(items);
}

// Builds an object by appending, in the order of the Field calls. The closing brace is added only
// in the copy that Text returns, so fields can be added before and after a call to Text. Names are
// not checked for duplicates.
class JsonObject {
 public:
  // `json` is the value, already JSON.
  JsonObject& Field(std::string_view name, const std::string& json) {
    // The opening brace alone has length 1, so the first field gets no comma and each later one
    // does. `json` goes in verbatim: plain text must pass through Json first or the document
    // becomes invalid.
    text_ += text_.size() > 1 ? "," : "";
    platform::AppendJsonString(text_, name);
    text_ += ":" + json;
    return *this;
  }
  std::string Text() const { return text_ + "}"; }

 private:
  std::string text_ = "{";
};

// What verify found in one CRC manifest.
struct ManifestReport {
  // Holds the pointer, not a copy, so the name must outlive the report. It is taken from kParts,
  // which lives as long as the program.
  const char* manifest = "";
  // "matches", "differs", "missing", "unreadable", "unit-empty",
  // "too-large" or "not-needed".
  const char* result = "";
  std::string text;  // its line in the text report
  std::vector<integrity::CrcDifference> files;
  std::vector<integrity::ManifestFault> faults;
  // True where there is no line-by-line comparison to show. Report::Count then adds one manifest
  // fault for the whole file, on top of any listed in `faults`.
  bool whole_fault = false;  // missing, unreadable, too large, or empty on the unit
};

// The counts that close the report, by kind.
struct Counts {
  size_t not_in_manifest = 0, not_in_package = 0, changed = 0, unrepresentable = 0;
  size_t manifest_faults = 0;
  // A subset of `unrepresentable`: only names that clash with another file's line count here. It
  // is left out of the printed and JSON counts, but it turns an accepted package into the verdict
  // "cannot-install" in Verify.
  size_t install_fails = 0;  // unrepresentable names the unit cannot install
};

// What verify finds: the text report is printed as it goes; the JSON
// document, with the same lines and findings, is written at the end.
class Report {
 public:
  explicit Report(bool json) : json_(json) {}
  bool json() const { return json_; }

  // A line of the text report, kept in `section` for the JSON document.
  void Say(std::vector<std::string>& section, const std::string& line) {
    // With --json, standard output must hold nothing but the one document, so the line is only
    // stored. Error messages go to standard error and do not disturb it.
    if (!json_) printf("%s\n", line.c_str());
    section.push_back(line);
  }
  // A manifest's line with its differences under it.
  void Add(ManifestReport manifest) {
    if (!json_) {
      printf("%s\n", manifest.text.c_str());
      for (const integrity::CrcDifference& file : manifest.files) {
        printf("  %s\n", integrity::DescribeCrcDifference(manifest.manifest, file).c_str());
      }
      for (const integrity::ManifestFault fault : manifest.faults) {
        printf("  %s\n", integrity::DescribeManifestFault(manifest.manifest, fault).c_str());
      }
    }
    // The move comes last because the printing above still reads from `manifest`.
    manifests_.push_back(std::move(manifest));
  }

  Counts Count() const {
    // Counted afresh from the stored manifests on each call. Verify's closing line and the JSON
    // document both come from here and so cannot disagree, provided that all manifests have been
    // added before.
    Counts counts;
    for (const ManifestReport& manifest : manifests_) {
      counts.manifest_faults += manifest.faults.size() + (manifest.whole_fault ? 1 : 0);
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
            // A name the code page cannot hold is harmless to the install while its line is
            // unambiguous. Only a recorded clash makes the read-back fail, so a name with an empty
            // `clash` raises `unrepresentable` and not this.
            counts.install_fails += file.clash.empty() ? 0 : 1;
            break;
        }
      }
    }
    return counts;
  }

  // The whole report as one JSON document.
  std::string Document(const std::string& package, const char* verdict, int exit_status) const {
    // Reads the results and line sections as they stand, so it has to be called after the last Say
    // and Add. Verify does so just before it returns.
    std::vector<std::string> manifests;
    for (const ManifestReport& manifest : manifests_) {
      std::vector<std::string> files, faults;
      for (const integrity::CrcDifference& file : manifest.files) {
        JsonObject item;
        item.Field("kind", Json(integrity::CrcDifferenceKindName(file.kind)))
            .Field("file", Json(file.file))
            .Field("package_crc", JsonOrNull(file.package_crc))
            .Field("unit_crc", JsonOrNull(file.unit_crc));
        // These two fields appear for this kind only; for the other kinds they are absent rather
        // than null. `clash` is null when the name is unrepresentable but no other file shares its
        // line.
        if (file.kind == integrity::CrcDifferenceKind::kUnrepresentableName) {
          item.Field("listed", Json(file.listed)).Field("clash", JsonOrNull(file.clash));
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
                              .Field("manifest", Json(manifest.manifest))
                              .Field("result", Json(manifest.result))
                              .Field("text", Json(manifest.text))
                              .Field("differences", JsonArray(files))
                              .Field("faults", JsonArray(faults))
                              .Text());
    }
    std::string signature_json = "null";
    // A null result means that no signature was checked, and the document then says "signature":
    // null. This keeps "not checked" apart from a check that failed, which is an object with its
    // problems.
    if (signature_result != nullptr) {
      std::vector<std::string> problems;
      for (const integrity::SignatureProblem& problem : signature_problems) {
        problems.push_back(JsonObject()
                               .Field("fault", Json(integrity::SignatureFaultName(problem.fault)))
                               .Field("file", JsonOrNull(problem.file))
                               .Field("reason", Json(problem.reason))
                               .Text());
      }
      signature_json = JsonObject()
                           .Field("result", Json(signature_result))
                           .Field("key", JsonOrNull(signature_key))
                           .Field("problems", JsonArray(problems))
                           .Field("lines", JsonStrings(signature))
                           .Text();
    }
    const Counts counts = Count();
    const std::string counts_json =
        JsonObject()
            .Field("not-in-manifest", std::to_string(counts.not_in_manifest))
            .Field("not-in-package", std::to_string(counts.not_in_package))
            .Field("changed", std::to_string(counts.changed))
            .Field("unrepresentable-name", std::to_string(counts.unrepresentable))
            .Field("manifest-fault", std::to_string(counts.manifest_faults))
            .Text();
    return JsonObject()
        .Field("package", Json(package))
        .Field("keys", JsonStrings(keys))
        .Field("version", JsonObject()
                              .Field("result", Json(version_result))
                              .Field("lines", JsonStrings(version))
                              .Text())
        .Field(
            "crc_check",
            JsonObject().Field("result", Json(crc_result)).Field("lines", JsonStrings(crc)).Text())
        .Field("manifests", JsonArray(manifests))
        .Field("notes", JsonStrings(notes))
        .Field("signature", signature_json)
        .Field("counts", counts_json)
        .Field("verdict", Json(verdict))
        .Field("lines", JsonStrings(closing))
        .Field("exit_status", std::to_string(exit_status))
        .Text();
  }

  // Lines by section, as the text report gives them.
  std::vector<std::string> keys, version, crc, notes, signature, closing;
  const char* version_result = "";  // "refuses", "goes-on" or "asks"
  const char* crc_result = "";      // "passes", "fails" or "off"
  // When a signature was checked: "passes" or "fails", the key that
  // verified it, the problems.
  const char* signature_result = nullptr;
  std::string signature_key;
  std::vector<integrity::SignatureProblem> signature_problems;

 private:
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
  // Paths that the manifest lists more than once with different checksums. Take two files whose
  // names differ only in one character the code page lacks: both lines say "a?.dll". With
  // different contents the path is in this list; with equal checksums it is not, and neither file
  // gets a clash.
  const std::vector<std::string> ambiguous = integrity::PathsListedWithOtherChecksums(unit_made);
  std::vector<integrity::CrcDifference> out;
  for (const ListedName& name : listed) {
    if (name.representable) continue;
    integrity::CrcDifference difference;
    difference.kind = integrity::CrcDifferenceKind::kUnrepresentableName;
    difference.file = name.file;
    difference.listed = ShownManifestText(name.listed);
    if (std::find(ambiguous.begin(), ambiguous.end(), name.listed) != ambiguous.end()) {
      for (const ListedName& other : listed) {
        // Entries are told apart by address, because the listed paths of two clashing files are
        // equal by definition. The first other file in listing order is named, even when more than
        // two share the path.
        if (&other != &name && other.listed == name.listed) {
          difference.clash = other.file;
          break;
        }
      }
    }
    out.push_back(std::move(difference));
  }
  return out;
}

// Judges one part's manifests as the unit's gate does; true when it passes.
bool VerifyPart(Package& package, const GatePart& part, const std::vector<ListedName>& listed,
                Report& report) {
  const std::string unit_made = package.UnitManifest(part);
  std::string text;
  platform::Error error = platform::Error::kOk;
  // The manifest in the package is compared with one made now from the files themselves.
  // JudgeManifest gets the outcome of the read as well as the text, so a missing or unreadable
  // file has its own verdict instead of passing for an empty one.
  const integrity::ManifestRead read =
      integrity::ReadManifest(package.files(), part.package_manifest, &text, &error);
  const integrity::ManifestVerdict verdict = integrity::JudgeManifest(read, text, unit_made);
  const std::string name = part.manifest_name;
  ManifestReport manifest;
  manifest.manifest = part.manifest_name;
  // Assumed until a case says otherwise. Only kMatches and kDiffers clear it, the first because
  // nothing is wrong and the second because its faults are itemised. A new verdict without a case
  // here would be counted as a whole fault.
  manifest.whole_fault = true;
  switch (verdict) {
    case integrity::ManifestVerdict::kMatches:
      manifest.result = "matches";
      manifest.text = name + ": matches (" + Lines(CountLines(text)) + ")";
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
      // The order of the arguments matters: the unit's own manifest comes first, then the
      // package's. Swapped, a file absent from the manifest would be reported as absent from the
      // package.
      integrity::ManifestComparison comparison = integrity::CompareManifests(unit_made, text);
      manifest.files = std::move(comparison.files);
      manifest.faults = std::move(comparison.faults);
      break;
    }
  }
  // Added after the switch, so these names are reported even under a manifest that matches. They
  // do not change the return value: the CRC gate passes such names, and the trouble comes only at
  // the install.
  if (part.apps) {
    for (integrity::CrcDifference& name_fault : UnrepresentableNames(listed, unit_made)) {
      manifest.files.push_back(std::move(name_fault));
    }
  }
  report.Add(std::move(manifest));
  return verdict == integrity::ManifestVerdict::kMatches;
}

// The first bytes of a version manifest; false when it cannot be read.
// A missing file reads as empty, as on the unit.
bool ReadVersionFile(const char* path, std::string* text, bool* missing) {
  text->clear();
  *missing = false;
  // Opened by its host path and not through the Package, because the installed manifest is a file
  // of the user's choosing outside the mounted folder.
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) {
      *missing = true;
      return true;
    }
    fprintf(stderr, "refirm-pack verify: cannot read %s: %s\n", path, strerror(errno));
    return false;
  }
  char buffer[kVersionManifestBytes];
  // read may return less than was asked for, so the loop goes on until the limit or the end of the
  // file. Each round asks only for what is left, which keeps `text` within kVersionManifestBytes
  // and `buffer` large enough. Anything beyond the limit is ignored.
  while (text->size() < kVersionManifestBytes) {
    const ssize_t got = read(fd, buffer, kVersionManifestBytes - text->size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      // The message comes before close, which could overwrite errno.
      fprintf(stderr, "refirm-pack verify: cannot read %s: %s\n", path, strerror(errno));
      close(fd);
      return false;
    }
    if (got == 0) break;
    text->append(buffer, static_cast<size_t>(got));
  }
  close(fd);
  return true;
}

std::string DescribeTable(const VersionTable& table) {
  const auto& f = table.field;
  std::string text = "product " + ShownManifestText(f[0]) + ", version " + ShownManifestText(f[1]) +
                     " (boot loader " + ShownManifestText(f[2]) + ", OS " +
                     ShownManifestText(f[3]) + ", applications " + ShownManifestText(f[4]) + ")";
  // Fields 0 to 4 are shown unconditionally, since a usable package has them all. Fields 5 to 7
  // are optional and left out when empty. An installed manifest is not tested for usability, so
  // its first five may show up empty.
  if (!f[5].empty()) text += ", code " + ShownManifestText(f[5]);
  if (!f[6].empty()) text += ", model " + ShownManifestText(f[6]);
  if (!f[7].empty()) text += ", TRIP firmware " + ShownManifestText(f[7]);
  return text;
}

// The version step; 0 refuses, 1 goes on, 2 asks. -1 after an error.
int VerifyVersion(Package& package, const char* installed_path, Report& report) {
  std::string text;
  const platform::Error error = ReadVersionManifest(package.files(), paths::kPackageVersion, &text);
  // A version manifest that does not exist is not an error of the tool. It goes on to the
  // usability test below and ends as the unit's refusal, result 0. Other errors leave no basis for
  // a verdict and give -1.
  if (error != platform::Error::kOk && error != platform::Error::kNotFound) {
    fprintf(stderr, "refirm-pack verify: cannot read %s (%s)\n",
            package.HostPath(paths::kPackageVersion).c_str(), platform::ErrorName(error));
    return -1;
  }
  std::string installed_text;
  bool missing = false;
  // Read before the package's manifest is judged, so an --installed file that exists but cannot be
  // read ends the command even when the package would be refused anyway.
  if (installed_path != nullptr && !ReadVersionFile(installed_path, &installed_text, &missing)) {
    return -1;
  }
  std::vector<std::string>& lines = report.version;

  VersionTable sd = ParseVersionManifest(text);
  // The suffixes come off before the usability test and before the comparison, so both work on the
  // same form of the fields. The installed table gets the same treatment below; comparing a
  // stripped table with an unstripped one could make equal versions look different.
  RemoveTagSuffixes(sd);
  if (!PackageVersionUsable(sd)) {
    report.Say(
        lines,
        std::string("version_VD4.ini: ") +
            (text.empty() ? "missing or empty" : "unusable (fields 0 to 4 must all be filled)") +
            "; the unit shows \"" + OneLine(messages::kNoVersion) + "\" and refuses the package");
    report.version_result = "refuses";
    return 0;
  }
  report.Say(lines, "version_VD4.ini: " + DescribeTable(sd));
  report.version_result = "goes-on";
  // Without --installed there is nothing to compare with, so no decision is taken and the step
  // counts as going on.
  if (installed_path == nullptr) return 1;

  // For a file that does not exist the text is empty, and the table parsed from it goes through
  // DecideVersion like any other. No separate rule for a unit without a manifest is needed here.
  VersionTable nand = ParseVersionManifest(installed_text);
  RemoveTagSuffixes(nand);
  if (missing) {
    report.Say(lines, std::string("installed: no file ") + installed_path +
                          ", as on a unit without an installed manifest");
  } else {
    report.Say(lines, "installed: " + DescribeTable(nand));
  }
  int model_match = 0;
  const int decision = DecideVersion(sd, nand, &model_match);
  // This is the decision before the force marker is applied. The switch below acts on the result
  // after it, so with the marker present the report can name an older version and then say that
  // the unit goes on.
  report.Say(lines, std::string("version decision: ") + DescribeDecision(decision));

  const bool forced = package.files().Exists(paths::kForceMarker);
  if (forced) {
    report.Say(lines,
               "the marker 업그레이드 is in the package: every decision but the same version "
               "goes on without a question");
  }
  switch (ActionForDecision(ApplyForceMarker(decision, forced))) {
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
    // Leaves the switch for the refusal at the end of the function. A value that matches no case
    // ends there too, so an unknown action refuses rather than goes on.
    case VersionAction::kRefuse:
      break;
  }
  report.Say(lines,
             "the unit shows \"" + OneLine(messages::kWrongProduct) + "\" and refuses the package");
  report.version_result = "refuses";
  return 0;
}

// ---- The signature ----

// The whole file at a host path; false after an error message.
bool ReadHostFile(const char* command, const std::string& path, std::string* bytes) {
  std::ifstream in(path, std::ios::binary);
  if (in) bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  // A failed open sets the fail bit but not the end-of-file bit, and that is the case reported
  // here. An empty file opens normally and gives empty bytes; it is then up to the key parser or
  // signer to reject them.
  if (!in && !in.eof()) {
    fprintf(stderr, "refirm-pack %s: cannot read %s: %s\n", command, path.c_str(), strerror(errno));
    return false;
  }
  return true;
}

// Writes a new host file with `mode`; false after an error message.
bool WriteNewHostFile(const std::string& path, const std::string& bytes, mode_t mode) {
  // O_EXCL makes the call fail when the path exists, even as a dangling link, so an existing key
  // is never overwritten. The mode is given at creation, so a private key is not readable by
  // others even for a moment; the umask can only take bits away.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  bool ok = fd >= 0;
  // write may take only part of the data, so `done` moves on by what was accepted. An interrupted
  // call is repeated, and a call that accepts nothing ends the loop as a failure instead of
  // spinning.
  for (size_t done = 0; ok && done < bytes.size();) {
    const ssize_t put = write(fd, bytes.data() + done, bytes.size() - done);
    if (put < 0 && errno == EINTR) continue;
    ok = put > 0;
    if (ok) done += static_cast<size_t>(put);
  }
  if (!ok)
    fprintf(stderr, "refirm-pack keygen: cannot write %s: %s\n", path.c_str(), strerror(errno));
  if (fd >= 0 && close(fd) != 0) ok = false;
  return ok;
}

// Every plain file below `folder` (listed form starting `prefix`), at every
// level; a link or other entry under App is named in `*refused`, elsewhere
// in `*skipped`.
void ListPackage(platform::FileSystem& files, const std::u16string& folder,
                 const std::string& prefix, std::vector<std::string>* listed,
                 std::vector<std::string>* refused, std::vector<std::string>* skipped) {
  std::vector<platform::DirEntry> entries;
  if (files.List(folder, &entries) != platform::Error::kOk) return;
  for (const platform::DirEntry& entry : entries) {
    const std::string name = prefix + platform::ToUtf8(entry.name);
    if (entry.type == platform::EntryType::kDirectory) {
      // Two paths grow side by side: the unit path with backslashes, for the file system, and the
      // listed name with slashes, for the manifest. A file a.dll in App\\Kivelstone is thus listed
      // as "App/Kivelstone/a.dll".
      ListPackage(files, folder + u"\\" + entry.name, name + "/", listed, refused, skipped);
    } else if (entry.type == platform::EntryType::kFile) {
      // The manifest cannot hold its own digest, and the signature is made from the manifest, so
      // both are left out; this also lets a signed package be signed again. The names are compared
      // with their prefix, so a file of the same name in a subfolder is listed as usual.
      if (name != "manifest.sha256" && name != "manifest.sha256.sig") listed->push_back(name);
    } else {
      (name.rfind("App/", 0) == 0 ? refused : skipped)->push_back(name);
    }
  }
}

// Turns a listed name back into a unit path, the reverse of what ListPackage builds: "App/a.dll"
// becomes the package folder followed by "\\App\\a.dll".
std::u16string UnitPath(std::string_view listed) {
  std::u16string path = paths::kPackage;
  path += u'\\';
  for (char16_t c : platform::FromUtf8(listed)) path += c == u'/' ? u'\\' : c;
  return path;
}

bool WritePackageFile(Package& package, std::u16string_view path, const std::string& bytes) {
  std::unique_ptr<platform::File> file;
  platform::Error error = package.files().Open(path, platform::OpenMode::kWrite, &file);
  if (error == platform::Error::kOk) error = file->Write(bytes.data(), bytes.size());
  if (error != platform::Error::kOk) {
    fprintf(stderr, "refirm-pack sign: cannot write %s (%s)\n", package.HostPath(path).c_str(),
            platform::ErrorName(error));
  }
  return error == platform::Error::kOk;
}

// The CRC manifests of every present part as the unit judges them; false,
// naming each that it would refuse, when one is missing, unreadable or out
// of date.
bool CrcManifestsHold(Package& package) {
  // Goes through all present parts instead of stopping at the first bad one, so that each is named
  // in one run.
  bool hold = true;
  for (const GatePart& part : kParts) {
    if (!package.files().Exists(part.source)) continue;
    std::string text;
    const integrity::ManifestRead read =
        integrity::ReadManifest(package.files(), part.package_manifest, &text);
    const integrity::ManifestVerdict verdict =
        integrity::JudgeManifest(read, text, package.UnitManifest(part));
    if (verdict == integrity::ManifestVerdict::kMatches) continue;
    // Stands for kDiffers, the one failing verdict without a line of its own below. A further
    // verdict added to JudgeManifest would get this text too unless it has its own test.
    const char* why = "is out of date: run refirm-pack manifests first";
    if (verdict == integrity::ManifestVerdict::kPackageMissing) why = "is missing";
    if (verdict == integrity::ManifestVerdict::kPackageUnreadable) why = "cannot be read";
    if (verdict == integrity::ManifestVerdict::kPackageTooLarge) why = "is too large";
    if (verdict == integrity::ManifestVerdict::kUnitEmpty) why = "lists no file the unit finds";
    fprintf(stderr, "refirm-pack sign: %s %s\n", part.manifest_name, why);
    hold = false;
  }
  return hold;
}

int SignPackage(const std::string& dir, const std::string& key_path, bool force) {
  std::string private_pem;
  // The key file is read before the package is touched, so a mistyped path is reported at once and
  // not after all files have been checksummed.
  if (!ReadHostFile("sign", key_path, &private_pem)) return kRefused;
  Package package(dir);
  if (!IsPackage("sign", package, dir)) return kRefused;
  // A signature over manifests the unit refuses makes a package no unit
  // takes.
  if (!CrcManifestsHold(package) && !force) {
    fprintf(stderr, "refirm-pack sign: nothing signed (--force signs all the same)\n");
    return kRefused;
  }

  std::vector<std::string> listed, refused, skipped;
  ListPackage(package.files(), paths::kPackage, "", &listed, &refused, &skipped);
  for (const std::string& name : refused) {
    fprintf(stderr,
            "refirm-pack sign: %s is not a plain file; the unit refuses a package "
            "with a link in App\n",
            name.c_str());
  }
  // --force does not lift this one. The loop above has named every such entry first.
  if (!refused.empty()) return kRefused;
  // Byte order, as `LC_ALL=C sort` gives.
  std::sort(listed.begin(), listed.end());

  std::string manifest;
  for (const std::string& name : listed) {
    integrity::FileDigests digest;
    uint32_t crc = 0;
    const std::u16string path = UnitPath(name);
    Crc32OfFile(package.files(), path, &crc, &digest);
    // An empty result is taken as a file that could not be read. The test must come before the use
    // of begin() below, which has nothing to point at in an empty container.
    if (digest.empty()) {
      fprintf(stderr, "refirm-pack sign: cannot read %s\n", package.HostPath(path).c_str());
      return kRefused;
    }
    // The digest, two spaces, the name and a line feed, as sha256sum writes it. For "App/a.dll"
    // that is 64 hex digits, 2 spaces, 9 characters and the line feed, 76 bytes.
    manifest += integrity::HexDigest(digest.begin()->second) + "  " + name + "\n";
  }
  // What the unit cannot parse is refused here rather than on the unit.
  std::vector<integrity::SignedEntry> entries;
  integrity::SignedManifestError error;
  if (!integrity::ParseSignedManifest(manifest, &entries, &error)) {
    const std::string& file = error.line > 0 ? listed[error.line - 1] : dir;
    fprintf(stderr, "refirm-pack sign: %s cannot be listed: %s\n", file.c_str(),
            error.reason.c_str());
    return kRefused;
  }
  std::string signature, problem;
  // Signed in memory before anything is written, so an unusable key leaves the package as it was.
  // The signature covers exactly the bytes written below; any change to `manifest` between the two
  // would invalidate it.
  if (!signing::Sign(private_pem, manifest, &signature, &problem)) {
    fprintf(stderr, "refirm-pack sign: %s: %s\n", key_path.c_str(), problem.c_str());
    return kRefused;
  }
  // The manifest goes first, and when that fails the signature is not written.
  if (!WritePackageFile(package, paths::kPackageManifest, manifest) ||
      !WritePackageFile(package, paths::kPackageSignature, signature)) {
    return kRefused;
  }
  printf("wrote %s (%zu files)\n", package.HostPath(paths::kPackageManifest).c_str(),
         listed.size());
  printf("wrote %s\n", package.HostPath(paths::kPackageSignature).c_str());
  for (const std::string& name : skipped) {
    printf("note: %s is not a plain file and is left out\n", name.c_str());
  }
  return kAccepted;
}

// The keys a verify trusts: each --key file, and the *.pem of --keys as the
// unit loads them. False after an error message.
bool LoadVerifyKeys(Package& package, const std::vector<std::string>& key_files,
                    const char* key_folder, integrity::TrustedKeys* keys, Report& report) {
  // The folder has to come before the single keys: loading it replaces *keys as a whole, while
  // each --key file is appended. The other way round, the --key files would be lost.
  if (key_folder != nullptr) {
    package.MountKeys(key_folder);
    *keys = integrity::LoadTrustedKeys(package.files(), paths::kPackageKeys);
    if (!keys->required) {
      report.Say(report.keys, std::string(key_folder) +
                                  " holds no *.pem: a unit with this folder checks no signature");
    } else if (!keys->unusable_file.empty()) {
      // A bad key in the folder is only a note, because the folder shows what a unit with it would
      // do, and the verdict is left to the signature check. A bad --key file, in contrast, ends
      // the command below.
      report.Say(report.keys, "note: the unit cannot use the key " + keys->unusable_file + " (" +
                                  keys->unusable_reason + ")");
    }
  }
  for (const std::string& path : key_files) {
    std::string pem;
    if (!ReadHostFile("verify", path, &pem)) return false;
    auto key = integrity::ParseEd25519PublicKey(pem);
    if (key == nullptr) {
      fprintf(stderr, "refirm-pack verify: %s holds no Ed25519 public key in PEM\n", path.c_str());
      return false;
    }
    // Turns the signature check on even when the folder holds no key or none was given.
    keys->required = true;
    // The key is stored under its file name without the folder. "keys/pub.pem" gives "pub.pem";
    // for a path without a slash rfind returns npos, npos + 1 wraps to 0, and the whole path is
    // kept.
    keys->keys.push_back({path.substr(path.rfind('/') + 1), std::move(key)});
  }
  return true;
}

// The unit's signature check; true when it passes.
bool VerifySignature(Package& package, const integrity::TrustedKeys& keys, Report& report) {
  const integrity::SignatureVerdict verdict =
      integrity::JudgePackageSignature(package.files(), paths::kSignedPaths, keys);
  report.signature_key = verdict.key;
  report.signature_problems = verdict.problems;
  if (verdict.passed()) {
    report.signature_result = "passes";
    report.Say(report.signature, "signature: passes, signed by " + verdict.key);
    return true;
  }
  report.signature_result = "fails";
  // A failed check can still name a key: the signature itself was verified, but something else,
  // such as a changed file, is wrong. With no key in the verdict this line is left out.
  if (!verdict.key.empty()) report.Say(report.signature, "signature: signed by " + verdict.key);
  for (const integrity::SignatureProblem& problem : verdict.problems) {
    report.Say(report.signature, std::string("  ") + integrity::SignatureFaultName(problem.fault) +
                                     ": " + problem.file + ": " + problem.reason);
  }
  report.Say(report.signature, "signature: fails; the unit shows \"" +
                                   OneLine(messages::kCrcFailed) + "\" and refuses the package");
  return false;
}

int Keygen(const std::string& private_path, const std::string& public_path) {
  std::string private_pem, public_pem;
  if (!signing::GenerateKeyPair(&private_pem, &public_pem)) {
    fprintf(stderr, "refirm-pack keygen: the library could not make a key pair\n");
    return kRefused;
  }
  // The private key is readable and writable by its owner only, the public one readable by all.
  // The public key is written only once the private one is in place, so no public key is left
  // without its counterpart.
  if (!WriteNewHostFile(private_path, private_pem, 0600)) return kRefused;
  if (!WriteNewHostFile(public_path, public_pem, 0644)) return kRefused;
  printf("wrote %s (private: keep it off the cards)\n", private_path.c_str());
  printf("wrote %s (public: for the units' \\Windows\\PackageKeys)\n", public_path.c_str());
  return kAccepted;
}

std::string Count(size_t n, const char* one, const char* many) {
  // Only 1 takes the singular; 0 takes the plural, as in "0 changed files".
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

int Verify(const std::string& dir, const char* installed_path,
           const std::vector<std::string>& key_files, const char* key_folder, bool json) {
  Report report(json);
  Package package(dir);
  if (!IsPackage("verify", package, dir)) return kRefused;
  integrity::TrustedKeys keys;
  if (!LoadVerifyKeys(package, key_files, key_folder, &keys, report)) return kRefused;
  if (!json) printf("package %s\n", dir.c_str());

  const int version = VerifyVersion(package, installed_path, report);
  // Only an error ends the command here. A refusal, 0, goes on to the CRC and signature checks, so
  // that one run shows everything that is wrong with the package.
  if (version < 0) return kRefused;

  std::vector<std::string> unreadable, notes;
  std::vector<ListedName> listed;
  for (const GatePart& part : kParts) {
    if (package.Has(part)) package.Inspect(part, &unreadable, &notes, &listed);
  }
  // The unit would give an unreadable file a zero checksum. A comparison on that basis would say
  // nothing about the real content, so the command stops without a verdict.
  if (!AllReadable("verify", unreadable)) return kRefused;

  const bool gate_off = package.files().Exists(paths::kNoCrcMarker);
  if (gate_off) {
    report.Say(report.crc,
               "the marker 체크하지마 is in the package: the unit skips the CRC check; the "
               "comparison below is for information only");
  }
  bool passes = true;
  for (const GatePart& part : kParts) {
    if (!package.Has(part)) {
      ManifestReport absent;
      absent.manifest = part.manifest_name;
      absent.result = "not-needed";
      absent.text = std::string(part.manifest_name) + ": not needed (the package has no " +
                    part.source_name + ")";
      report.Add(std::move(absent));
      continue;
    }
    // VerifyPart stands on the left of && so that it is called for every present part. With the
    // operands swapped, the first failure would keep the later manifests out of the report.
    passes = VerifyPart(package, part, listed, report) && passes;
  }
  for (const std::string& note : notes) report.Say(report.notes, "note: " + note);

  // The marker outranks the outcome of the comparison: the result is "off" whether or not the
  // manifests match. Their differences stay in the report and in the counts.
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
  // Version results 1 and 2 both let the package through; 2 is told apart further down. With the
  // no-check marker, manifests that differ and version result 1, the package is accepted as long
  // as the signature step passes.
  const bool accepted = (gate_off || passes) && version != 0 && signed_ok;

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
          Count(counts.manifest_faults, "fault of a whole manifest", "faults of a whole manifest"));
  // The verdicts are tried from worst to mildest and the first that fits is given. A package that
  // would be asked about and also has a clashing name is reported as "cannot-install", since
  // answering the question would not help.
  const char* verdict = "takes";
  if (!accepted) {
    verdict = "refuses";
    report.Say(report.closing, "the unit would refuse the package");
  } else if (counts.install_fails != 0) {
    verdict = "cannot-install";
    report.Say(report.closing,
               "the unit would take the package but could not install it: the read-back of the "
               "installed files fails on a name its code page cannot hold, at every start");
  } else if (version == 2) {
    verdict = "asks";
    report.Say(report.closing, "the unit would take the package once its question is answered Yes");
  } else {
    report.Say(report.closing, "the unit would take the package");
  }
  // A package the unit would only ask about gives success; a clash of names gives failure although
  // the unit would take the package.
  const int status = accepted && counts.install_fails == 0 ? kAccepted : kRefused;
  if (json) printf("%s\n", report.Document(dir, verdict, status).c_str());
  return status;
}

// What the command line asks for.
struct Request {
  std::string command;
  std::vector<std::string> operands;
  std::string installed;
  // Serves two commands: for sign it must hold exactly one private key, for verify any number of
  // public ones. ParseRequest checks the number for sign.
  std::vector<std::string> keys;
  std::string key_folder;
  bool json = false;
  bool force = false;
};

// The options: each is one line here, naming the commands that take it.
struct PackOption {
  const char* name;
  const char* value_name;     // null for a flag
  std::string_view commands;  // those that take it, separated by blanks
  const char* help;
  // A flag, a value that may be given once, or a value that may be repeated.
  std::variant<bool*, std::string*, std::vector<std::string>*> target;
};

// The targets point into *r, and the command line built from them writes there while parsing. *r
// must therefore stay alive and in place until the parse is over.
std::vector<PackOption> PackOptions(Request* r) {
  // clang-format off
  return {
      {"installed", "FILE", "verify", "the unit's installed version_VD4.ini", &r->installed},
      {"key", "PEM", "verify sign", "public to trust (repeatable), private to sign", &r->keys},
      {"keys", "FOLDER", "verify", "the unit's trusted keys: each *.pem in it", &r->key_folder},
      {"json", nullptr, "verify", "the report as one JSON document", &r->json},
      {"force", nullptr, "sign", "sign even CRC manifests the unit would refuse", &r->force},
  };
  // clang-format on
}

constexpr std::string_view kCommands[] = {"manifests", "sign", "verify", "keygen"};

// The command line of `command` (empty: before the command), reading into *r.
platform::CommandLine PackCommandLine(std::string_view command, Request* r) {
  platform::CommandLine line("refirm-pack", kUsageText, kExitText);
  for (PackOption& option : PackOptions(r)) {
    // Blanks around both the list and the command make this a match of whole words: " verify sign
    // " contains " sign ", while a mere part of a name would not be found.
    const std::string commands = " " + std::string(option.commands) + " ";
    if (!command.empty() && commands.find(" " + std::string(command) + " ") == std::string::npos) {
      continue;
    }
    std::string help = option.help;
    // Before a command is known, all options are shown together, so each help text also says which
    // commands take it.
    if (command.empty()) help += " (" + std::string(option.commands) + ")";
    if (bool** flag = std::get_if<bool*>(&option.target)) {
      line.Flag(option.name, help.c_str(), *flag);
    } else if (std::string** once = std::get_if<std::string*>(&option.target)) {
      // An empty target means that the option has not been given yet, so a second value is turned
      // down; an empty value leaves the option open. The lambda copies the pointer out of the
      // variant, because `option` belongs to a temporary vector that is gone before the line is
      // parsed.
      line.Value(option.name, option.value_name, help.c_str(), "to be given once",
                 [out = *once](const std::string& text) {
                   if (!out->empty()) return false;
                   *out = text;
                   return true;
                 });
    } else {
      // Only the vector is left at this point, as the two get_if tests have ruled out the other
      // types, so std::get cannot throw.
      line.Value(
          option.name, option.value_name, help.c_str(), "a value",
          [out = std::get<std::vector<std::string>*>(option.target)](const std::string& text) {
            out->push_back(text);
            return true;
          });
    }
  }
  return line;
}

// -1 when *r is a usable request, else the exit status.
int ParseRequest(int argc, char** argv, Request* r) {
  // The command comes first; before it, only --help and --version.
  if (argc < 2 || argv[1][0] == '-') {
    // A request to throw away: nothing is run from this branch, so whatever options are read here
    // must not reach the caller's request.
    Request none;
    const platform::CommandLine line = PackCommandLine("", &none);
    platform::CommandLine::Parsed parsed = line.Parse(argc, argv);
    // The parse succeeded without asking for help or the version. There were then only options, as
    // in "refirm-pack --json", or no arguments at all, so the result is turned into a usage error.
    if (parsed.outcome == platform::CommandLine::Outcome::kRun) {
      parsed = {platform::CommandLine::Outcome::kUsageError, {}, "no command"};
    }
    return line.Report(parsed);
  }
  r->command = argv[1];
  if (std::ranges::find(kCommands, r->command) == std::end(kCommands)) {
    return PackCommandLine("", r).UsageError("unknown command " + r->command);
  }
  const platform::CommandLine line = PackCommandLine(r->command, r);
  // Shifted by one so that the command word takes the place of the program name and is not counted
  // as an operand.
  if (const int status = line.Run(argc - 1, argv + 1, &r->operands); status != -1) return status;
  if (r->command == "keygen") {
    if (r->operands.size() != 2) return line.UsageError("keygen needs PRIVATE.pem and PUBLIC.pem");
    return -1;
  }
  if (r->operands.empty()) return line.UsageError("no package folder for " + r->command);
  if (r->operands.size() > 1) {
    return line.UsageError("one package folder only, not also " + r->operands[1]);
  }
  // The option may be repeated for the sake of verify, so the parser lets several through and the
  // number is checked here.
  if (r->command == "sign" && r->keys.size() != 1) {
    return line.UsageError("sign needs one --key PRIVATE.pem");
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  Request r;
  if (const int status = ParseRequest(argc, argv, &r); status != -1) return status;
  // Keygen has to branch off before PackageFolder: its operands are files that must not exist yet,
  // not a package folder.
  if (r.command == "keygen") return Keygen(r.operands[0], r.operands[1]);

  const std::string dir = PackageFolder(r.command.c_str(), r.operands[0].c_str());
  if (dir.empty()) return kRefused;
  if (r.command == "manifests") return Manifests(dir);
  if (r.command == "sign") return SignPackage(dir, r.keys[0], r.force);
  // Verify tells an option that was not given by a null pointer, while the request holds an empty
  // string for it. The pointers lead into `r`, which outlives the call.
  return Verify(dir, r.installed.empty() ? nullptr : r.installed.c_str(), r.keys,
                r.key_folder.empty() ? nullptr : r.key_folder.c_str(), r.json);
}
