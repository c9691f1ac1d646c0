#pragma once

#include <string>

#include "platform/command_line.h"

// refirm [--root DIR] [--headless] [--script FILE] [--log FILE] [--screens DIR] [--debug]
//        [--exit-at-end]
struct Options {
  std::string root;  // the unit root; from REFIRM_ROOT or "/" when not given
  bool headless = false;
  std::string script;
  std::string log;
  std::string screens;
  bool debug = false;
  bool exit_at_end = false;
};

// The tool's command line; each option read lands in *options.
platform::CommandLine MakeCommandLine(Options* options);

// Reads argv into *options, reset first. For a run the unit root defaults to
// `env_root` (REFIRM_ROOT, may be null or empty), else "/"; an operand is a
// usage error.
platform::CommandLine::Parsed ParseCommandLine(int argc, const char* const* argv,
                                               const char* env_root, Options* options);
