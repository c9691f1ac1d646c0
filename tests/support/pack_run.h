#pragma once

// Runs the package tool's commands, in this process or as the built
// program refirm-pack, and the host-file helpers its tests share.

#include <string>
#include <vector>

namespace testing_support {

struct PackRun {
  int exit_code = -1;  // -1 when the process did not exit normally
  std::string out;
  std::string err;

  // The exit status and both outputs, for a failure message.
  std::string Describe() const;
};

// Runs the command refirm-pack `args` asks for in this process: the same
// command line, report, messages and exit status as the program's, without
// starting it. `args` must ask for a command to run; the help, the version
// and usage errors are the program's own (RunPack), and asking for them
// here fails the test.
PackRun RunPackHere(const std::vector<std::string>& args);

// Runs the built refirm-pack with `args`, as a technician would; its
// standard output and error pass through out.txt and err.txt in
// `scratch_dir`, which must exist. A run that cannot be started fails the
// test.
PackRun RunPack(const std::vector<std::string>& args, const std::string& scratch_dir);

// The whole file at a host path; empty when it cannot be read.
std::string ReadHostFile(const std::string& path);
// Writes a host file whole, making its folders.
void WriteHostFile(const std::string& path, const std::string& content);

}  // namespace testing_support
