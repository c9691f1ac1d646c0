/*
 * Gives the pack commands their view of a package folder on the PC, using the unit's own paths and
 * checks. Package mounts the folder at the unit's package path, so the integrity functions read it
 * under unit paths, and HostPath turns those back for messages. Parts() sets which parts there are
 * and their order, and the checks that walk the package go by it. The rest gathers and words the
 * facts for reports, and reads and writes files, telling failures through Output::Complain.
 */
#include "tools/pack/package.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "app/paths.h"
#include "integrity/crc_difference.h"
#include "integrity/crc_manifest.h"
#include "integrity/signed_manifest.h"
#include "integrity/version_manifest.h"
#include "platform/codepage.h"
#include "platform/text.h"
#include "tools/pack/json.h"

namespace pack {

using integrity::GatePart;

const std::array<GatePart, 3>& Parts() {
  static const std::array<GatePart, 3> parts = integrity::GateParts(paths::kGatePaths);
  return parts;
}

// The root names a folder that should not exist, so that unit paths outside the mounts lead to no
// file of the PC.
Package::Package(const std::string& dir) : root_("/nonexistent-unit"), files_(root_) {
  root_.Mount(paths::kPackage, dir);
}

void Package::MountKeys(const std::string& folder) {
  root_.Mount(paths::kPackageKeys, folder);
}

std::string Package::UnitManifest(const GatePart& part) {
  return integrity::UnitManifest(files_, paths::kGatePaths, part);
}

// Finds what would spoil a CRC manifest or be left out of it, without changing the package. A part
// other than the applications is a single source file; the applications are the files directly in
// App and in Kivelstone. Results are appended, so a caller can gather several parts in the same
// vectors. `listed` may be null.
void Package::Inspect(const GatePart& part, std::vector<std::string>* unreadable,
                      std::vector<std::string>* notes, std::vector<ListedName>* listed) {
  if (!part.apps) {
    if (!Readable(part.source)) unreadable->push_back(HostPath(part.source));
    return;
  }
  const std::string kivelstone = HostPath(paths::kPackageKivelstone);
  for (const char16_t* folder : {paths::kPackageApps, paths::kPackageKivelstone}) {
    std::vector<platform::DirEntry> entries;
    if (files_.List(folder, &entries) != platform::Error::kOk) continue;
    const std::u16string prefix = std::u16string(folder) + u"\\";
    for (const platform::DirEntry& entry : entries) {
      const std::u16string path = prefix + entry.name;
      const std::string host = HostPath(path);
      if (entry.type == platform::EntryType::kFile) {
        if (!Readable(path)) unreadable->push_back(host);
        if (listed != nullptr) {
          // The last value tells whether the name survives the code page: converted to ANSI and
          // back it must equal the original, else the manifest would carry a name other than the
          // file's.
          listed->push_back({integrity::ShownText(platform::ToUtf8(path)),
                             ManifestPath(platform::ToAnsi(prefix), entry.name),
                             platform::FromAnsi(platform::ToAnsi(entry.name)) == entry.name});
        }
      } else if (entry.type == platform::EntryType::kDirectory) {
        // Kivelstone turns up as an entry of App but is the second folder of the outer loop, so it
        // gets no note.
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

// Reads a byte as well as opening, since an open can succeed where a read fails. The count is
// ignored, so a read that succeeds with no bytes still passes.
bool Package::Readable(std::u16string_view unit_path) {
  std::unique_ptr<platform::File> file;
  if (files_.Open(unit_path, platform::OpenMode::kRead, &file) != platform::Error::kOk) {
    return false;
  }
  char byte;
  size_t got = 0;
  return file->Read(&byte, 1, &got) == platform::Error::kOk;
}

// Returns nothing when the manifest cannot be read, does not parse or has clashing entries; the
// cause is not passed on. The signature is not checked here, so a listing tells only what the
// manifest says.
std::optional<integrity::SignedListing> SignedListingOf(Package& package) {
  std::string text;
  if (integrity::ReadManifest(package.files(), paths::kPackageManifest, &text, nullptr,
                              integrity::kMaxSignedManifestBytes) !=
      integrity::ManifestRead::kRead) {
    return std::nullopt;
  }
  std::vector<integrity::SignedEntry> entries;
  integrity::SignedManifestError error;
  integrity::SignedListing listing;
  std::string clash;
  if (!integrity::ParseSignedManifest(text, &entries, &error) ||
      !integrity::SignedListing::Make(std::move(entries), "", &listing, &clash)) {
    return std::nullopt;
  }
  return listing;
}

// Reports the markers present in the table's order. `listing` may be null, and then each has
// `listed` false.
std::vector<MarkerFact> Markers(Package& package, const integrity::SignedListing* listing) {
  static constexpr struct {
    const char16_t* path;
    const char* meaning;
  } kMarkers[] = {
      {paths::kKeepMarker,
       "keep the package: nothing is deleted from the card, neither the images and their "
       "manifests nor the applications, the version manifest and the tool"},
      {paths::kNoCrcMarker,
       "no CRC check: the CRC gate passes without checksumming (a signature is still checked)"},
      {paths::kNoTripMarker,
       "skip the TRIP board: it is not asked for its version and no firmware is sent to it"},
      {paths::kForceMarker,
       "force the upgrade: an older package or another product's goes on without a question "
       "(the same version still asks), and the TRIP firmware is sent without asking the board"},
  };
  std::vector<MarkerFact> present;
  for (const auto& marker : kMarkers) {
    if (!package.files().Exists(marker.path)) continue;
    const std::string name = integrity::ListedPath(paths::kPackage, marker.path);
    present.push_back({name, marker.meaning, listing != nullptr && listing->Find(name) != nullptr});
  }
  return present;
}

std::string ListedNote(const MarkerFact& marker) {
  return marker.listed ? " (listed in manifest.sha256: it counts on a unit with keys too)"
                       : " (not listed in manifest.sha256: a unit with keys ignores it)";
}

// The verdict against the listing decides when there is one, else that of the plain read. An
// absent counter passes, as it stands for 0.
bool CounterFact::CountsWithKeys() const {
  const integrity::CounterVerdict verdict = listed ? *listed : read;
  return verdict == integrity::CounterVerdict::kOk || verdict == integrity::CounterVerdict::kAbsent;
}

// Reads the counter twice: without the listing for its value and form, then against the listing
// for `listed`. The second value is discarded, so `counter` is that of the plain read. With no
// listing, `listed` stays unset.
CounterFact ReleaseCounterOf(Package& package, const integrity::SignedListing* listing) {
  CounterFact fact;
  fact.read = integrity::ReadReleaseCounter(package.files(), paths::kPackage,
                                            paths::kPackageReleaseCounter, nullptr, &fact.counter);
  if (listing != nullptr) {
    uint32_t counter = 0;
    fact.listed = integrity::ReadReleaseCounter(package.files(), paths::kPackage,
                                                paths::kPackageReleaseCounter, listing, &counter);
  }
  return fact;
}

// A counter of 7 that is listed and unchanged reads "release counter: 7 (release_VD4.ini, listed
// in manifest.sha256)". An unset `listed` equals no verdict, so without a listing the comparisons
// below fail and no note about it is added.
std::string CounterText(const CounterFact& fact) {
  using integrity::CounterVerdict;
  if (fact.read == CounterVerdict::kAbsent) {
    return fact.listed == CounterVerdict::kMissing
               ? "release counter: none, but manifest.sha256 lists release_VD4.ini"
               : "release counter: 0 (no release_VD4.ini)";
  }
  std::string text = "release counter: ";
  std::vector<std::string> notes;
  if (fact.read == CounterVerdict::kOk) {
    text += std::to_string(fact.counter);
    notes.push_back("release_VD4.ini");
  } else if (fact.read == CounterVerdict::kUnreadable) {
    text += "release_VD4.ini cannot be read";
  } else {
    text += "release_VD4.ini is malformed";
    notes.push_back(
        "it must hold the number alone in decimal digits, with no sign, blank or leading zero, "
        "then nothing, LF or CR LF");
  }
  if (fact.listed == CounterVerdict::kUnlisted) {
    notes.push_back("not listed in manifest.sha256");
  } else if (fact.listed == CounterVerdict::kChanged) {
    notes.push_back("changed since manifest.sha256 listed it");
  } else if (fact.listed) {
    notes.push_back("listed in manifest.sha256");
  }
  // The first note opens the parenthesis and later ones follow a comma; with no notes there is no
  // parenthesis to close.
  for (size_t i = 0; i < notes.size(); ++i) text += (i == 0 ? " (" : ", ") + notes[i];
  return text + (notes.empty() ? "" : ")");
}

JsonObject CounterJson(const CounterFact& fact) {
  JsonObject json;
  json.Field("file", Json("release_VD4.ini"))
      .Field("result", Json(integrity::CounterVerdictName(fact.read)))
      .Field("counter",
             fact.read == integrity::CounterVerdict::kOk ? std::to_string(fact.counter) : "null")
      .Field("listed", fact.listed ? Json(integrity::CounterVerdictName(*fact.listed)) : "null");
  return json;
}

std::string OneLine(std::u16string_view message) {
  std::string text = platform::ToUtf8(message);
  for (char& c : text) {
    if (c == '\n') c = ' ';
  }
  return text;
}

std::string Lines(std::string_view manifest) {
  size_t lines = 0;
  // Each CR counts as one line, so text after the last CR adds none and an empty manifest gives "0
  // lines".
  for (const char c : manifest) lines += c == '\r';
  return Count(lines, "line", "lines");
}

std::string Count(size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

const char* VersionFieldWord(size_t i) {
  static constexpr const char* kWords[VersionTable::kFields] = {
      "product", "version", "boot loader", "OS", "applications", "code", "model", "TRIP firmware"};
  return kWords[i];
}

// The first five fields appear even when empty, the last three only when filled.
std::string DescribeVersion(const VersionTable& table) {
  using integrity::ShownManifestText;
  const auto& f = table.field;
  std::string text = "product " + ShownManifestText(f[0]) + ", version " + ShownManifestText(f[1]) +
                     " (boot loader " + ShownManifestText(f[2]) + ", OS " +
                     ShownManifestText(f[3]) + ", applications " + ShownManifestText(f[4]) + ")";
  if (!f[5].empty()) text += ", code " + ShownManifestText(f[5]);
  if (!f[6].empty()) text += ", model " + ShownManifestText(f[6]);
  if (!f[7].empty()) text += ", TRIP firmware " + ShownManifestText(f[7]);
  return text;
}

// Formats as printf does, so the arguments must match the format and a std::string goes in by
// c_str(). The line end is added here; callers give none.
void Output::Complain(const char* format, ...) const {
  fprintf(err, "refirm-pack %s: ", command);
  va_list args;
  va_start(args, format);
  vfprintf(err, format, args);
  va_end(args);
  fputc('\n', err);
}

// Returns the absolute path with symbolic links resolved, or an empty string after a complaint. A
// resolved path begins with '/', so the two cannot be confused.
std::string PackageFolder(const Output& io, const char* dir) {
  char resolved[PATH_MAX];
  struct stat st;
  if (realpath(dir, resolved) == nullptr || stat(resolved, &st) != 0) {
    io.Complain("cannot use the folder %s: %s", dir, strerror(errno));
    return {};
  }
  if (!S_ISDIR(st.st_mode)) {
    io.Complain("%s is not a folder", dir);
    return {};
  }
  return resolved;
}

bool IsPackage(const Output& io, Package& package, const std::string& dir) {
  for (const GatePart& part : Parts()) {
    if (package.Has(part)) return true;
  }
  io.Complain("%s is not a package: it holds none of Ostrane_Boot.bin, nk.bin and App",
              dir.c_str());
  return false;
}

// Names each unreadable file before refusing, so one run shows them all.
bool AllReadable(const Output& io, const std::vector<std::string>& unreadable) {
  for (const std::string& path : unreadable) {
    io.Complain("cannot read %s", path.c_str());
  }
  return unreadable.empty();
}

bool ReadHostFile(const Output& io, const std::string& path, std::string* bytes) {
  std::ifstream in(path, std::ios::binary);
  if (in) bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (!in && !in.eof()) {
    io.Complain("cannot read %s: %s", path.c_str(), strerror(errno));
    return false;
  }
  return true;
}

bool WriteNewHostFile(const Output& io, const std::string& path, const std::string& bytes,
                      mode_t mode) {
  // O_EXCL refuses a path that already exists, so an earlier file, such as a key, is not
  // overwritten. The mode applies from creation on, less the bits the umask takes away.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  bool ok = fd >= 0;
  for (size_t done = 0; ok && done < bytes.size();) {
    // write may take fewer bytes than asked, so `done` advances by what was taken: if 60 of 100 go
    // out, the next call sends 40 from offset 60. EINTR means a signal came before any byte was
    // written, so the call is repeated. Zero counts as a failure, as the loop might otherwise not
    // end.
    const ssize_t put = write(fd, bytes.data() + done, bytes.size() - done);
    if (put < 0 && errno == EINTR) continue;
    ok = put > 0;
    if (ok) done += static_cast<size_t>(put);
  }
  // Comes before close, which could change errno.
  if (!ok) {
    io.Complain("cannot write %s: %s", path.c_str(), strerror(errno));
  }
  if (fd >= 0 && close(fd) != 0) ok = false;
  return ok;
}

bool WritePackageFile(const Output& io, Package& package, std::u16string_view path,
                      const std::string& bytes) {
  std::unique_ptr<platform::File> file;
  platform::Error error = package.files().Open(path, platform::OpenMode::kWrite, &file);
  // Runs only on a file that opened, so `error` holds the first step that failed.
  if (error == platform::Error::kOk) error = file->Write(bytes.data(), bytes.size());
  if (error != platform::Error::kOk) {
    io.Complain("cannot write %s (%s)", package.HostPath(path).c_str(), platform::ErrorName(error));
  }
  return error == platform::Error::kOk;
}

// The reverse of PackagePath: App/a.txt becomes kPackage followed by \App\a.txt.
std::u16string UnitPath(std::string_view listed) {
  std::u16string path = paths::kPackage;
  path += u'\\';
  for (char16_t c : platform::FromUtf8(listed)) path += c == u'/' ? u'\\' : c;
  return path;
}

// Compares the stored manifest of each part present with the text the unit would make now, so a
// file changed since then is noticed. It goes on after a failure, so that one run names each
// manifest that does not hold.
bool CrcManifestsHold(const Output& io, Package& package) {
  bool hold = true;
  for (const GatePart& part : Parts()) {
    if (!package.Has(part)) continue;
    std::string text;
    const integrity::ManifestRead read =
        integrity::ReadManifest(package.files(), part.package_manifest, &text);
    const integrity::ManifestVerdict verdict =
        integrity::JudgeManifest(read, text, package.UnitManifest(part));
    if (verdict == integrity::ManifestVerdict::kMatches) continue;
    const char* why = "is out of date: run refirm-pack manifests first";
    if (verdict == integrity::ManifestVerdict::kPackageMissing) why = "is missing";
    if (verdict == integrity::ManifestVerdict::kPackageUnreadable) why = "cannot be read";
    if (verdict == integrity::ManifestVerdict::kPackageTooLarge) why = "is too large";
    if (verdict == integrity::ManifestVerdict::kUnitEmpty) why = "lists no file the unit finds";
    io.Complain("%s %s", part.manifest_name, why);
    hold = false;
  }
  return hold;
}

}  // namespace pack
