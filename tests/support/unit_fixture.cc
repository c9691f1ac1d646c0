/*
 * Lays out a unit's folders for a test, runs the tool on them as a child process and gathers what
 * the run left into a RunResult. Run writes the script and passes its arguments to RunWithArgs,
 * which starts the process and loops: LogFollower parses new log lines, the loop decides whether
 * to kill, and RunWatch sleeps until something changes. Once the process is reaped, the rest of
 * the log, the captured output and the board's packets are read. The run counter numbers each
 * run's files, so the log's name must be taken before it moves on.
 */
#include "tests/support/unit_fixture.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>

#include "app/paths.h"
#include "integrity/crc_manifest.h"
#include "platform/file_system.h"
#include "tests/support/unprivileged.h"

// POSIX leaves this declaration to the program; RunWithArgs starts from it to build the tool's
// environment.
extern char** environ;

namespace testing_support {
namespace fs = std::filesystem;

namespace {

// Set by the build and handed on as RunResult::clock_factor: with a factor of 20, Slack(100) is
// 2000.
constexpr uint32_t kQuickClockFactor = REFIRM_QUICK_CLOCK_FACTOR;
// The longest a run's watcher sleeps without news from the kernel: only a
// safety net, as the log's growth and the tool's exit each wake it.
constexpr int kLongestSleepMs = 250;
// How long a run that ended in a reboot or a stop may take to state its
// ending on standard output before it is killed all the same.
constexpr auto kEndingGrace = std::chrono::seconds(2);

// A file that is missing or cannot be opened reads as empty, which LauncherRuns and EndingStated
// count on.
std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Single quotes keep the shell from expanding anything inside; a quote in the text closes them,
// adds an escaped quote and opens them again, so a'b becomes 'a'\''b'.
std::string ShellQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// Finish puts this in front of the error and RunWithArgs knows the error by it, so both must use
// the same text.
constexpr char kCutLine[] = "log ends inside a line: ";

// The run log as the tool writes it, read as it grows: each Update parses
// only the lines completed since the last one (a line still being written
// has no newline yet and waits for the next).
class LogFollower {
 public:
  explicit LogFollower(std::string path) : path_(std::move(path)) {}
  ~LogFollower() {
    if (fd_ >= 0) close(fd_);
  }
  LogFollower(const LogFollower&) = delete;
  LogFollower& operator=(const LogFollower&) = delete;

  void Update(std::vector<JsonLine>* events, std::vector<std::string>* errors) {
    if (fd_ < 0) {
      // Until the tool has created the log this fails and the next Update tries again. Once open,
      // the descriptor keeps its offset, so each read goes on where the last one stopped.
      fd_ = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd_ < 0) return;
    }
    char buffer[65536];
    ssize_t n;
    while ((n = read(fd_, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
      if (n > 0) partial_.append(buffer, static_cast<size_t>(n));
    }
    size_t pos = 0;
    // With "a\nb\nc" held, this parses a and b and leaves pos at c, which stays in partial_ for
    // the next Update.
    for (size_t end; (end = partial_.find('\n', pos)) != std::string::npos; pos = end + 1) {
      Parse(std::string_view(partial_).substr(pos, end - pos), events, errors);
    }
    partial_.erase(0, pos);
  }

  // A last line without its newline, as an error (see kCutLine).
  void Finish(std::vector<std::string>* errors) const {
    if (!partial_.empty()) errors->push_back(kCutLine + partial_);
  }

 private:
  void Parse(std::string_view line, std::vector<JsonLine>* events,
             std::vector<std::string>* errors) {
    // Counted before parsing, so the numbers in the errors match the log's lines even after lines
    // that were rejected.
    ++number_;
    std::string error;
    if (auto parsed = JsonLine::Parse(line, &error)) {
      if (parsed->IsStr("event") && parsed->IsInt("t")) {
        events->push_back(std::move(*parsed));
      } else {
        errors->push_back("log line " + std::to_string(number_) +
                          " lacks t or event: " + std::string(line));
      }
    } else {
      errors->push_back("log line " + std::to_string(number_) + ": " + error + ": " +
                        std::string(line));
    }
  }

  std::string path_;
  int fd_ = -1;
  std::string partial_;
  int number_ = 0;
};

// Starts the tool with standard input from /dev/null and its output into
// the two files. A process group of its own, so that killing the run also
// ends whatever a wrapper started alongside the tool.
pid_t Spawn(char* const* argv, char* const* envp, const char* out_path, const char* err_path) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err_path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  // The signal mask survives an exec, so a signal blocked in the test's thread would stay blocked
  // in the tool; an empty mask prevents that.
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  // Group 0 means a new group numbered as the child's pid, which the kill of -pid in RunWithArgs
  // depends on.
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, argv[0], &actions, &attr, argv, envp);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawnp returns the error number itself, so the message is made from rc and not from
  // errno.
  if (rc != 0) {
    throw std::runtime_error(std::string("posix_spawn ") + argv[0] + ": " + strerror(rc));
  }
  return pid;
}

// Starts the tool as Spawn does, but in a child that first gives up passing
// over file permissions; -1 when it cannot fork.
pid_t SpawnWithoutPermissionOverride(char* const* argv, char* const* envp, const char* out_path,
                                     const char* err_path) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  // Only system calls from here to the exec: the test process has threads.
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  // The same group of its own that Spawn asks for through its attributes.
  setpgid(0, 0);
  const int in = open("/dev/null", O_RDONLY);
  const int out = open(out_path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const int err = open(err_path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) {
    // _exit skips the exit handlers and stream flushing that belong to the test process this child
    // was copied from.
    _exit(126);
  }
  if (!DropPermissionOverride()) {
    constexpr char kWhy[] = "the test could not drop the power to pass over permissions\n";
    (void)!write(2, kWhy, sizeof kWhy - 1);
    _exit(126);
  }
  execvpe(argv[0], argv, envp);
  // Reached only when the exec failed. The caller then sees exit code 127, where a failed Spawn
  // throws instead.
  _exit(127);
}

// Whether the tool has stated its ending: its standard output ends with the
// line "refirm: OUTCOME...", which follows the log's end event.
bool EndingStated(const std::string& out_path) {
  const std::string out = ReadWhole(out_path);
  if (out.empty() || out.back() != '\n') return false;
  // Searching from size - 2 steps over the final newline to the one before the last line. In
  // "a\nrefirm: x\n", 12 bytes long, it finds index 1 and the comparison starts at 2; with no
  // earlier newline it starts at 0.
  const size_t start = out.rfind('\n', out.size() - 2);
  return out.compare(start == std::string::npos ? 0 : start + 1, 8, "refirm: ") == 0;
}

// Sleeps until the run log or the tool's standard output changes, the
// process ends or `ms` pass. The files are watched through their folder, so
// that their creation wakes the watcher too; the process through a
// descriptor of its own.
class RunWatch {
 public:
  RunWatch(const std::string& log_path, const std::string& out_path, pid_t pid)
      : log_name_(fs::path(log_path).filename().string()),
        out_name_(fs::path(out_path).filename().string()) {
    // Non-blocking, so that the read loop in Changed stops when the queue is empty instead of
    // hanging.
    notify_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    for (const std::string& path : {log_path, out_path}) {
      if (notify_ >= 0) {
        // When both files share a folder, the second call only updates the watch the first one
        // made, so events do not come twice.
        inotify_add_watch(notify_, fs::path(path).parent_path().c_str(),
                          IN_MODIFY | IN_CREATE | IN_MOVED_TO | IN_CLOSE_WRITE);
      }
    }
    // The descriptor becomes readable when the process ends. Should this or inotify be
    // unavailable, the field stays negative, poll passes over it and Wait falls back on its time
    // limit.
    process_ = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  }
  ~RunWatch() {
    if (notify_ >= 0) close(notify_);
    if (process_ >= 0) close(process_);
  }
  RunWatch(const RunWatch&) = delete;
  RunWatch& operator=(const RunWatch&) = delete;

  void Wait(std::chrono::milliseconds ms) {
    const int timeout = static_cast<int>(std::clamp<int64_t>(ms.count(), 0, kLongestSleepMs));
    pollfd fds[] = {{notify_, POLLIN, 0}, {process_, POLLIN, 0}};
    // The deadline is fixed once, so events about other files in the folder cannot stretch the
    // wait beyond the timeout.
    for (auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout);;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      // A poll that times out or is interrupted by a signal ends the wait alike; returning early
      // does no harm, as the caller looks again and comes back.
      if (left.count() <= 0 || poll(fds, 2, static_cast<int>(left.count())) <= 0) return;
      if (fds[1].revents != 0 || Changed()) return;
    }
  }

 private:
  // Drains the events; true when one was about the log or the output (the
  // folders hold other files too).
  bool Changed() {
    // The buffer is read as inotify_event structures, so it needs their alignment.
    alignas(inotify_event) char buffer[4096];
    bool changed = false;
    for (ssize_t n; (n = read(notify_, buffer, sizeof buffer)) > 0;) {
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        // An event without a name has len 0 and nothing to compare. Otherwise the name is padded
        // with null bytes, and the comparison stops at the first.
        changed |= event->len > 0 && (log_name_ == event->name || out_name_ == event->name);
        // Events vary in length: the fixed part is followed by len bytes of name and padding.
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    return changed;
  }

  std::string log_name_;
  std::string out_name_;
  int notify_ = -1;
  int process_ = -1;
};

// Returns the first end event whose how is a string, or null. The pointer leads into `events` and
// holds only while that vector is left unchanged.
const JsonLine* EndEvent(const std::vector<JsonLine>& events) {
  for (const JsonLine& e : events) {
    if (e.Event() == "end" && e.IsStr("how")) return &e;
  }
  return nullptr;
}

}  // namespace

// ---- RunResult ----

std::vector<JsonLine> RunResult::Named(const std::string& event) const {
  std::vector<JsonLine> out;
  for (const JsonLine& e : events) {
    if (e.Event() == event) out.push_back(e);
  }
  return out;
}

std::vector<std::string> RunResult::MessageTexts() const {
  std::vector<std::string> texts;
  // Uses the message events, written when a box ends, so a box still open when the run was killed
  // is not among them.
  for (const JsonLine& e : Named("message")) texts.push_back(e.Str("text"));
  return texts;
}

int RunResult::Count(const std::string& event) const {
  int n = 0;
  for (const JsonLine& e : events) n += e.Event() == event ? 1 : 0;
  return n;
}

// A negative `from` counts as 0 and one past the end gives -1, so a test can go on searching from
// the last index plus one.
int RunResult::IndexOf(const std::string& event, int from) const {
  for (int i = from < 0 ? 0 : from; i < static_cast<int>(events.size()); ++i) {
    if (events[i].Event() == event) return i;
  }
  return -1;
}

std::string RunResult::Describe() const {
  std::ostringstream s;
  s << "how: " << how << ", exit code " << exit_code << ", signal " << signal << "\n";
  s << "log:\n";
  for (const JsonLine& e : events) s << "  " << e.text() << "\n";
  for (const std::string& e : log_errors) s << "  ! " << e << "\n";
  s << "board packets:";
  if (!board_device_present) s << " (no device)";
  // The casts print the bytes as numbers; a uint8_t would go to the stream as a character.
  for (const Packet& p : packets)
    s << " {" << int(p[0]) << "," << int(p[1]) << "," << int(p[2]) << "}";
  if (!board_error.empty()) s << " ! " << board_error;
  s << "\nstdout:\n" << out << "stderr:\n" << err;
  return s.str();
}

// ---- UnitFixture ----

UnitFixture::UnitFixture() : UnitFixture(Options{}) {}

// The order matters: files come after the device and the launcher, so an entry with the same path
// replaces their content and sets the mode to 0644, and markers come last.
UnitFixture::UnitFixture(const Options& options) {
  for (const char* folder :
       {"SD_CARD/SYSTEM", "NAND_FLASH/App", "Temp", "_Temp", "Windows", "dev"}) {
    MakeFolder(folder);
  }
  if (options.board_device) WriteFile("dev/GDS1", "");
  if (options.launcher != Launcher::kNone) AddLauncher(options.launcher == Launcher::kExecutable);
  for (const auto& [path, content] : options.files) WriteFile(path, content);
  for (const std::string& path : options.markers) AddMarker(path);
}

std::string UnitFixture::Path(const std::string& relative) const {
  return root_ + "/" + relative;
}

std::string UnitFixture::RunFile(const std::string& name) const {
  return base_.Path(name);
}

// Looks one run ahead: before the first run it names run-1.log, and it moves on as soon as
// RunWithArgs raises the counter.
std::string UnitFixture::LogPath() const {
  return RunFile("run-" + std::to_string(runs_ + 1) + ".log");
}

void UnitFixture::MakeFolder(const std::string& relative) {
  fs::create_directories(fs::path(Path(relative)));
}

void UnitFixture::WriteFile(const std::string& relative, const std::string& content, mode_t mode) {
  const fs::path path(Path(relative));
  fs::create_directories(path.parent_path());
  {
    // The enclosing block closes the stream, and so hands its buffered bytes to the system, before
    // the mode is changed.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + path.string());
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
  }
  // Set explicitly, because the mode of a new file is narrowed by the umask and an existing file
  // keeps its old bits.
  if (chmod(path.c_str(), mode) != 0) {
    throw std::runtime_error("chmod " + path.string() + ": " + strerror(errno));
  }
}

void UnitFixture::Remove(const std::string& relative) {
  // Removing a path that does not exist is no error, and other failures go unreported too; a test
  // that depends on the removal can ask Exists.
  std::error_code ignored;
  fs::remove_all(fs::path(Path(relative)), ignored);
}

bool UnitFixture::Exists(const std::string& relative) const {
  struct stat st;
  // lstat looks at the entry itself, so a symbolic link whose target is missing still exists here.
  return lstat(Path(relative).c_str(), &st) == 0;
}

std::string UnitFixture::ReadFile(const std::string& relative) const {
  return ReadWhole(Path(relative));
}

void UnitFixture::WriteAppManifest() {
  platform::UnitRoot root(root_);
  platform::PosixFileSystem files(root);
  std::string manifest;
  // The lines are joined as they are handed over, with nothing added between them.
  ForEachAppManifestLine(files, paths::kPackageApps, paths::kPackageKivelstone,
                         [&](const std::string& line) { manifest += line; });
  WriteFile("SD_CARD/SYSTEM/crcApp.ini", manifest);
}

void UnitFixture::AddLauncher(bool executable, const std::string& relative) {
  // The shell creates the marker file on the first append, so a launcher that never ran leaves
  // none and LauncherRuns gives 0.
  WriteFile(relative, "#!/bin/sh\necho ran >> " + ShellQuote(marker_) + "\n",
            executable ? 0755 : 0644);
}

int UnitFixture::LauncherRuns() const {
  const std::string text = ReadWhole(marker_);
  int n = 0;
  for (char c : text) n += c == '\n' ? 1 : 0;
  return n;
}

RunResult UnitFixture::Run(const std::string& script_text, const RunOptions& options) {
  // Uses runs_ + 1 as LogPath does, so that script, log and output of one run share a number.
  const std::string script = RunFile("run-" + std::to_string(runs_ + 1) + ".script");
  {
    std::ofstream out(script, std::ios::binary | std::ios::trunc);
    out << script_text;
    if (!out) throw std::runtime_error("cannot write " + script);
  }
  std::vector<std::string> args = {"--root", root_};
  if (options.headless) args.push_back("--headless");
  args.insert(args.end(), {"--script", script, "--log", LogPath()});
  args.insert(args.end(), options.extra_args.begin(), options.extra_args.end());
  RunOptions plain = options;
  // The extra arguments are already in args, and RunWithArgs would append them a second time.
  plain.extra_args.clear();
  return RunWithArgs(args, plain);
}

RunResult UnitFixture::RunWithArgs(const std::vector<std::string>& args,
                                   const RunOptions& options) {
  // Taken before the counter rises; the names below use the raised counter, so the first run gets
  // run-1.log, run-1.out and run-1.err.
  const std::string log_path = LogPath();
  ++runs_;
  const std::string out_path = RunFile("run-" + std::to_string(runs_) + ".out");
  const std::string err_path = RunFile("run-" + std::to_string(runs_) + ".err");

  std::vector<std::string> words = options.wrapper;
  words.push_back(options.shipped ? REFIRM_BINARY : REFIRM_QUICK_BINARY);
  words.insert(words.end(), args.begin(), args.end());
  words.insert(words.end(), options.extra_args.begin(), options.extra_args.end());
  // These pointers lead into the strings of `words`, which must not change until the process has
  // started; envp depends on env_strings in the same way.
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  std::vector<std::string> env_strings;
  // An inherited entry is dropped when options.env sets the same name, since with two entries the
  // tool might read the old one: "TZ=UTC" in options.env removes the test's own TZ.
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const std::string& added : options.env)
      replaced |= added.substr(0, added.find('=')) == name;
    if (!replaced) env_strings.push_back(entry);
  }
  env_strings.insert(env_strings.end(), options.env.begin(), options.env.end());
  std::vector<char*> envp;
  for (std::string& e : env_strings) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  if (options.without_permission_override) {
    pid = SpawnWithoutPermissionOverride(argv.data(), envp.data(), out_path.c_str(),
                                         err_path.c_str());
    if (pid < 0) throw std::runtime_error(std::string("fork: ") + strerror(errno));
  } else {
    pid = Spawn(argv.data(), envp.data(), out_path.c_str(), err_path.c_str());
  }

  RunResult result;
  result.clock_factor = options.shipped ? 1 : kQuickClockFactor;
  int status = 0;
  bool reaped = false;
  const auto kill_and_reap = [&](const std::string& how) {
    // The negative pid reaches the whole group, wrapper and helpers included. The second kill
    // reaches the child alone, in case a freshly forked one has not made its group yet.
    kill(-pid, SIGKILL);
    kill(pid, SIGKILL);
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.how = how;
    reaped = true;
  };
  const auto deadline = std::chrono::steady_clock::now() + options.timeout;
  LogFollower log(log_path);
  // Made before the first look at the log, so a change that comes between an Update and the next
  // Wait is queued and ends that Wait at once.
  RunWatch watch(log_path, out_path, pid);
  int stop_events = 0;
  // A run that ends in a reboot or a stop then waits forever: it is killed
  // once it has stated its ending too, or after kEndingGrace should it not.
  std::optional<std::chrono::steady_clock::time_point> ended;
  // `seen` carries over from pass to pass, so each event is counted towards stop_count once.
  for (size_t seen = 0; !reaped;) {
    const pid_t w = waitpid(pid, &status, WNOHANG);
    if (w == pid) {
      reaped = true;
      break;
    }
    log.Update(&result.events, &result.log_errors);
    bool end_to_kill = false;
    for (; seen < result.events.size(); ++seen) {
      const JsonLine& e = result.events[seen];
      stop_events += !options.stop_event.empty() && e.Event() == options.stop_event ? 1 : 0;
      if (e.Event() == "end" && e.IsStr("how")) {
        const std::string& how = e.Str("how");
        end_to_kill |= !options.exits_at_end && (how == "reboot" || how == "stop");
      }
    }
    const auto now = std::chrono::steady_clock::now();
    if (end_to_kill && !ended) ended = now + kEndingGrace;
    if (ended && (now >= *ended || EndingStated(out_path))) {
      // EndEvent cannot be null here: `ended` is set only after an end event with a how string was
      // seen.
      kill_and_reap(EndEvent(result.events)->Str("how"));
      break;
    }
    // A stop_count of 0 is met before any event, so with stop_event set the run would be killed on
    // the first pass.
    if (!options.stop_event.empty() && stop_events >= options.stop_count) {
      kill_and_reap("killed");
      break;
    }
    if (now >= deadline) {
      kill_and_reap("timeout");
      break;
    }
    // Wait caps this at kLongestSleepMs, so the grace period and the deadline are checked again in
    // time even when nothing changes.
    watch.Wait(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now));
  }

  // The tool may have written lines between the last Update and its end; they must be read before
  // Finish decides whether a line was cut.
  log.Update(&result.events, &result.log_errors);
  log.Finish(&result.log_errors);
  // Every line the tool wrote whole is UTF-8 and JSON, whatever the test
  // looks at; only a run killed from outside may have left its last one cut.
  for (const std::string& error : result.log_errors) {
    // ADD_FAILURE marks the test as failed without leaving the function, so the caller still gets
    // the result.
    if (!WIFSIGNALED(status) || !error.starts_with(kCutLine)) ADD_FAILURE() << error;
  }
  // Empty when the process ended before the loop had to kill it; the log then says how, if it
  // holds an end event.
  if (result.how.empty()) {
    const JsonLine* end = EndEvent(result.events);
    result.how = end != nullptr ? end->Str("how") : "exited";
  }
  if (WIFEXITED(status)) {
    result.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
  result.out = ReadWhole(out_path);
  result.err = ReadWhole(err_path);

  const std::string device = Path("dev/GDS1");
  struct stat st;
  result.board_device_present = lstat(device.c_str(), &st) == 0;
  // Only a plain file is read for packets; opening a pipe or a device in its place could block.
  if (result.board_device_present && S_ISREG(st.st_mode)) {
    const std::string bytes = ReadWhole(device);
    size_t i = 0;
    // Seven bytes give two packets and leave i at 6, so the remaining byte is reported in
    // board_error.
    for (; i + 3 <= bytes.size(); i += 3) {
      result.packets.push_back({static_cast<uint8_t>(bytes[i]), static_cast<uint8_t>(bytes[i + 1]),
                                static_cast<uint8_t>(bytes[i + 2])});
    }
    if (i < bytes.size()) {
      result.board_error =
          "dev/GDS1 ends with a partial packet of " + std::to_string(bytes.size() - i) + " byte(s)";
    }
  }
  return result;
}

}  // namespace testing_support
