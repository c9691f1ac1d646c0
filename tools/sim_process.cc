/*
 * Runs a simulator as a child process and reads back its event log. Start spawns the child with
 * its standard output on a pipe and can watch that pipe for the ready line; Wait and Stop then
 * work on pid_, which goes back to -1 once the child is reaped. Start calls Stop first, so a
 * second Start ends the earlier child.
 */
#include "tools/sim_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

extern char** environ;

namespace sim {

namespace {

std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

bool SimProcess::Start(const std::string& binary, std::vector<std::string> args,
                       const std::string& err_path, bool wait_ready) {
  Stop();
  error_.clear();
  args.insert(args.begin(), binary);
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  // argv points into the strings of args, so args must stay unchanged until posix_spawn returns.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) {
    error_ = "no pipe";
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // The pipe's own descriptors close on exec; the copy made here as descriptor 1 does not.
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.empty() ? "/dev/null" : err_path.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // A caller's thread may have blocked signals; the simulator must see SIGTERM.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
  const int rc = posix_spawn(&pid_, binary.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  // While this copy of the write end is open, read cannot report end of file after the child's
  // exit.
  close(out[1]);
  out_ = out[0];
  if (rc != 0) {
    pid_ = -1;
    error_ = "cannot start " + binary;
    return false;
  }
  if (!wait_ready) return true;

  std::string got;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (got.find("ready\n") == std::string::npos && std::chrono::steady_clock::now() < end) {
    pollfd p{out_, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    char buffer[64];
    const ssize_t n = read(out_, buffer, sizeof buffer);
    if (n <= 0) break;
    got.append(buffer, static_cast<size_t>(n));
  }
  // Other output before the ready line fails the start. The child may still run then, and pid_
  // keeps it for Stop.
  if (got == "ready\n") return true;
  error_ = binary + " is not ready: " + got + (err_path.empty() ? "" : ReadText(err_path));
  return false;
}

int SimProcess::Wait(int ms) {
  // Time is counted in sleeps, not measured: Wait(25) checks at 0, 10, 20 and 30, and Wait(0)
  // checks once.
  for (int waited = 0; pid_ > 0; waited += 10) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      // An end by SIGTERM (15) gives 143.
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    if (waited >= ms) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
}

int SimProcess::Stop() {
  int status = -1;
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    status = Wait(3000);
    if (status < 0 && pid_ > 0) {
      kill(pid_, SIGKILL);
      status = Wait(3000);
    }
  }
  if (out_ >= 0) close(out_);
  out_ = -1;
  return status;
}

std::vector<std::string> SimLogEvents(const std::string& path) {
  std::vector<std::string> events;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    // "  120 request init" becomes "request init"; a single word with no blank is dropped.
    const size_t start = line.find_first_not_of(' ');
    const size_t space = line.find(' ', start == std::string::npos ? 0 : start);
    if (space != std::string::npos) events.push_back(line.substr(space + 1));
  }
  return events;
}

}  // namespace sim
