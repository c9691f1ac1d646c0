#include "platform/command_line.h"

#include <getopt.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace platform {
namespace {

// getopt_long's codes for the options: above every character.
constexpr int kFirstCode = 0x100;
// The same code as the short option -h, so one branch of Parse serves both.
constexpr int kHelpCode = 'h';
// Below kFirstCode, so it cannot meet the code of a registered option.
constexpr int kVersionCode = 0xFF;

constexpr size_t kHelpColumn = 24;

}  // namespace

const char* ProgramVersion() {
  return REFIRM_VERSION;
}

CommandLine::CommandLine(std::string program, std::string usage, std::string epilogue)
    : program_(std::move(program)), usage_(std::move(usage)), epilogue_(std::move(epilogue)) {}

CommandLine& CommandLine::Flag(const char* name, const char* help, bool* on) {
  // The empty value name is what marks a flag for Parse and Help; `need` stays empty because this
  // callback never refuses.
  options_.push_back({name, "", help, "", [on](const std::string&) {
                        *on = true;
                        return true;
                      }});
  return *this;
}

CommandLine& CommandLine::Value(const char* name, const char* value_name, const char* help,
                                std::string* value) {
  return Value(name, value_name, help, "a value", [value](const std::string& text) {
    *value = text;
    return true;
  });
}

CommandLine& CommandLine::Value(const char* name, const char* value_name, const char* help,
                                const char* need, std::function<bool(const std::string&)> take) {
  options_.push_back({name, value_name, help, need, std::move(take)});
  return *this;
}

CommandLine& CommandLine::Short(char letter) {
  options_.back().letter = letter;
  return *this;
}

CommandLine::Parsed CommandLine::Parse(int argc, const char* const* argv) const {
  std::vector<option> table;
  std::string letters = ":h";
  for (size_t i = 0; i < options_.size(); ++i) {
    table.push_back({options_[i].name.c_str(),
                     options_[i].value_name.empty() ? no_argument : required_argument, nullptr,
                     kFirstCode + static_cast<int>(i)});
    if (options_[i].letter != 0) {
      letters += options_[i].letter;
      if (!options_[i].value_name.empty()) letters += ':';
    }
  }
  table.push_back({"help", no_argument, nullptr, kHelpCode});
  table.push_back({"version", no_argument, nullptr, kVersionCode});
  table.push_back({nullptr, 0, nullptr, 0});

  // getopt_long reorders what it is given: it gets a copy.
  std::vector<std::string> words(argv, argv + argc);
  std::vector<char*> args;
  args.reserve(words.size() + 1);
  for (std::string& word : words) args.push_back(word.data());
  args.push_back(nullptr);

  Parsed parsed;
  const auto refuse = [&](std::string error) {
    parsed.outcome = Outcome::kUsageError;
    parsed.error = std::move(error);
    return parsed;
  };
  // A fresh scan each time (optind 0 re-initialises glibc's getopt), and no
  // message of its own: the error names the argument here.
  optind = 0;
  opterr = 0;
  bool help = false;
  bool version = false;
  for (;;) {
    int index = -1;
    const int code = getopt_long(argc, args.data(), letters.c_str(), table.data(), &index);
    if (code == -1) break;
    // The argument just read, as written (getopt_long has reordered `args`,
    // never `words`).
    const std::string given = optind - 1 < argc ? args[static_cast<size_t>(optind - 1)] : "";
    // getopt_long takes any unambiguous beginning of a name, so that an
    // option another program has (--key for --keys) would silently be read
    // as this one's: only the whole name is taken.
    if (index >= 0 && code != '?') {
      const bool separate_value =
          optarg != nullptr && optind >= 2 && optarg == args[static_cast<size_t>(optind - 1)];
      const std::string_view word = args[static_cast<size_t>(optind - (separate_value ? 2 : 1))];
      const std::string_view typed = word.substr(2, word.find('=') - 2);
      const std::string_view name = table[static_cast<size_t>(index)].name;
      if (typed != name) {
        return refuse("unknown option '--" + std::string(typed) + "' (did you mean '--" +
                      std::string(name) + "'?)");
      }
    }
    if (code == kHelpCode) {
      help = true;
    } else if (code == kVersionCode) {
      version = true;
    } else if (code == ':' && !given.starts_with("--")) {
      return refuse(std::string("option '-") + static_cast<char>(optopt) + "' needs a value");
    } else if (code == ':') {
      // Said of the option's whole name only.
      const std::string name = given.substr(0, given.find('='));
      const auto known = std::find_if(options_.begin(), options_.end(),
                                      [&](const Option& o) { return "--" + o.name == name; });
      if (known == options_.end()) return refuse("unknown option '" + given + "'");
      return refuse("option '" + name + "' needs a value");
    } else if (code == '?') {
      if (!given.starts_with("--")) {
        return refuse(std::string("unknown option '-") + static_cast<char>(optopt) + "'");
      }
      const size_t eq = given.find('=');
      if (eq != std::string::npos) {
        const std::string name = given.substr(2, eq - 2);
        const auto flag = std::find_if(options_.begin(), options_.end(), [&](const Option& o) {
          return o.value_name.empty() && o.name == name;
        });
        if (!name.empty() && (flag != options_.end() || name == "help" || name == "version")) {
          return refuse("option '--" + name + "' takes no value");
        }
      }
      return refuse("unknown option '" + given + "'");
    } else {
      const auto letter = std::find_if(options_.begin(), options_.end(),
                                       [&](const Option& o) { return o.letter == code; });
      const Option& o =
          code < kFirstCode ? *letter : options_[static_cast<size_t>(code - kFirstCode)];
      const std::string value = o.value_name.empty() ? std::string() : optarg;
      if (!o.value_name.empty() && value.empty()) {
        return refuse("option '--" + o.name + "' needs a value");
      }
      if (!o.take(value)) {
        return refuse("option '--" + o.name + "' needs " + o.need + ", not '" + value + "'");
      }
    }
  }
  if (help) {
    parsed.outcome = Outcome::kHelp;
  } else if (version) {
    parsed.outcome = Outcome::kVersion;
  }
  for (int i = optind; i < argc; ++i) parsed.operands.push_back(args[static_cast<size_t>(i)]);
  return parsed;
}

int CommandLine::Report(const Parsed& parsed) const {
  switch (parsed.outcome) {
    case Outcome::kHelp:
      fputs(Help().c_str(), stdout);
      return kExitSuccess;
    case Outcome::kVersion:
      puts(Version().c_str());
      return kExitSuccess;
    case Outcome::kUsageError:
      return UsageError(parsed.error);
    case Outcome::kRun:
      break;
  }
  return -1;
}

int CommandLine::Run(int argc, const char* const* argv, std::vector<std::string>* operands) const {
  Parsed parsed = Parse(argc, argv);
  const int status = Report(parsed);
  // With any other status *operands is left as it was.
  if (status == -1) *operands = std::move(parsed.operands);
  return status;
}

int CommandLine::UsageError(const std::string& message) const {
  fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", program_.c_str(),
          message.c_str(), program_.c_str());
  return kExitUsage;
}

std::string CommandLine::Help() const {
  std::string text = usage_ + "\nOptions:\n";
  const auto add = [&](const std::string& left, const std::string& help) {
    std::string line = "  " + left;
    line += line.size() + 2 <= kHelpColumn ? std::string(kHelpColumn - line.size(), ' ')
                                           : "\n" + std::string(kHelpColumn, ' ');
    // Further lines of the help line up under its first.
    for (const char c : help) {
      line += c;
      if (c == '\n') line += std::string(kHelpColumn, ' ');
    }
    text += line + "\n";
  };
  for (const Option& o : options_) {
    const std::string letter = o.letter != 0 ? std::string("-") + o.letter + ", " : "";
    add(letter + "--" + o.name + (o.value_name.empty() ? "" : " " + o.value_name), o.help);
  }
  add("-h, --help", "prints this help and exits");
  add("--version", "prints the program's name and version and exits");
  if (!epilogue_.empty()) text += "\n" + epilogue_;
  return text;
}

std::string CommandLine::Version() const {
  return program_ + " " + ProgramVersion();
}

}  // namespace platform
