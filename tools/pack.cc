// refirm-pack: prepares and checks an upgrade package on a PC before the card
// goes into a car.
//
//   refirm-pack manifests DIR                    writes the CRC manifests
//   refirm-pack verify DIR [--installed FILE]    checks DIR as the unit would
//
// DIR is the package folder, the card's SYSTEM folder: it stands for the
// unit's \SD_CARD\SYSTEM, so every file is found, checksummed and named
// exactly as the unit does it.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/messages.h"
#include "app/paths.h"
#include "integrity/crc_gate.h"
#include "integrity/crc_manifest.h"
#include "integrity/version_manifest.h"
#include "platform/codepage.h"
#include "platform/file_system.h"
#include "platform/text.h"
#include "platform/unit_root.h"

namespace {

constexpr int kAccepted = 0;
constexpr int kRefused = 1;  // also: a folder or file that cannot be used
constexpr int kUsage = 2;

constexpr char kUsageText[] =
    "usage: refirm-pack manifests DIR\n"
    "       refirm-pack verify DIR [--installed FILE]\n"
    "\n"
    "DIR is the package folder, the card's SYSTEM folder (\\SD_CARD\\SYSTEM on the unit).\n"
    "\n"
    "manifests  writes crcNOR.ini, crcOS.ini and crcApp.ini into DIR byte for byte as\n"
    "           the unit makes them, each only when DIR holds its part (Ostrane_Boot.bin,\n"
    "           nk.bin, the App folder), and says what it wrote. Nothing else is changed.\n"
    "verify     checks DIR as the unit would: the package's version manifest, and every\n"
    "           CRC manifest against the files, naming each difference. With\n"
    "           --installed FILE (the unit's installed version_VD4.ini) it also takes the\n"
    "           unit's version decision; a FILE that does not exist stands for a unit\n"
    "           without an installed manifest.\n"
    "\n"
    "Exit status of verify: 0 when the unit would take the package, also when it would\n"
    "first ask whether to install the same or an older version; 1 when it would refuse\n"
    "it (a CRC manifest that does not match, an unusable version manifest, another\n"
    "product). Both commands: 1 for a folder that is not a package or a file that cannot\n"
    "be read or written, 2 for a usage error.\n";

// A line for people: the unit's message with its line breaks as spaces.
std::string OneLine(std::u16string_view message) {
  std::string text = platform::ToUtf8(message);
  for (char& c : text) {
    if (c == '\n') c = ' ';
  }
  return text;
}

// Manifest bytes (CP949) for people: UTF-8, control bytes escaped.
std::string Shown(std::string_view ansi) {
  std::string out;
  for (const char c : platform::ToUtf8(platform::FromAnsi(ansi))) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (byte < 0x20 || byte == 0x7F) {
      char hex[8];
      snprintf(hex, sizeof hex, "\\x%02X", byte);
      out += hex;
    } else {
      out += c;
    }
  }
  return out;
}

using integrity::GatePart;

// The parts, in the unit's order.
const std::array<GatePart, 3> kParts = integrity::GateParts(paths::kGatePaths);

// The package folder mounted where the unit has its card's SYSTEM folder.
class Package {
 public:
  explicit Package(const std::string& dir) : root_("/nonexistent-unit"), files_(root_) {
    root_.Mount(paths::kPackage, dir);
  }

  platform::FileSystem& files() { return files_; }
  std::string HostPath(std::u16string_view unit_path) const { return root_.HostPath(unit_path); }
  bool Has(const GatePart& part) { return files_.Exists(part.source); }

  // The manifest the unit makes for `part`.
  std::string UnitManifest(const GatePart& part) {
    return integrity::UnitManifest(files_, paths::kGatePaths, part);
  }

  // Host paths of the files that the unit checksums for `part` but that
  // cannot be read (the unit would write checksum 0x00000000 for them), and
  // notes on what the part's manifest leaves out.
  void Inspect(const GatePart& part, std::vector<std::string>* unreadable,
               std::vector<std::string>* notes) {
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
        } else if (entry.type == platform::EntryType::kDirectory) {
          if (host != kivelstone) {
            notes->push_back("the folder " + host +
                             " is in no manifest: the unit neither lists nor checks its files");
          }
        } else {
          notes->push_back(host + " is not a plain file: the unit leaves it out");
        }
      }
    }
  }

 private:
  bool Readable(std::u16string_view unit_path) {
    std::unique_ptr<platform::File> file;
    if (files_.Open(unit_path, platform::OpenMode::kRead, &file) != platform::Error::kOk) {
      return false;
    }
    char byte;
    size_t got = 0;
    return file->Read(&byte, 1, &got) == platform::Error::kOk;
  }

  platform::UnitRoot root_;
  platform::PosixFileSystem files_;
};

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
  for (const GatePart& part : kParts) {
    if (package.Has(part)) package.Inspect(part, &unreadable, &notes);
  }
  if (!AllReadable("manifests", unreadable)) return kRefused;

  for (const GatePart& part : kParts) {
    const std::string host = package.HostPath(part.package_manifest);
    if (!package.Has(part)) {
      printf("not written: %s (the package has no %s)\n", part.manifest_name, part.source_name);
      if (package.files().Exists(part.package_manifest)) {
        printf("  %s stays as it is; the unit ignores it\n", host.c_str());
      }
      continue;
    }
    const std::string text = package.UnitManifest(part);
    std::unique_ptr<platform::File> file;
    platform::Error error =
        package.files().Open(part.package_manifest, platform::OpenMode::kWrite, &file);
    if (error == platform::Error::kOk) error = file->Write(text.data(), text.size());
    if (error != platform::Error::kOk) {
      fprintf(stderr, "refirm-pack manifests: cannot write %s (%s)\n", host.c_str(),
              platform::ErrorName(error));
      return kRefused;
    }
    printf("wrote %s (%s)\n", host.c_str(), Lines(CountLines(text)).c_str());
    if (text.empty()) {
      printf(
          "  warning: App holds no files directly or in Kivelstone; the unit refuses a "
          "package whose application manifest is empty\n");
    }
  }
  for (const std::string& note : notes) printf("note: %s\n", note.c_str());
  return kAccepted;
}

// Judges one part's manifests as the unit's gate does; true when it passes.
bool VerifyPart(Package& package, const GatePart& part) {
  const std::string unit_made = package.UnitManifest(part);
  std::string text;
  platform::Error error = platform::Error::kOk;
  const integrity::ManifestRead read =
      integrity::ReadManifest(package.files(), part.package_manifest, &text, &error);
  switch (integrity::JudgeManifest(read, text, unit_made)) {
    case integrity::ManifestVerdict::kMatches:
      printf("%s: matches (%s)\n", part.manifest_name, Lines(CountLines(text)).c_str());
      return true;
    case integrity::ManifestVerdict::kPackageMissing:
      printf("%s: missing from the package\n", part.manifest_name);
      return false;
    case integrity::ManifestVerdict::kPackageUnreadable:
      printf("%s: cannot be read (%s)\n", part.manifest_name, platform::ErrorName(error));
      return false;
    case integrity::ManifestVerdict::kUnitEmpty:
      printf(
          "%s: differs; the unit makes it empty (App holds no files directly or in "
          "Kivelstone) and refuses an empty manifest\n",
          part.manifest_name);
      return false;
    case integrity::ManifestVerdict::kPackageTooLarge:
      printf("%s: too large (more than %zu bytes); the unit refuses it\n", part.manifest_name,
             integrity::kMaxManifestBytes);
      return false;
    case integrity::ManifestVerdict::kDiffers:
      break;
  }
  printf("%s: differs\n", part.manifest_name);
  for (const std::string& difference : DescribeManifestDifferences(unit_made, text)) {
    printf("  %s\n", difference.c_str());
  }
  return false;
}

// The first bytes of a version manifest; false when it cannot be read.
// A missing file reads as empty, as on the unit.
bool ReadVersionFile(const char* path, std::string* text, bool* missing) {
  text->clear();
  *missing = false;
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
  while (text->size() < kVersionManifestBytes) {
    const ssize_t got = read(fd, buffer, kVersionManifestBytes - text->size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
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
  std::string text = "product " + Shown(f[0]) + ", version " + Shown(f[1]) + " (boot loader " +
                     Shown(f[2]) + ", OS " + Shown(f[3]) + ", applications " + Shown(f[4]) + ")";
  if (!f[5].empty()) text += ", code " + Shown(f[5]);
  if (!f[6].empty()) text += ", model " + Shown(f[6]);
  if (!f[7].empty()) text += ", TRIP firmware " + Shown(f[7]);
  return text;
}

// The version step; 0 refuses, 1 goes on, 2 asks. -1 after an error.
int VerifyVersion(Package& package, const char* installed_path) {
  std::string text;
  const platform::Error error = ReadVersionManifest(package.files(), paths::kPackageVersion, &text);
  if (error != platform::Error::kOk && error != platform::Error::kNotFound) {
    fprintf(stderr, "refirm-pack verify: cannot read %s (%s)\n",
            package.HostPath(paths::kPackageVersion).c_str(), platform::ErrorName(error));
    return -1;
  }
  std::string installed_text;
  bool missing = false;
  if (installed_path != nullptr && !ReadVersionFile(installed_path, &installed_text, &missing)) {
    return -1;
  }

  VersionTable sd = ParseVersionManifest(text);
  RemoveTagSuffixes(sd);
  if (!PackageVersionUsable(sd)) {
    printf("version_VD4.ini: %s; the unit shows \"%s\" and refuses the package\n",
           text.empty() ? "missing or empty" : "unusable (fields 0 to 4 must all be filled)",
           OneLine(messages::kNoVersion).c_str());
    return 0;
  }
  printf("version_VD4.ini: %s\n", DescribeTable(sd).c_str());
  if (installed_path == nullptr) return 1;

  VersionTable nand = ParseVersionManifest(installed_text);
  RemoveTagSuffixes(nand);
  if (missing) {
    printf("installed: no file %s, as on a unit without an installed manifest\n", installed_path);
  } else {
    printf("installed: %s\n", DescribeTable(nand).c_str());
  }
  int model_match = 0;
  const int decision = DecideVersion(sd, nand, &model_match);
  printf("version decision: %s\n", DescribeDecision(decision));

  const bool forced = package.files().Exists(paths::kForceMarker);
  if (forced) {
    printf(
        "the marker 업그레이드 is in the package: every decision but the same version "
        "goes on without a question\n");
  }
  switch (ActionForDecision(ApplyForceMarker(decision, forced))) {
    case VersionAction::kAskSame:
      printf("the unit asks \"%s\"\n", OneLine(messages::kSameVersion).c_str());
      return 2;
    case VersionAction::kAskOlder:
      printf("the unit asks \"%s\"\n", OneLine(messages::kOlderVersion).c_str());
      return 2;
    case VersionAction::kGoOn:
      printf("the unit goes on without asking\n");
      return 1;
    case VersionAction::kRefuse:
      break;
  }
  printf("the unit shows \"%s\" and refuses the package\n",
         OneLine(messages::kWrongProduct).c_str());
  return 0;
}

int Verify(const std::string& dir, const char* installed_path) {
  Package package(dir);
  if (!IsPackage("verify", package, dir)) return kRefused;
  printf("package %s\n", dir.c_str());

  const int version = VerifyVersion(package, installed_path);
  if (version < 0) return kRefused;

  std::vector<std::string> unreadable, notes;
  for (const GatePart& part : kParts) {
    if (package.Has(part)) package.Inspect(part, &unreadable, &notes);
  }
  if (!AllReadable("verify", unreadable)) return kRefused;

  const bool gate_off = package.files().Exists(paths::kNoCrcMarker);
  if (gate_off) {
    printf(
        "the marker 체크하지마 is in the package: the unit skips the CRC check; the "
        "comparison below is for information only\n");
  }
  bool passes = true;
  for (const GatePart& part : kParts) {
    if (!package.Has(part)) {
      printf("%s: not needed (the package has no %s)\n", part.manifest_name, part.source_name);
      continue;
    }
    passes = VerifyPart(package, part) && passes;
  }
  for (const std::string& note : notes) printf("note: %s\n", note.c_str());

  if (gate_off) {
    printf("CRC check: off\n");
  } else if (passes) {
    printf("CRC check: passes\n");
  } else {
    printf("CRC check: fails; the unit shows \"%s\" and refuses the package\n",
           OneLine(messages::kCrcFailed).c_str());
  }
  const bool accepted = (gate_off || passes) && version != 0;
  if (!accepted) {
    printf("the unit would refuse the package\n");
  } else if (version == 2) {
    printf("the unit would take the package once its question is answered Yes\n");
  } else {
    printf("the unit would take the package\n");
  }
  return accepted ? kAccepted : kRefused;
}

int Usage(const char* problem) {
  if (problem != nullptr) fprintf(stderr, "refirm-pack: %s\n", problem);
  fputs(kUsageText, stderr);
  return kUsage;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage("no command");
  const std::string command = argv[1];
  if (command == "-h" || command == "--help") {
    fputs(kUsageText, stdout);
    return kAccepted;
  }
  if (command != "manifests" && command != "verify") {
    return Usage(("unknown command " + command).c_str());
  }
  if (argc < 3) return Usage(("no package folder for " + command).c_str());

  const char* dir_arg = nullptr;
  const char* installed = nullptr;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    if (command == "verify" && arg == "--installed") {
      if (i + 1 >= argc) return Usage("--installed needs a FILE");
      installed = argv[++i];
    } else if (arg.size() > 1 && arg[0] == '-') {
      return Usage(("unknown option " + arg).c_str());
    } else if (dir_arg == nullptr) {
      dir_arg = argv[i];
    } else {
      return Usage(("one package folder only, not also " + arg).c_str());
    }
  }
  if (dir_arg == nullptr) return Usage(("no package folder for " + command).c_str());

  const std::string dir = PackageFolder(command.c_str(), dir_arg);
  if (dir.empty()) return kRefused;
  return command == "manifests" ? Manifests(dir) : Verify(dir, installed);
}
