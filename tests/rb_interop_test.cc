// The YMODEM sender against the common reference receiver, `rb --ymodem`, run
// as a child process with a pseudo-terminal's slave side as its standard
// input. The sender writes to the master side, reads rb's answers from a pipe
// (see LinePort) and reads the files through the real file reader.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_system.h"
#include "platform/unit_root.h"
#include "tests/support/temp_folder.h"
#include "trip/comm_port.h"
#include "trip/file_source.h"
#include "trip/ymodem_sender.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Waits are taken in steps of at most this many milliseconds.
constexpr int kStepMs = 10;
// How long a write waits at most for the receiver to be ready (see below),
// and the fixed delay taken instead where the kernel does not show it.
constexpr int kReadyWaitMs = 1000;
constexpr int kFixedDelayMs = 5;

void Pause(int ms) {
  ::poll(nullptr, 0, ms);
}

// The tool's end of the line: it writes to the pseudo-terminal's master side
// and reads rb's answers from a pipe (both non-blocking). Like the tool's
// serial port it counts only its waiting steps against a time-out.
//
// rb expects the delays of a serial line, which a pseudo-terminal lacks:
// - It empties its input queue right after each byte it sends ('C', ACK). The
//   sender's reply cannot arrive that early on a line, but on a
//   pseudo-terminal it can and is then thrown away. So a write first waits
//   until rb sits in a read of its standard input, which comes after that
//   emptying, as a line's own delay would make it.
// - After its last ACK it waits for its output to drain and then empties
//   both queues of its terminal. On a line that ACK has left by then; on a
//   pseudo-terminal emptying the output queue discards the ACK if the tool
//   has not read it yet. So rb's standard output is a pipe.
class LinePort : public CCommPort {
 public:
  LinePort(int to_receiver, int from_receiver, pid_t receiver)
      : out_(to_receiver), in_(from_receiver), receiver_(receiver) {}
  int32_t Open() override { return 0; }
  int32_t Config(uint32_t) override { return 0; }

  // Everything, or what went out before the time-out.
  int32_t Write(const uint8_t* data, uint32_t size, uint32_t timeout_ms) override {
    WaitReceiverReading();
    uint32_t done = 0;
    uint32_t waited = 0;
    while (done < size) {
      const ssize_t n = ::write(out_, data + done, size - done);
      if (n > 0) {
        Note('>', data + done, static_cast<size_t>(n));
        done += static_cast<uint32_t>(n);
        continue;
      }
      if (n < 0 && errno != EAGAIN && errno != EINTR) return serial_error::kWrite;
      if (waited >= timeout_ms) break;
      const int step = static_cast<int>(std::min<uint32_t>(kStepMs, timeout_ms - waited));
      pollfd p{out_, POLLOUT, 0};
      ::poll(&p, 1, step);
      waited += static_cast<uint32_t>(step);
    }
    return static_cast<int32_t>(done);
  }

  // What is there, else the first bytes that come before the time-out; a
  // failure once rb has ended.
  int32_t Read(uint8_t* buffer, uint32_t capacity, uint32_t timeout_ms) override {
    uint32_t waited = 0;
    for (;;) {
      const ssize_t n = ::read(in_, buffer, capacity);
      if (n > 0) {
        Note('<', buffer, static_cast<size_t>(n));
        return static_cast<int32_t>(n);
      }
      if (n == 0 || (errno != EAGAIN && errno != EINTR)) return serial_error::kRead;
      if (waited >= timeout_ms) return 0;
      const int step = static_cast<int>(std::min<uint32_t>(kStepMs, timeout_ms - waited));
      pollfd p{in_, POLLIN, 0};
      ::poll(&p, 1, step);
      waited += static_cast<uint32_t>(step);
    }
  }

  void Close() override {}

  // The line as seen from the tool, one entry per write or read: direction,
  // length and the first bytes ("> 1029: 02 01 fe").
  const std::string& line() const { return line_; }

 private:
  // Until rb is blocked in read(0, ...): the kernel shows a blocked task's
  // system call as "number arg0 ...", a running one as "running".
  void WaitReceiverReading() const {
    const std::string path = "/proc/" + std::to_string(receiver_) + "/syscall";
    for (int waited = 0; waited < kReadyWaitMs; ++waited) {
      std::ifstream in(path);
      if (!in) {
        Pause(kFixedDelayMs);
        return;
      }
      long number = -1;
      std::string fd;
      if (in >> number >> fd && number == SYS_read && fd == "0x0") return;
      Pause(1);
    }
  }
  void Note(char direction, const uint8_t* bytes, size_t count) {
    char text[32];
    std::snprintf(text, sizeof text, "%c %zu:", direction, count);
    line_ += text;
    for (size_t i = 0; i < std::min<size_t>(count, 3); ++i) {
      std::snprintf(text, sizeof text, " %02x", bytes[i]);
      line_ += text;
    }
    line_ += '\n';
  }

  int out_;
  int in_;
  pid_t receiver_;
  std::string line_;
};

bool RbInstalled() {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    if (!dir.empty() && ::access((dir + "/rb").c_str(), X_OK) == 0) return true;
  }
  return false;
}

Bytes Pattern(size_t size, uint32_t salt) {
  Bytes bytes(size);
  std::mt19937 gen(salt);
  for (auto& b : bytes) b = static_cast<uint8_t>(gen());
  return bytes;
}

Bytes ReadHostFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// One transfer's folders and the receiver on its line:
//   base/src     the sender's unit root, holding the file to send
//   base/rx      rb's working folder, where it stores what it receives
//   base/rb.err  rb's standard error
class RbSession {
 public:
  RbSession() {
    fs::create_directories(base_.Path("src"));
    fs::create_directories(base_.Path("rx"));
    root_ = std::make_unique<platform::UnitRoot>(base_.Path("src"));
    files_ = std::make_unique<platform::PosixFileSystem>(*root_);
    null_ = std::fopen("/dev/null", "w");
  }
  ~RbSession() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (answers_ >= 0) ::close(answers_);
    if (master_ >= 0) ::close(master_);
    if (null_ != nullptr) std::fclose(null_);
  }

  void Put(const std::string& name, const Bytes& bytes) {
    std::ofstream out(base_.Path("src/" + name), std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
  }

  // Opens the pseudo-terminal and the pipe and starts rb on them.
  void Start() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(master_, 0);
    ASSERT_EQ(::grantpt(master_), 0);
    ASSERT_EQ(::unlockpt(master_), 0);
    const char* slave_name = ::ptsname(master_);
    ASSERT_NE(slave_name, nullptr);
    const int slave = ::open(slave_name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(slave, 0);
    termios tio{};
    ::tcgetattr(slave, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(slave, TCSANOW, &tio);
    int answers[2];
    ASSERT_EQ(::pipe2(answers, O_CLOEXEC), 0);
    answers_ = answers[0];
    ASSERT_EQ(::fcntl(answers_, F_SETFL, O_NONBLOCK), 0);

    // Everything the child needs is made before the fork.
    const std::string rx = base_.Path("rx");
    const std::string err = base_.Path("rb.err");
    const char* const argv[] = {"rb", "--ymodem", "-q", "-v", nullptr};
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setsid();
      const int err_fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (::chdir(rx.c_str()) != 0 || err_fd < 0 || ::dup2(slave, 0) < 0 ||
          ::dup2(answers[1], 1) < 0 || ::dup2(err_fd, 2) < 0) {
        ::_exit(126);
      }
      ::execvp("rb", const_cast<char* const*>(argv));
      ::_exit(127);
    }
    // Only rb holds the slave and the pipe's writing end: once it has ended,
    // the tool's writes and reads fail at once.
    ::close(slave);
    ::close(answers[1]);
    ASSERT_GT(pid_, 0);
  }

  // rb's exit status, or -1 if it did not end within `limit_ms` (it is then
  // killed).
  int WaitExit(int limit_ms) {
    for (int waited = 0;; waited += kStepMs) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      if (waited >= limit_ms) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
        return -1;
      }
      Pause(kStepMs);
    }
  }

  std::string Stderr() const {
    const Bytes text = ReadHostFile(base_.Path("rb.err"));
    return std::string(text.begin(), text.end());
  }
  std::vector<std::string> Received() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(base_.Path("rx"))) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  fs::path ReceivedPath(const std::string& name) const { return base_.Path("rx/" + name); }

  int master() const { return master_; }
  int answers() const { return answers_; }
  pid_t pid() const { return pid_; }
  platform::FileSystem& files() { return *files_; }
  std::FILE* null_stream() const { return null_; }

 private:
  testing_support::TempFolder base_{"rb"};
  std::unique_ptr<platform::UnitRoot> root_;
  std::unique_ptr<platform::PosixFileSystem> files_;
  std::FILE* null_ = nullptr;
  int master_ = -1;
  int answers_ = -1;
  pid_t pid_ = -1;
};

// One batch of one file of `size` bytes to a fresh rb. An empty file is
// stored as an empty file: rb creates it on block 0 and the EOT closes it (rb
// takes an announced size of 0 as unknown and would keep a whole padded
// block, so it matters that the sender sends no data block then).
void TransferOneFile(size_t size) {
  const std::string name = "fw_" + std::to_string(size) + ".bin";
  SCOPED_TRACE(name);
  const Bytes bytes = Pattern(size, static_cast<uint32_t>(size) * 7 + 1);

  RbSession session;
  session.Put(name, bytes);
  CFileSource source(session.files(), session.null_stream());
  ASSERT_EQ(source.Open("\\" + name), 0);
  ASSERT_NO_FATAL_FAILURE(session.Start());

  LinePort port(session.master(), session.answers(), session.pid());
  CYmodemSender sender(&port);
  const int32_t sent = sender.SendFile(name, static_cast<uint32_t>(size), &source, 0);
  source.Close();
  // rb ends right after it has acknowledged the closing block.
  const int status = session.WaitExit(5000);
  const std::string said = "rb said:\n" + session.Stderr() + "line:\n" + port.line();
  EXPECT_EQ(sent, 0) << said;
  EXPECT_EQ(status, 0) << said;

  ASSERT_EQ(session.Received(), std::vector<std::string>{name}) << said;
  const Bytes stored = ReadHostFile(session.ReceivedPath(name));
  EXPECT_EQ(fs::file_size(session.ReceivedPath(name)), size);
  EXPECT_TRUE(stored == bytes) << "stored " << stored.size() << " bytes";
}

// rb takes about three seconds a file by its own pauses: a second before its
// first 'C', a second of quiet line before it acknowledges the EOT (the
// sender's answer wait, 1000 ms of waiting steps, is only just longer) and a
// second before it asks for the next block 0. So the transfers run side by
// side, each with its own rb on its own line, and the sizes take about as
// long as one.
TEST(RbInterop, ReferenceReceiverStoresEveryFileByteForByte) {
  if (!RbInstalled()) GTEST_SKIP() << "rb (package lrzsz) is not installed";
  std::vector<std::thread> transfers;
  for (size_t size : {0u, 1u, 128u, 1023u, 1024u, 1500u, 65539u}) {
    transfers.emplace_back(TransferOneFile, size);
  }
  for (std::thread& transfer : transfers) transfer.join();
}

}  // namespace
