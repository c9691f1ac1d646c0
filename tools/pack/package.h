#pragma once

// The package folder as refirm-pack sees it: the card's SYSTEM folder
// mounted where the unit has it, so that every file is found, checksummed
// and named exactly as the unit does it; and the host-file helpers the
// commands share. Every helper that returns false has already said why on
// the command's error stream, naming the command.

#include <sys/types.h>

#include <array>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "integrity/crc_gate.h"
#include "integrity/release_counter.h"
#include "integrity/signed_listing.h"
#include "platform/command_line.h"
#include "platform/file_system.h"
#include "platform/unit_root.h"

struct VersionTable;

namespace pack {

class JsonObject;

constexpr int kAccepted = platform::kExitSuccess;
constexpr int kRefused = platform::kExitFailure;  // also: a folder or file that cannot be used

// Where a command writes: its report to `out`, what stopped it to `err`
// (standard output and error in the program; a test's buffers in process).
struct Output {
  const char* command;  // "verify": named in every message on `err`
  FILE* out;
  FILE* err;

  // "refirm-pack COMMAND: " and the formatted message, a line on `err`.
  void Complain(const char* format, ...) const __attribute__((format(printf, 2, 3)));
};

// The parts, in the unit's order.
const std::array<integrity::GatePart, 3>& Parts();

// A file the application manifest lists.
struct ListedName {
  std::string file;    // its unit path for people (UTF-8)
  std::string listed;  // the path its manifest line carries (manifest bytes)
  bool representable;  // the unit's code page holds its name
};

class Package {
 public:
  explicit Package(const std::string& dir);
  // A host folder of public keys where the unit keeps its trusted keys.
  void MountKeys(const std::string& folder);

  platform::FileSystem& files() { return files_; }
  std::string HostPath(std::u16string_view unit_path) const { return root_.HostPath(unit_path); }
  bool Has(const integrity::GatePart& part) { return files_.Exists(part.source); }

  // The manifest the unit makes for `part`.
  std::string UnitManifest(const integrity::GatePart& part);

  // Host paths of the files that the unit checksums for `part` but that
  // cannot be read (the unit would write checksum 0x00000000 for them),
  // notes on what the part's manifest leaves out and, when `listed` is
  // given, the files the part's manifest lists by name.
  void Inspect(const integrity::GatePart& part, std::vector<std::string>* unreadable,
               std::vector<std::string>* notes, std::vector<ListedName>* listed = nullptr);

 private:
  bool Readable(std::u16string_view unit_path);

  platform::UnitRoot root_;
  platform::PosixFileSystem files_;
};

// The signed manifest's listing when the package has one that parses,
// whether or not a key signed it.
std::optional<integrity::SignedListing> SignedListingOf(Package& package);

// A marker in the package, what the unit does with it, and whether the
// signed manifest lists it (a unit with keys ignores a marker it does not).
struct MarkerFact {
  std::string file;  // its name, relative to the package folder
  const char* meaning;
  bool listed;
};
std::vector<MarkerFact> Markers(Package& package, const integrity::SignedListing* listing);
// " (listed in manifest.sha256: ...)" or " (not listed ...)".
std::string ListedNote(const MarkerFact& marker);

// The package's release counter (release_VD4.ini): the file alone, and
// judged against the signed manifest's listing when there is one that
// parses, as a unit with keys judges it.
struct CounterFact {
  integrity::CounterVerdict read = integrity::CounterVerdict::kAbsent;
  uint32_t counter = 0;  // 0 unless `read` is kOk
  std::optional<integrity::CounterVerdict> listed;
  // True when a unit with keys counts it (listed and vouched for, or absent
  // and unlisted: 0).
  bool CountsWithKeys() const;
};
CounterFact ReleaseCounterOf(Package& package, const integrity::SignedListing* listing);
// "release counter: 3 (release_VD4.ini, listed in manifest.sha256)", ...
std::string CounterText(const CounterFact& fact);
// `file`, `result` (the file alone), `counter` (null unless read), `listed`
// (the verdict against the listing; null without one).
JsonObject CounterJson(const CounterFact& fact);

// A line for people: the unit's message with its line breaks as spaces.
std::string OneLine(std::u16string_view message);

// "1 line", "3 lines": the lines of a CRC manifest (CR LF ends each).
std::string Lines(std::string_view manifest);

// "1 file", "2 files".
std::string Count(size_t n, const char* one, const char* many);

// The name of version field `i` (0 to 7) for people: "product", "version",
// "boot loader", "OS", "applications", "code", "model", "TRIP firmware".
const char* VersionFieldWord(size_t i);

// A version manifest's fields in words, for people.
std::string DescribeVersion(const VersionTable& table);

// The package folder as an absolute path; empty after an error message.
std::string PackageFolder(const Output& io, const char* dir);

// True when the package holds at least one part.
bool IsPackage(const Output& io, Package& package, const std::string& dir);

// False after naming the files that cannot be read.
bool AllReadable(const Output& io, const std::vector<std::string>& unreadable);

// The whole file at a host path.
bool ReadHostFile(const Output& io, const std::string& path, std::string* bytes);

// Writes a new host file with `mode`; an existing file is never replaced.
bool WriteNewHostFile(const Output& io, const std::string& path, const std::string& bytes,
                      mode_t mode);

// Writes the package file at `path`, replacing what it held.
bool WritePackageFile(const Output& io, Package& package, std::u16string_view path,
                      const std::string& bytes);

// The unit path of a file listed relative to SYSTEM with '/'.
std::u16string UnitPath(std::string_view listed);

// The CRC manifests of every present part as the unit judges them; false,
// naming each that it would refuse, when one is missing, unreadable or out
// of date.
bool CrcManifestsHold(const Output& io, Package& package);

}  // namespace pack
