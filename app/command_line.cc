#include "app/command_line.h"

#include <string_view>

const char kUsage[] =
    "usage: refirm [--root DIR] [--headless] [--script FILE] [--log FILE] [--screens DIR] "
    "[--debug] [--exit-at-end]\n";

bool ParseCommandLine(int argc, const char* const* argv, const char* env_root, Options* options,
                      std::string* error) {
  *options = Options();
  bool root_given = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    std::string_view value;
    bool has_value = false;
    if (const size_t eq = arg.find('='); arg.starts_with("--") && eq != std::string_view::npos) {
      value = arg.substr(eq + 1);
      arg = arg.substr(0, eq);
      has_value = true;
    }
    const auto take = [&](std::string* out) {
      if (!has_value) {
        if (i + 1 >= argc) {
          *error = std::string(arg) + " needs a value";
          return false;
        }
        value = argv[++i];
      }
      if (value.empty()) {
        *error = std::string(arg) + " needs a value";
        return false;
      }
      *out = value;
      return true;
    };
    const auto flag = [&](bool* out) {
      if (has_value) {
        *error = std::string(arg) + " takes no value";
        return false;
      }
      *out = true;
      return true;
    };
    bool ok;
    if (arg == "--root") {
      ok = take(&options->root);
      root_given = true;
    } else if (arg == "--headless") {
      ok = flag(&options->headless);
    } else if (arg == "--script") {
      ok = take(&options->script);
    } else if (arg == "--log") {
      ok = take(&options->log);
    } else if (arg == "--screens") {
      ok = take(&options->screens);
    } else if (arg == "--debug") {
      ok = flag(&options->debug);
    } else if (arg == "--exit-at-end") {
      ok = flag(&options->exit_at_end);
    } else if (arg == "--help" || arg == "-h") {
      ok = flag(&options->help);
    } else {
      *error = "unknown argument '" + std::string(argv[i]) + "'";
      ok = false;
    }
    if (!ok) return false;
  }
  if (!root_given) options->root = (env_root != nullptr && *env_root != '\0') ? env_root : "/";
  return true;
}
