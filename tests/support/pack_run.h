#pragma once

// Runs the built package tool, refirm-pack, as a technician would, and the
// host-file helpers its tests share.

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

// Runs refirm-pack with `args`; its standard output and error pass through
// out.txt and err.txt in `scratch_dir`, which must exist. A run that cannot
// be started fails the test.
PackRun RunPack(const std::vector<std::string>& args, const std::string& scratch_dir);

// The whole file at a host path; empty when it cannot be read.
std::string ReadHostFile(const std::string& path);
// Writes a host file whole, making its folders.
void WriteHostFile(const std::string& path, const std::string& content);

}  // namespace testing_support
