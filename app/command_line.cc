#include "app/command_line.h"

platform::CommandLine MakeCommandLine(Options* options) {
  platform::CommandLine line(
      "refirm",
      "usage: refirm [--root DIR] [--headless] [--script FILE] [--log FILE] [--screens DIR]\n"
      "              [--debug] [--exit-at-end]\n"
      "\n"
      "The unit's upgrade tool: checks the package on the card, flashes the boot loader\n"
      "and the OS image, updates the TRIP board, installs the applications and reboots\n"
      "the unit.\n",
      "Exit status 0 after a cancel or when another copy already runs; 2 for a usage\n"
      "error, 1 for a unit root, dev/DSK1, log or pictures folder that cannot be used\n"
      "or an instance lock that cannot be taken.\n"
      "After a reboot or a stop the tool waits forever, as on the unit. With\n"
      "--exit-at-end every run exits with its outcome's status: 0 upgraded,\n"
      "3 upgraded with failures, 4 refused, 5 nothing to install, 6 failed, 7 another\n"
      "copy already runs.\n");
  line.Value("root", "DIR",
             "the unit root, a host folder standing for the whole unit\n"
             "(default: $REFIRM_ROOT, else /)",
             &options->root)
      .Flag("headless", "no window (also when no display can be opened)", &options->headless)
      .Value("script", "FILE",
             "answers for the message boxes, one line per box; a line that\n"
             "begins with a box's name waits for it (older-version: key 139)",
             &options->script)
      .Value("log", "FILE", "writes the run log to FILE, JSON Lines", &options->log)
      .Value("screens", "DIR",
             "writes numbered PNG pictures of the screen into DIR, first\n"
             "removing the pictures an earlier run left there",
             &options->screens)
      .Flag("debug", "diagnostic lines on standard error", &options->debug)
      .Flag("exit-at-end",
            "exits at the end of the run with a status per outcome, instead of\n"
            "waiting forever as on the unit; for tests and pipelines",
            &options->exit_at_end);
  return line;
}

platform::CommandLine::Parsed ParseCommandLine(int argc, const char* const* argv,
                                               const char* env_root, Options* options) {
  *options = Options();
  platform::CommandLine::Parsed parsed = MakeCommandLine(options).Parse(argc, argv);
  // Any outcome but a run leaves here before the default is applied, so options->root may still be
  // empty.
  if (parsed.outcome != platform::CommandLine::Outcome::kRun) return parsed;
  // Only the first operand is named: "refirm a b" reports 'a'.
  if (!parsed.operands.empty()) {
    parsed.outcome = platform::CommandLine::Outcome::kUsageError;
    parsed.error = "unexpected argument '" + parsed.operands.front() + "'";
    return parsed;
  }
  // An empty --root value counts as not given. With REFIRM_ROOT also null or empty, the root
  // becomes "/"; the null test must precede the dereference.
  if (options->root.empty())
    options->root = (env_root != nullptr && *env_root != '\0') ? env_root : "/";
  return parsed;
}
