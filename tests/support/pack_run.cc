/*
 * Runs the package tool in a child process and collects its exit code and output, and reads and
 * writes whole host files. The child sends its output to two files in the scratch folder; the
 * parent waits for it to end before reading them, so the text is complete.
 */
#include "tests/support/pack_run.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace testing_support {

std::string PackRun::Describe() const {
  return "exit " + std::to_string(exit_code) + "\n--- stdout\n" + out + "--- stderr\n" + err;
}

PackRun RunPack(const std::vector<std::string>& args, const std::string& scratch_dir) {
  const std::string out_path = scratch_dir + "/out.txt", err_path = scratch_dir + "/err.txt";
  PackRun run;
  const pid_t pid = fork();
  if (pid == 0) {
    FILE* out = freopen(out_path.c_str(), "w", stdout);
    FILE* err = freopen(err_path.c_str(), "w", stderr);
    // _exit leaves without running the exit handlers or flushing the stdio buffers that fork
    // copied from the test program. A failed execv ends with the same 127.
    if (out == nullptr || err == nullptr) _exit(127);
    std::vector<char*> argv{const_cast<char*>(REFIRM_PACK_BINARY)};
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execv(REFIRM_PACK_BINARY, argv.data());
    _exit(127);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) {
    ADD_FAILURE() << "could not run " << REFIRM_PACK_BINARY;
    return run;
  }
  // A child ended by a signal leaves exit_code at -1.
  if (WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
  run.out = ReadHostFile(out_path);
  run.err = ReadHostFile(err_path);
  return run;
}

std::string ReadHostFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteHostFile(const std::string& path, const std::string& content) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

}  // namespace testing_support
