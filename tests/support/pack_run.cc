/*
 * Runs the package commands and gathers exit status, output and errors into a PackRun. RunPackHere
 * parses the words and calls the command directly with in-memory streams; RunPack forks, executes
 * the binary with its output sent to two files, waits for it, then reads them back.
 */
#include "tests/support/pack_run.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tools/pack/commands.h"

namespace testing_support {

namespace {

// A stream whose text ends up in a string once closed.
class Capture {
 public:
  Capture() : file_(open_memstream(&text_, &size_)) {}
  ~Capture() {
    if (file_ != nullptr) fclose(file_);
    free(text_);
  }
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  FILE* file() const { return file_; }
  // The stream brings text_ and size_ up to date only on a flush or close, so it is closed first.
  // Call this once; the null file_ keeps the destructor from closing the stream again.
  std::string Take() {
    fclose(file_);
    file_ = nullptr;
    return std::string(text_, size_);
  }

 private:
  char* text_ = nullptr;
  size_t size_ = 0;
  // Declared last so that text_ and size_ are initialised before open_memstream is given their
  // addresses.
  FILE* file_;
};

}  // namespace

std::string PackRun::Describe() const {
  return "exit " + std::to_string(exit_code) + "\n--- stdout\n" + out + "--- stderr\n" + err;
}

PackRun RunPackHere(const std::vector<std::string>& args) {
  std::vector<std::string> words = {"refirm-pack"};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers lead into the strings of words, which must stay unchanged while argv is in use.
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  PackRun run;
  pack::Request request;
  // -1 means that request holds a command to run; another value is already an exit status.
  if (const int status =
          pack::ReadCommandLine(static_cast<int>(words.size()), argv.data(), &request);
      status != -1) {
    ADD_FAILURE() << "not a command to run in process (exit " << status
                  << "): the program's own command line is RunPack's";
    run.exit_code = status;
    return run;
  }
  Capture out, err;
  if (out.file() == nullptr || err.file() == nullptr) {
    ADD_FAILURE() << "cannot capture the command's output";
    return run;
  }
  run.exit_code = pack::Run(request, out.file(), err.file());
  run.out = out.Take();
  run.err = err.Take();
  return run;
}

PackRun RunPack(const std::vector<std::string>& args, const std::string& scratch_dir) {
  const std::string out_path = scratch_dir + "/out.txt", err_path = scratch_dir + "/err.txt";
  PackRun run;
  const pid_t pid = fork();
  if (pid == 0) {
    FILE* out = freopen(out_path.c_str(), "w", stdout);
    FILE* err = freopen(err_path.c_str(), "w", stderr);
    // _exit skips the exit handlers and the unflushed stdio buffers that the child copied from the
    // test process.
    if (out == nullptr || err == nullptr) _exit(127);
    std::vector<char*> argv{const_cast<char*>(REFIRM_PACK_BINARY)};
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execv(REFIRM_PACK_BINARY, argv.data());
    _exit(127);
  }
  int status = 0;
  // Waiting for the child to end comes before reading the files, so that its output is complete.
  if (pid < 0 || waitpid(pid, &status, 0) != pid) {
    ADD_FAILURE() << "could not run " << REFIRM_PACK_BINARY;
    return run;
  }
  if (WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
  run.out = ReadHostFile(out_path);
  run.err = ReadHostFile(err_path);
  return run;
}

std::string ReadHostFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  // An empty or unopened file inserts nothing and sets only the stream's fail bit, so str() still
  // gives an empty string.
  text << in.rdbuf();
  return text.str();
}

void WriteHostFile(const std::string& path, const std::string& content) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  // The stream is flushed and closed on return, so a read that follows the call finds the content
  // there.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

}  // namespace testing_support
