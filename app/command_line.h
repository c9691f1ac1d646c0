#pragma once

#include <string>

// refirm [--root DIR] [--headless] [--script FILE] [--log FILE] [--screens DIR] [--debug]
//        [--exit-at-end]
struct Options {
  std::string root;  // the unit root; from REFIRM_ROOT or "/" when not given
  bool headless = false;
  std::string script;
  std::string log;
  std::string screens;
  bool debug = false;
  bool exit_at_end = false;  // exit at the reboot or the stop, with the outcome's status
  bool help = false;
};

extern const char kUsage[];

// False with a message for the user when the arguments are not usable.
// `env_root` is REFIRM_ROOT (may be null).
bool ParseCommandLine(int argc, const char* const* argv, const char* env_root, Options* options,
                      std::string* error);
