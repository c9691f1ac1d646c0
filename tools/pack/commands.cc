// refirm-pack's command line and the command it asks for, shared by the
// program and the tests that run the commands in process.

#include "tools/pack/commands.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "integrity/release_counter.h"
#include "platform/command_line.h"
#include "tools/pack/report.h"
#include "tools/pack/verify.h"

namespace pack {

namespace {

// Turns refirm-pack's arguments into a Request and runs the command named there. ReadCommandLine
// picks the command from the first argument, lets PackCommandLine register the options the table
// in PackOptions gives that command, and has the parser write their values straight into the
// Request. It then checks operands, keys and counters, and returns -1 to go on or an exit status
// to stop with. Run comes second and relies on those checks: it indexes operands and keys without
// looking at their sizes. In a Request an empty string or list means the option was not given.
constexpr char kUsageText[] =
    "usage: refirm-pack make DIR [--version-line LINE] [--release-counter N] [--key PRIVATE.pem]\n"
    "                            [--json]\n"
    "       refirm-pack show DIR [--keys FOLDER] [--capacity BYTES] [--json]\n"
    "       refirm-pack verify DIR [--installed FILE] [--key PUBLIC.pem]... [--keys FOLDER]\n"
    "                              [--floor N] [--json]\n"
    "       refirm-pack manifests DIR\n"
    "       refirm-pack sign DIR --key PRIVATE.pem [--force]\n"
    "       refirm-pack keygen PRIVATE.pem PUBLIC.pem\n"
    "       refirm-pack report LOG [--screens DIR] [-o FILE.html] [--json]\n"
    "\n"
    "DIR is the package folder, the card's SYSTEM folder (\\SD_CARD\\SYSTEM on the unit).\n"
    "\n"
    "make       makes DIR a package the unit takes: writes version_VD4.ini from LINE when\n"
    "           given (exactly its bytes: no line end is added), release_VD4.ini from N\n"
    "           when given (the release counter), writes the CRC manifests,\n"
    "           signs with PRIVATE.pem when given, then checks the result as verify does\n"
    "           (with the key's public half) and prints that report. A LINE the unit\n"
    "           could not use is refused before anything is written. Exit status 0 only\n"
    "           when the unit would take the package.\n"
    "show       says what DIR holds: the version fields by name, each image with its size,\n"
    "           CRC-32 and SHA-256, the applications (files, bytes, the TRIP firmware),\n"
    "           the release counter,\n"
    "           every marker and what the unit does with it, the signature (checked\n"
    "           against the *.pem of --keys FOLDER when given) and, with --capacity, whether\n"
    "           the applications fit an application volume of BYTES bytes.\n"
    "verify     checks DIR as the unit would: the package's version manifest, and every\n"
    "           CRC manifest against the files, naming each difference. With\n"
    "           --installed FILE (the unit's installed version_VD4.ini) it also takes the\n"
    "           unit's version decision; a FILE that does not exist stands for a unit\n"
    "           without an installed manifest. With --key PUBLIC.pem (repeatable) or\n"
    "           --keys FOLDER (the unit's \\Windows\\PackageKeys: every *.pem in it), it\n"
    "           also checks the signature as a unit trusting those keys does, naming every\n"
    "           missing, extra or changed file and a bad or unknown signature; without\n"
    "           them it says whether the package is signed, unchecked. It reports the\n"
    "           release counter; with --floor N it says whether a unit with keys whose\n"
    "           floor is N would take the package (units without keys ignore both). It\n"
    "           ends with a count\n"
    "           of each kind of difference (the signature's problems too), the unit's\n"
    "           verdict and, when the unit would refuse, what to do next.\n"
    "manifests  writes crcNOR.ini, crcOS.ini and crcApp.ini into DIR byte for byte as\n"
    "           the unit makes them, each only when DIR holds its part (Ostrane_Boot.bin,\n"
    "           nk.bin, the App folder), and says what it wrote. Nothing else is changed.\n"
    "sign       writes manifest.sha256 into DIR, the SHA-256 of every plain file below DIR\n"
    "           as sha256sum writes it, and manifest.sha256.sig, its Ed25519 signature by\n"
    "           the private key PRIVATE.pem. Run it after manifests: a file changed later\n"
    "           breaks the signature check. It refuses a package whose CRC manifests are\n"
    "           missing, unreadable or out of date (the unit would refuse it), naming\n"
    "           each, unless --force.\n"
    "keygen     writes a new Ed25519 key pair: PRIVATE.pem (keep it off the cards) and\n"
    "           PUBLIC.pem (for the units' \\Windows\\PackageKeys). Neither may exist.\n"
    "report     makes one page of a run log LOG (refirm's --log, or a log the unit kept):\n"
    "           the outcome, a timeline of the run, its decisions and, with --screens DIR\n"
    "           (refirm's --screens), each picture beside its moment. The page needs no\n"
    "           network and no script. It goes to FILE.html, or standard output. Exit\n"
    "           status 1 when the log is cut, damaged or of another schema: the page\n"
    "           says so and shows what could be read.\n"
    "\n"
    "With --json, make, show, verify and report write their report as one JSON document on\n"
    "standard output instead. Options are given by their whole names. A --keys FOLDER\n"
    "that is not a folder, a --key file that cannot be read, and an N that is not a\n"
    "whole number from 0 to 4294967295 in decimal digits (no sign, no leading zero)\n"
    "are usage errors.\n";

// Goes with kUsageText into the command line of every command, and into the one used before a
// command is known.
constexpr char kExitText[] =
    "Exit status of make and verify: 0 when the unit would take the package, also when it\n"
    "would first ask whether to install the same or an older version; 1 when it would\n"
    "refuse it (a CRC manifest that does not match, an unusable version manifest, another\n"
    "product, a signature check that fails, a release counter below --floor) or could not\n"
    "install it (two listed names\n"
    "the unit's code page cannot tell apart). Every command: 1 for a folder that is not a\n"
    "package or a file that cannot be read or written, 2 for a usage error.\n";

// The options: each is one line here, naming the commands that take it.
struct PackOption {
  // Need not be unique in the table: "key" stands there twice, and the two entries are told apart
  // by their commands.
  const char* name;
  const char* value_name;     // null for a flag
  std::string_view commands;  // those that take it, separated by blanks
  const char* help;
  // A flag, a value that may be given once, or a value that may be repeated.
  std::variant<bool*, std::string*, std::vector<std::string>*> target;
  // Read only for a value that may be given once; on a flag or a repeated value it would have no
  // effect.
  char letter = 0;  // a one-letter name too, or none
};

// The targets point into *r, so *r must stay in place for as long as a command line built from
// this table is parsing. Two entries may share a name only if no command is in both: make and sign
// see the private --key, verify the public one, and all of them fill r->keys.
std::vector<PackOption> PackOptions(Request* r) {
  // clang-format off
  return {
      {"version-line", "LINE", "make", "the package's version_VD4.ini, e.g. VD4|2.0|b1|o1|a1|X|RA2T10|150", &r->version_line},
      {"installed", "FILE", "verify", "the unit's installed version_VD4.ini", &r->installed},
      {"key", "PRIVATE.pem", "make sign", "the private key to sign with", &r->keys},
      {"key", "PUBLIC.pem", "verify", "a public key to trust (repeatable)", &r->keys},
      {"keys", "FOLDER", "verify show", "the unit's trusted keys: each *.pem in it", &r->key_folder},
      {"capacity", "BYTES", "show", "the application volume's size in bytes", &r->capacity},
      {"release-counter", "N", "make", "the package's release counter, 0 to 4294967295", &r->release_counter},
      {"floor", "N", "verify", "the floor of a unit with keys: would it take the package", &r->floor},
      {"json", nullptr, "make show verify report", "the report as one JSON document", &r->json},
      {"force", nullptr, "sign", "sign even CRC manifests the unit would refuse", &r->force},
      {"screens", "DIR", "report", "the run's pictures (refirm --screens DIR)", &r->screens},
      {"output", "FILE", "report", "where the page goes (default: standard output)", &r->output, 'o'},
  };
  // clang-format on
}

// ReadCommandLine accepts just these names. Run has a branch for each but verify, which is what
// remains at its end, so a name added here without a branch there would run as verify.
constexpr std::string_view kCommands[] = {"make", "show",   "verify", "manifests",
                                          "sign", "keygen", "report"};

// `words` with a blank on each side, so that a whole word can be found in it.
std::string Blanked(std::string_view words) {
  std::string out = " ";
  out.append(words).append(" ");
  return out;
}

// The command line of `command` (empty: before the command), reading into *r.
platform::CommandLine PackCommandLine(std::string_view command, Request* r) {
  // Options are added in the table's order, and one that belongs to another command is left out
  // altogether, so the parser does not know it: sign gets --key and --force, but no --floor.
  platform::CommandLine line("refirm-pack", kUsageText, kExitText);
  for (PackOption& option : PackOptions(r)) {
    // Both sides are blanked so that only whole words match: " verify " is found in " verify show
    // ", while a command whose name is merely part of another's would not be. With no command
    // every option is kept, for the general help.
    if (!command.empty() && Blanked(option.commands).find(Blanked(command)) == std::string::npos) {
      continue;
    }
    std::string help = option.help;
    // The general help lists all options together, so each says where it applies, as in "the
    // private key to sign with (make sign)".
    if (command.empty()) help.append(" (").append(option.commands).append(")");
    if (bool** flag = std::get_if<bool*>(&option.target)) {
      line.Flag(option.name, help.c_str(), *flag);
    } else if (std::string** once = std::get_if<std::string*>(&option.target)) {
      // The lambda copies the string pointer out of the variant. The table is gone once the loop
      // ends, while the returned command line still calls the lambda; the Request it points to is
      // still there.
      line.Value(option.name, option.value_name, help.c_str(), "to be given once",
                 [out = *once](const std::string& text) {
                   // A string already filled means the option came before, and the second one is
                   // refused instead of replacing the first.
                   if (!out->empty()) return false;
                   *out = text;
                   return true;
                 });
      // Short is not told which option it means, so it has to follow directly on the Value call it
      // belongs to.
      if (option.letter != 0) line.Short(option.letter);
    } else {
      // Takes any number of values in the order given. How many a command may have is checked in
      // ReadCommandLine, since --key is limited to one for make and sign but not for verify.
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

// Why `path` cannot be the keys folder; empty when it can.
std::string KeyFolderProblem(const std::string& path) {
  struct stat st;
  // stat follows symbolic links, so a link to a folder passes as a folder.
  if (stat(path.c_str(), &st) != 0) return strerror(errno);
  return S_ISDIR(st.st_mode) ? "" : "not a folder";
}

// Why the key file `path` cannot be read; empty when it can.
std::string KeyFileProblem(const std::string& path) {
  // Opening the file, rather than looking at its mode, tests whether this process may read it.
  // O_NONBLOCK matters for a named pipe: without it the open would wait until somebody opens the
  // pipe for writing.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return strerror(errno);
  struct stat st;
  // A folder can be opened read-only too, so the kind is checked as well, on the open descriptor
  // so that it is the same file. The key's contents are not looked at here.
  const bool plain = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  close(fd);
  return plain ? "" : "not a plain file";
}

// A counter or floor that ReadCommandLine has checked.
uint32_t CounterOption(const std::string& text) {
  uint32_t value = 0;
  // The result can be dropped because ReadCommandLine has put the same text through the same
  // parser and refused it on failure. Call this only for a text that is not empty.
  static_cast<void>(integrity::ParseCounterDigits(text, &value));
  return value;
}

}  // namespace

// Returns -1 when *r is ready for Run, else the exit status to end with. An empty first argument
// is not taken for an option: it goes on as a command name and is refused as unknown.
int ReadCommandLine(int argc, char** argv, Request* r) {
  // The command comes first; before it, only --help and --version.
  if (argc < 2 || argv[1][0] == '-') {
    // Options read before a command go into a throwaway Request, so the caller's *r stays
    // untouched on this path.
    Request none;
    const platform::CommandLine line = PackCommandLine("", &none);
    platform::CommandLine::Parsed parsed = line.Parse(argc, argv);
    // Parsing that ends with kRun met nothing to answer by itself, but there is no command to run,
    // so it is turned into a usage error before Report.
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
  // Moving on by one puts the command's name where the parser expects the program's, so for
  // "refirm-pack show DIR" only DIR is left as an operand.
  if (const int status = line.Run(argc - 1, argv + 1, &r->operands); status != -1) return status;
  // keygen and report leave early because their operands are not package folders. The table gives
  // them no keys, counter or floor either, so the checks further down have nothing to look at for
  // them.
  if (r->command == "keygen") {
    if (r->operands.size() != 2) return line.UsageError("keygen needs PRIVATE.pem and PUBLIC.pem");
    return -1;
  }
  if (r->command == "report") {
    if (r->operands.size() != 1) return line.UsageError("report needs one LOG");
    return -1;
  }
  if (r->operands.empty()) return line.UsageError("no package folder for " + r->command);
  if (r->operands.size() > 1) {
    return line.UsageError("one package folder only, not also " + r->operands[1]);
  }
  // Exactly one, as Run passes keys[0] to Sign without a test.
  if (r->command == "sign" && r->keys.size() != 1) {
    return line.UsageError("sign needs one --key PRIVATE.pem");
  }
  // None is fine here: make then leaves the package unsigned.
  if (r->command == "make" && r->keys.size() > 1) {
    return line.UsageError("make signs with one --key PRIVATE.pem");
  }
  // A key the command cannot use would leave the signature unchecked (or
  // unsigned) with only a note in passing: the command line is refused.
  if (!r->key_folder.empty()) {
    if (const std::string why = KeyFolderProblem(r->key_folder); !why.empty()) {
      return line.UsageError(std::string("cannot use the keys folder '")
                                 .append(r->key_folder)
                                 .append("' (--keys): ")
                                 .append(why));
    }
  }
  // Covers private and public keys alike, since both kinds of --key land in this list.
  for (const std::string& key : r->keys) {
    if (const std::string why = KeyFileProblem(key); !why.empty()) {
      return line.UsageError(
          std::string("cannot read the key '").append(key).append("' (--key): ").append(why));
    }
  }
  // A counter or floor the unit could not compare is refused, not read as
  // some other number.
  for (const std::string* text : {&r->release_counter, &r->floor}) {
    uint32_t value = 0;
    // An empty text is an option that was not given and passes. "0" is a number like others, while
    // "007" and "4294967296" are refused.
    if (!text->empty() && !integrity::ParseCounterDigits(*text, &value)) {
      // Comparing the addresses, not the texts, tells which of the two options is at fault.
      return line.UsageError(
          std::string(text == &r->floor ? "--floor" : "--release-counter")
              .append(
                  " needs a whole number from 0 to 4294967295 in decimal digits, without a sign "
                  "or a leading zero, not '")
              .append(*text)
              .append("'"));
    }
  }
  return -1;
}

// Expects a Request that ReadCommandLine has answered with -1.
int Run(const Request& r, FILE* out, FILE* err) {
  const Output io{r.command.c_str(), out, err};
  // These two come before PackageFolder, which would take their key file or log for a package
  // folder.
  if (r.command == "keygen") return Keygen(r.operands[0], r.operands[1], io);
  if (r.command == "report") return Report({r.operands[0], r.screens, r.output, r.json}, io);

  const std::string dir = PackageFolder(io, r.operands[0].c_str());
  if (dir.empty()) return kRefused;
  if (r.command == "manifests") return Manifests(dir, io);
  if (r.command == "sign") return Sign(dir, r.keys[0], r.force, io);
  if (r.command == "make") {
    // No key is handed on as an empty string. The counter is optional instead, because 0 is a
    // valid one: --release-counter 0 sets it, and leaving the option out keeps nullopt.
    MakeRequest make{dir, r.version_line, r.keys.empty() ? "" : r.keys[0], std::nullopt, r.json};
    if (!r.release_counter.empty()) make.release_counter = CounterOption(r.release_counter);
    return Make(make, io);
  }
  if (r.command == "show") return Show({dir, r.key_folder, r.capacity, r.json}, io);
  VerifyRequest request;
  request.dir = dir;
  request.installed = r.installed;
  request.key_files = r.keys;
  request.key_folder = r.key_folder;
  // Set only when given, so that a floor of 0 differs from no floor.
  if (!r.floor.empty()) request.floor = CounterOption(r.floor);
  request.json = r.json;
  std::string document;
  const int status = Verify(request, io, &document);
  // Verify hands its JSON document back instead of printing it, so it is printed here, with a line
  // end. The exit status is the same whether or not there is a document.
  if (r.json && !document.empty()) fprintf(out, "%s\n", document.c_str());
  return status;
}

}  // namespace pack
