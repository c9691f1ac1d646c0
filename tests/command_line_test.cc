// The command lines: the shared reader over getopt_long, the tool's options,
// and every built program's --help, --version and usage errors.

#include "app/command_line.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/command_line.h"
#include "tests/support/pack_run.h"
#include "tests/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using Outcome = platform::CommandLine::Outcome;
using testing_support::ReadHostFile;

// Checks command-line handling at three levels: the tool's own options parsed in-process through
// ParseRefirm, the generic platform::CommandLine with a small option set made for the test, and
// the built binaries started as child processes by RunIn. The in-process tests look at the Parsed
// result (outcome, error, operands) and at the variables the options write to. The process tests
// can see only the exit code, the two captured output streams and what is left in the working
// folder. Expected texts are mostly matched by part, so wording around them may change.
bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Takes `args` by value so that the program name can be put in front, as a real argv has it. The
// pointers are collected only after that insert, which may move the strings, and they stay valid
// until the function returns.
platform::CommandLine::Parsed ParseRefirm(std::vector<std::string> args, const char* env_root,
                                          Options* options) {
  args.insert(args.begin(), "refirm");
  std::vector<const char*> argv;
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  return ParseCommandLine(static_cast<int>(argv.size()), argv.data(), env_root, options);
}

TEST(RefirmCommandLine, ReadsEveryOptionInEachForm) {
  struct Case {
    std::vector<std::string> args;
    const char* env_root;
    Outcome outcome;
    std::string error_words;  // for a usage error
    std::function<bool(const Options&)> holds;
  };
  const auto defaults = [](const Options& o) {
    return !o.headless && o.script.empty() && o.log.empty() && o.screens.empty() && !o.debug &&
           !o.exit_at_end;
  };
  const std::vector<Case> cases = {
      {{},
       nullptr,
       Outcome::kRun,
       "",
       [&](const Options& o) { return o.root == "/" && defaults(o); }},
      {{}, "", Outcome::kRun, "", [](const Options& o) { return o.root == "/"; }},
      {{}, "/env-unit", Outcome::kRun, "", [](const Options& o) { return o.root == "/env-unit"; }},
      {{"--root", "/unit"},
       "/env-unit",
       Outcome::kRun,
       "",
       [](const Options& o) { return o.root == "/unit"; }},
      {{"--root=/unit", "--headless", "--script", "answers", "--log=run.log", "--screens", "pics",
        "--debug", "--exit-at-end"},
       nullptr,
       Outcome::kRun,
       "",
       [](const Options& o) {
         return o.root == "/unit" && o.headless && o.script == "answers" && o.log == "run.log" &&
                o.screens == "pics" && o.debug && o.exit_at_end;
       }},
      {{"--exit-at-end"},
       nullptr,
       Outcome::kRun,
       "",
       [](const Options& o) { return o.exit_at_end && !o.headless; }},
      // A repeated value keeps the last.
      {{"--log", "a", "--log", "b", "--headless"},
       nullptr,
       Outcome::kRun,
       "",
       [](const Options& o) { return o.log == "b" && o.headless; }},
      // A beginning of a name is no name, however it is given.
      {{"--head"},
       nullptr,
       Outcome::kUsageError,
       "unknown option '--head' (did you mean '--headless'?)",
       nullptr},
      {{"--log", "a", "--scri", "b"},
       nullptr,
       Outcome::kUsageError,
       "unknown option '--scri' (did you mean '--script'?)",
       nullptr},
      {{"--lo=a"}, nullptr, Outcome::kUsageError, "unknown option '--lo'", nullptr},
      {{"--ro"}, nullptr, Outcome::kUsageError, "unknown option '--ro'", nullptr},
      {{"--hel"}, nullptr, Outcome::kUsageError, "did you mean '--help'?", nullptr},
      {{"--headl=yes"}, nullptr, Outcome::kUsageError, "unknown option '--headl=yes'", nullptr},
      {{"--help"}, nullptr, Outcome::kHelp, "", nullptr},
      {{"-h"}, nullptr, Outcome::kHelp, "", nullptr},
      {{"--headless", "--version"}, nullptr, Outcome::kVersion, "", nullptr},
      {{"--frobnicate"}, nullptr, Outcome::kUsageError, "unknown option '--frobnicate'", nullptr},
      {{"--frobnicate=1"},
       nullptr,
       Outcome::kUsageError,
       "unknown option '--frobnicate=1'",
       nullptr},
      {{"-x"}, nullptr, Outcome::kUsageError, "unknown option '-x'", nullptr},
      {{"--root"}, nullptr, Outcome::kUsageError, "option '--root' needs a value", nullptr},
      {{"--root="}, nullptr, Outcome::kUsageError, "option '--root' needs a value", nullptr},
      {{"--root", ""}, nullptr, Outcome::kUsageError, "option '--root' needs a value", nullptr},
      {{"--headless=yes"},
       nullptr,
       Outcome::kUsageError,
       "option '--headless' takes no value",
       nullptr},
      {{"--help=me"}, nullptr, Outcome::kUsageError, "option '--help' takes no value", nullptr},
      {{"unit"}, nullptr, Outcome::kUsageError, "unexpected argument 'unit'", nullptr},
      {{"--", "--headless"},
       nullptr,
       Outcome::kUsageError,
       "unexpected argument '--headless'",
       nullptr},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const std::string& arg : c.args) line += " " + arg;
    SCOPED_TRACE("refirm" + line);
    Options options;
    const platform::CommandLine::Parsed parsed = ParseRefirm(c.args, c.env_root, &options);
    EXPECT_EQ(parsed.outcome, c.outcome) << parsed.error;
    if (c.outcome == Outcome::kUsageError) {
      EXPECT_TRUE(Contains(parsed.error, c.error_words)) << parsed.error;
    } else {
      EXPECT_EQ(parsed.error, "");
    }
    if (c.holds) {
      EXPECT_TRUE(c.holds(options));
    }
  }
}

TEST(RefirmCommandLine, HelpDescribesEveryOption) {
  Options options;
  const std::string help = MakeCommandLine(&options).Help();
  // The last entry spans a wrapped description, so the line break and the indent of the
  // continuation line are checked as well.
  for (const char* words :
       {"usage: refirm ", "--root DIR", "--headless", "--script FILE", "--log FILE",
        "--screens DIR", "--debug", "--exit-at-end", "-h, --help", "--version",
        // One text, wrapped as the help text wraps it.
        // NOLINTNEXTLINE(bugprone-suspicious-missing-comma)
        "instead of\n                        waiting forever as on the unit; for tests and "
        "pipelines"}) {
    EXPECT_TRUE(Contains(help, words)) << words << "\n" << help;
  }
}

TEST(SharedCommandLine, ValuesPassTheirOwnCheck) {
  std::vector<int> numbers;
  bool flag = false;
  platform::CommandLine line("prog", "usage: prog [--n N] [--flag] FILE...\n");
  // The callback both checks and stores: returning false refuses the value, and the phrase before
  // it ("a number from 1 to 9") then completes the error message.
  line.Value("n", "N", "a number", "a number from 1 to 9",
             [&](const std::string& text) {
               // The length is tested first, so an empty text never reaches `text[0]` and "12" is
               // refused instead of being read as 1.
               if (text.size() != 1 || text[0] < '1' || text[0] > '9') return false;
               numbers.push_back(text[0] - '0');
               return true;
             })
      .Flag("flag", "a flag", &flag);
  // The same `line` is parsed several times, and its callback and flag write to these outer
  // variables. They are cleared here so that each check sees one parse's effect.
  const auto parse = [&](std::vector<const char*> argv) {
    argv.insert(argv.begin(), "prog");
    numbers.clear();
    flag = false;
    return line.Parse(static_cast<int>(argv.size()), argv.data());
  };

  // Operands before, between and after the options, in their order.
  platform::CommandLine::Parsed parsed = parse({"a", "--n", "3", "b", "--n=7", "--flag", "c"});
  EXPECT_EQ(parsed.outcome, Outcome::kRun);
  EXPECT_EQ(parsed.operands, (std::vector<std::string>{"a", "b", "c"}));
  // The separate and the `=` form both reach the callback, in command-line order.
  EXPECT_EQ(numbers, (std::vector<int>{3, 7}));
  EXPECT_TRUE(flag);

  // '0' lies just below the accepted range; the message quotes both the expected kind and the
  // refused text.
  parsed = parse({"--n", "0", "a"});
  EXPECT_EQ(parsed.outcome, Outcome::kUsageError);
  EXPECT_EQ(parsed.error, "option '--n' needs a number from 1 to 9, not '0'");

  // A fresh scan each time: an earlier parse leaves nothing behind.
  parsed = parse({"x"});
  EXPECT_EQ(parsed.outcome, Outcome::kRun);
  EXPECT_EQ(parsed.operands, std::vector<std::string>{"x"});
  EXPECT_FALSE(flag);

  EXPECT_EQ(line.Version(), std::string("prog ") + platform::ProgramVersion());
  const std::string help = line.Help();
  EXPECT_TRUE(help.starts_with("usage: prog [--n N]")) << help;
  EXPECT_TRUE(Contains(help, "  --n N                 a number\n")) << help;
}

// ---- The built programs ----

struct Ran {
  // Stays -1 when the program could not be started or was ended by a signal; a normal exit gives 0
  // to 255.
  int exit_code = -1;
  std::string out;
  std::string err;
};

// Runs `binary` with `args` in the folder `cwd`; its output goes to files
// in `scratch`.
Ran RunIn(const std::string& binary, const std::vector<std::string>& args, const std::string& cwd,
          const std::string& scratch) {
  // Files need no reader while the child runs, whereas a full pipe could block it.
  const std::string out_path = scratch + "/out", err_path = scratch + "/err";
  const pid_t pid = fork();
  if (pid == 0) {
    // Both redirections come before chdir, so a relative scratch path would still be resolved from
    // the parent's folder.
    if (freopen(out_path.c_str(), "w", stdout) == nullptr ||
        freopen(err_path.c_str(), "w", stderr) == nullptr || chdir(cwd.c_str()) != 0) {
      // _exit skips the exit handlers and the flushing of stdio buffers that the child inherited
      // from the test process. 127 differs from the codes 0 and 2 that the tests expect.
      _exit(127);
    }
    std::vector<char*> argv{const_cast<char*>(binary.c_str())};
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    // execv finds the end of the arguments by this null pointer.
    argv.push_back(nullptr);
    execv(binary.c_str(), argv.data());
    // Reached only when execv fails, as it does not return on success.
    _exit(127);
  }
  Ran ran;
  int status = 0;
  // The fork failure is tested first because waitpid with -1 would wait for any child. Waiting
  // must also precede reading the files, or the output could be incomplete.
  if (pid < 0 || waitpid(pid, &status, 0) != pid) {
    ADD_FAILURE() << "could not run " << binary;
    return ran;
  }
  if (WIFEXITED(status)) ran.exit_code = WEXITSTATUS(status);
  ran.out = ReadHostFile(out_path);
  ran.err = ReadHostFile(err_path);
  return ran;
}

TEST(SharedCommandLine, OneLetterNamesTakeTheirValueAsTheLongNameDoes) {
  std::string output;
  bool json = false;
  platform::CommandLine line("prog", "usage: prog [-o FILE] [--json] LOG\n");
  line.Value("output", "FILE", "where it goes", &output).Short('o').Flag("json", "JSON", &json);
  struct Case {
    std::vector<const char*> args;
    Outcome outcome;
    std::string output_or_error;
    std::vector<std::string> operands;
  };
  const std::vector<Case> cases = {
      {{"-o", "a.html", "log"}, Outcome::kRun, "a.html", {"log"}},
      {{"log", "-ob.html"}, Outcome::kRun, "b.html", {"log"}},
      {{"--output=c.html", "log"}, Outcome::kRun, "c.html", {"log"}},
      {{"log", "-o"}, Outcome::kUsageError, "option '-o' needs a value", {}},
      {{"-j", "log"}, Outcome::kUsageError, "unknown option '-j'", {}},
      {{"-h"}, Outcome::kHelp, "", {}},
  };
  for (const Case& c : cases) {
    std::vector<const char*> argv = c.args;
    argv.insert(argv.begin(), "prog");
    output.clear();
    const platform::CommandLine::Parsed parsed =
        line.Parse(static_cast<int>(argv.size()), argv.data());
    SCOPED_TRACE(c.args.front());
    EXPECT_EQ(parsed.outcome, c.outcome);
    if (c.outcome == Outcome::kUsageError) {
      EXPECT_EQ(parsed.error, c.output_or_error);
    } else {
      EXPECT_EQ(output, c.output_or_error);
      EXPECT_EQ(parsed.operands, c.operands);
    }
  }
  EXPECT_TRUE(Contains(line.Help(), "  -o, --output FILE     where it goes\n")) << line.Help();
}

TEST(ProgramCommandLines, HelpVersionAndUnknownOptionsAlike) {
  const std::vector<std::string> programs = {REFIRM_BINARY,         REFIRM_PACK_BINARY,
                                             TRIPSIM_BINARY,        LINESIM_BINARY,
                                             REFIRM_SCREENS_BINARY, REFIRM_ART_BINARY};
  for (const std::string& binary : programs) {
    // Each program must call itself by its file name in the usage line, the version and the hint.
    const std::string name = fs::path(binary).filename();
    // Two folders, because the captured output in `scratch` would otherwise make the working
    // folder non-empty and fail the last check.
    const testing_support::TempFolder cwd("command-line"), scratch("command-line");
    struct Case {
      std::vector<std::string> args;
      int exit_code;
      std::vector<std::string> out_words;
      std::vector<std::string> err_words;
    };
    // Usage errors exit with 2 and point to `--help`. An unknown option is reported even when an
    // operand follows it.
    const std::vector<Case> cases = {
        {{"--help"}, 0, {"usage: " + name + " ", "\n  -h, --help ", "\n  --version "}, {}},
        {{"-h"}, 0, {"usage: " + name + " "}, {}},
        {{"--version"}, 0, {name + " " + platform::ProgramVersion() + "\n"}, {}},
        {{"--frobnicate"}, 2, {}, {"'--frobnicate'", "Try '" + name + " --help'"}},
        {{"--frobnicate=x", "somewhere"}, 2, {}, {"'--frobnicate=x'", "Try '" + name + " --help'"}},
        {{"--help=x"}, 2, {}, {"'--help' takes no value", "Try '" + name + " --help'"}},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(name + " " + c.args[0]);
      const Ran ran = RunIn(binary, c.args, cwd.path(), scratch.path());
      EXPECT_EQ(ran.exit_code, c.exit_code) << ran.out << ran.err;
      for (const std::string& words : c.out_words) {
        EXPECT_TRUE(Contains(ran.out, words)) << words << "\n" << ran.out;
      }
      for (const std::string& words : c.err_words) {
        EXPECT_TRUE(Contains(ran.err, words)) << words << "\n" << ran.err;
      }
      // Help and version on standard output alone, an error on standard error alone.
      EXPECT_EQ(c.exit_code == 0 ? ran.err : ran.out, "");
      EXPECT_TRUE(fs::is_empty(cwd.path())) << "a file or folder was made in the working folder";
    }
  }
}

}  // namespace
