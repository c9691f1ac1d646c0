// The tool's command line, as any arguments may come: the input holds them
// separated by zero bytes.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/command_line.h"
#include "fuzz/oracle.h"

namespace {

constexpr char kEnvironmentRoot[] = "/unit";

using Outcome = platform::CommandLine::Outcome;

platform::CommandLine::Parsed Parse(const std::vector<std::string>& words, Options* options) {
  std::vector<const char*> argv{"refirm"};
  for (const std::string& word : words) argv.push_back(word.c_str());
  return ParseCommandLine(static_cast<int>(argv.size()), argv.data(), kEnvironmentRoot, options);
}

// The arguments that give these options, each as --name=VALUE.
std::vector<std::string> Arguments(const Options& options) {
  std::vector<std::string> words{"--root=" + options.root};
  if (options.headless) words.push_back("--headless");
  if (!options.script.empty()) words.push_back("--script=" + options.script);
  if (!options.log.empty()) words.push_back("--log=" + options.log);
  if (!options.screens.empty()) words.push_back("--screens=" + options.screens);
  if (options.debug) words.push_back("--debug");
  if (options.exit_at_end) words.push_back("--exit-at-end");
  return words;
}

// Whether `value` came from the command line: an argument of its own, or
// the part after '=' of an option.
bool Given(const std::vector<std::string>& words, const std::string& value) {
  for (const std::string& word : words) {
    const size_t equals = word.find('=');
    if (word == value || (word.starts_with("--") && equals != std::string::npos &&
                          word.compare(equals + 1, std::string::npos, value) == 0)) {
      return true;
    }
  }
  return false;
}

bool Same(const Options& a, const Options& b) {
  return a.root == b.root && a.headless == b.headless && a.script == b.script && a.log == b.log &&
         a.screens == b.screens && a.debug == b.debug && a.exit_at_end == b.exit_at_end;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> words;
  for (size_t start = 0; start < input.size();) {
    size_t end = input.find('\0', start);
    if (end == std::string_view::npos) end = input.size();
    words.emplace_back(input.substr(start, end - start));
    start = end + 1;
  }

  Options options;
  const platform::CommandLine::Parsed parsed = Parse(words, &options);
  if (parsed.outcome == Outcome::kUsageError) {
    Require(!parsed.error.empty(), "a usage error names the argument");
    return 0;
  }
  if (parsed.outcome != Outcome::kRun) return 0;
  Require(parsed.operands.empty(), "a run has no operand");
  Require(!options.root.empty(), "a run has a unit root");
  Require(options.root == kEnvironmentRoot || Given(words, options.root),
          "the unit root is the one given, else the environment's");
  for (const std::string* value : {&options.script, &options.log, &options.screens}) {
    Require(value->empty() || Given(words, *value), "each value read is one given");
  }

  // The options written out in full are read back the same; a second parse
  // also shows that the parser starts afresh each time.
  Options again;
  const platform::CommandLine::Parsed reparsed = Parse(Arguments(options), &again);
  Require(reparsed.outcome == Outcome::kRun && Same(again, options),
          "the options written out are read back the same");
  return 0;
}
