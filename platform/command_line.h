#pragma once

#include <functional>
#include <string>
#include <vector>

namespace platform {

// The exit statuses every program of the tree shares.
inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1;  // the run could not be done
inline constexpr int kExitUsage = 2;    // the command line is not usable

// The version of the programs, one for the whole tree.
const char* ProgramVersion();

// One program's command line over getopt_long: long options as `--name
// VALUE` or `--name=VALUE` (the whole name: a beginning of it is an unknown
// option), operands before, between and after them, `--` ending the
// options.
// An option may also have a one-letter name (`-o VALUE`, `-oVALUE`).
// `--help` (also `-h`) and `--version` are always there. Each option is one
// call naming it, its value and its help line; the help text lists them in
// that order.
class CommandLine {
 public:
  // `program` names the program in every message; `usage` is the help
  // text's beginning (synopsis and description, each line ending in '\n');
  // `epilogue`, printed after the options, may be empty.
  CommandLine(std::string program, std::string usage, std::string epilogue = {});

  // --NAME sets *on.
  CommandLine& Flag(const char* name, const char* help, bool* on);
  // --NAME VALUE stores VALUE (never empty) in *value; a repeated option
  // keeps the last.
  CommandLine& Value(const char* name, const char* value_name, const char* help,
                     std::string* value);
  // --NAME VALUE hands VALUE to `take`; when it returns false the command
  // line is refused with "--NAME needs `need`". Repeated, `take` sees each.
  CommandLine& Value(const char* name, const char* value_name, const char* help, const char* need,
                     std::function<bool(const std::string&)> take);

  // Gives the option added last the one-letter name -`letter` too (not
  // 'h', and each letter once).
  CommandLine& Short(char letter);

  enum class Outcome { kRun, kHelp, kVersion, kUsageError };
  struct Parsed {
    Outcome outcome = Outcome::kRun;
    std::vector<std::string> operands;  // in their order
    std::string error;                  // for kUsageError: names the argument
  };
  // Reads argv[1..argc-1], printing nothing; the options' targets are set
  // as they come, up to an error.
  Parsed Parse(int argc, const char* const* argv) const;

  // For --help or --version prints it on standard output and gives
  // kExitSuccess; for a usage error gives UsageError's status; -1 when the
  // program is to run.
  int Report(const Parsed& parsed) const;
  // Parse and Report; on -1 the operands are in *operands.
  int Run(int argc, const char* const* argv, std::vector<std::string>* operands) const;

  // Prints "PROGRAM: MESSAGE" and the hint to try --help on standard error;
  // returns kExitUsage.
  int UsageError(const std::string& message) const;

  // The whole --help text; "PROGRAM VERSION" for --version.
  std::string Help() const;
  std::string Version() const;

 private:
  struct Option {
    std::string name;
    std::string value_name;  // empty for a flag
    std::string help;
    std::string need;
    std::function<bool(const std::string&)> take;
    char letter = 0;  // its one-letter name, or none
  };

  std::string program_;
  std::string usage_;
  std::string epilogue_;
  std::vector<Option> options_;
};

}  // namespace platform
