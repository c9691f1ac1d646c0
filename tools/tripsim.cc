// tripsim: plays the TRIP board on a serial line, for tests and the demo.
// It answers the tool's three requests and, once asked to get ready for an
// upgrade, receives the firmware by YMODEM and stores it. Options make it
// absent, wrong or unreliable in the ways a real board can be. See --help.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/command_line.h"
#include "tools/sim_terminal.h"
#include "tools/ymodem_receiver.h"

namespace {

constexpr char kUsage[] =
    "usage: tripsim [options] PORT\n"
    "\n"
    "Plays the TRIP board. Without --device it opens a pseudo-terminal and makes PORT\n"
    "a symbolic link to it (replacing what is there); with --device PORT is a\n"
    "terminal that it opens and serves. It prints \"ready\" once it serves, and runs\n"
    "until SIGTERM or SIGINT (then removes its link).\n"
    "\n"
    "A transfer begins only with the upgrade-ready request, as the board enters its\n"
    "boot loader on that request: the start character goes out at once and again\n"
    "after every second of quiet until block 0 arrives. Any request ends a transfer\n"
    "that is going on. The file is stored once its EOT is accepted.\n";

// Held bytes that may still become a request go on once the line has been
// quiet this long; bytes that are no request are reported after this. A busy
// machine may hold linesim up in the middle of a request, which it hands on
// in several writes: the hold outlasts such a pause. Bytes that turn out to
// be no request go on at the next byte anyway.
constexpr int64_t kHoldMs = 500;
constexpr int64_t kUnknownQuietMs = 50;
// With --exit-after-store: how long the closing block 0 may take.
constexpr int64_t kCloseWaitMs = 3000;
constexpr int64_t kWriteWaitMs = 1000;
// Once it ends by itself, its last answer is drained and then left this long
// for the peer to read: exiting hangs up a pseudo-terminal, which drops what
// the peer has not read yet.
constexpr long kLingerMs = 100;
constexpr size_t kUnknownShown = 32;

int64_t NowMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t{ts.tv_sec} * 1000 + ts.tv_nsec / 1000000;
}

struct Options {
  bool device = false;
  uint8_t type = 1;
  uint8_t version[3] = {1, 0, 0};
  std::string store = ".";
  std::string log;
  bool absent = false;
  bool broken = false;
  bool exit_after_store = false;
  uint32_t stall_transfers = 0;  // 0: every transfer
  uint32_t answer_delay_ms = 0;
  sim::ReceiverOptions receiver;
  std::string port;
};

bool ParseNumber(const char* text, uint64_t max, uint64_t* value) {
  if (*text < '0' || *text > '9') return false;
  errno = 0;
  char* end = nullptr;
  const unsigned long long v = strtoull(text, &end, 10);
  if (errno != 0 || *end != '\0' || v > max) return false;
  *value = v;
  return true;
}

bool ParseVersion(const std::string& text, uint8_t version[3]) {
  size_t from = 0;
  for (int i = 0; i < 3; ++i) {
    const size_t dot = i < 2 ? text.find('.', from) : text.size();
    if (dot == std::string::npos) return false;
    uint64_t v;
    if (!ParseNumber(text.substr(from, dot - from).c_str(), 255, &v)) return false;
    version[i] = static_cast<uint8_t>(v);
    from = dot + 1;
  }
  return true;
}

// Each option read lands in *options.
platform::CommandLine MakeCommandLine(Options* options) {
  platform::CommandLine line("tripsim", kUsage);
  const auto count = [](uint64_t min, uint32_t* out) {
    return [min, out](const std::string& text) {
      uint64_t n;
      if (!ParseNumber(text.c_str(), UINT32_MAX, &n) || n < min) return false;
      *out = static_cast<uint32_t>(n);
      return true;
    };
  };
  line.Flag("device", "PORT is an existing terminal device", &options->device)
      .Value("type", "N", "vehicle type in the version reply (default 1)", "a number from 0 to 255",
             [options](const std::string& text) {
               uint64_t n;
               if (!ParseNumber(text.c_str(), 255, &n)) return false;
               options->type = static_cast<uint8_t>(n);
               return true;
             })
      .Value("firmware", "A.B.C", "firmware version in the version reply (default 1.0.0)",
             "A.B.C, each from 0 to 255",
             [options](const std::string& text) { return ParseVersion(text, options->version); })
      .Value("store", "DIR", "where a received file goes, under its base name (default .)",
             &options->store)
      .Value("log", "FILE", "appends one line per event: milliseconds, then the words",
             &options->log)
      .Flag("absent", "the board is not there: nothing is ever answered", &options->absent)
      .Flag("broken-replies", "replies that do not check out", &options->broken)
      .Value("start", "C|G|NAK", "how the transfer is asked for (default C)", "C, G or NAK",
             [options](const std::string& text) {
               if (text == "C" || text == "G") {
                 options->receiver.start = static_cast<uint8_t>(text[0]);
               } else if (text == "NAK") {
                 options->receiver.start = sim::kNak;
               } else {
                 return false;
               }
               return true;
             })
      .Flag("eot-ack", "acknowledge the first EOT (default: NAK it, ACK the second)",
            &options->receiver.ack_first_eot)
      .Value("silent-after", "N",
             "fall silent once N data blocks of a transfer are in, until the\n"
             "next init request (0: block 0 is acknowledged, the data never\n"
             "asked for)",
             "a count",
             [options](const std::string& text) {
               uint64_t n;
               if (!ParseNumber(text.c_str(), UINT32_MAX, &n)) return false;
               options->receiver.silent_after = static_cast<uint32_t>(n);
               return true;
             })
      .Value("stall-transfers", "K", "only the first K transfers fall silent (default: all)",
             "a count above 0", count(1, &options->stall_transfers))
      .Value("nak-every", "N", "refuse every Nth good data block with NAK", "a number above 0",
             count(1, &options->receiver.nak_every))
      .Value("can-at", "N", "answer data block N with CAN CAN", "a number above 0",
             count(1, &options->receiver.can_at))
      .Value("garbage-at", "N", "answer data block N with a garbage byte instead of ACK",
             "a number above 0", count(1, &options->receiver.garbage_at))
      .Value("answer-delay", "MS", "wait MS milliseconds before everything it sends",
             "milliseconds, at most 600000",
             [options](const std::string& text) {
               uint64_t n;
               if (!ParseNumber(text.c_str(), 600000, &n)) return false;
               options->answer_delay_ms = static_cast<uint32_t>(n);
               return true;
             })
      .Flag("exit-after-store",
            "exit once a file is stored and the batch closed (0), or could\n"
            "not be stored (1)",
            &options->exit_after_store);
  return line;
}

// -1 when the options are usable, else the exit status.
int ParseOptions(int argc, char** argv, Options* options) {
  const platform::CommandLine line = MakeCommandLine(options);
  std::vector<std::string> operands;
  if (const int status = line.Run(argc, argv, &operands); status != -1) return status;
  if (operands.empty()) return line.UsageError("no PORT");
  if (operands.size() > 1) return line.UsageError("one PORT only, not also '" + operands[1] + "'");
  options->port = operands[0];
  return -1;
}

// The event log: milliseconds since the start, then the words; each line
// flushed at once so that a test can read it while tripsim runs.
class EventLog {
 public:
  explicit EventLog(int64_t start_ms) : start_ms_(start_ms) {}
  ~EventLog() {
    if (file_ != nullptr) fclose(file_);
  }
  bool Open(const std::string& path) {
    file_ = fopen(path.c_str(), "a");
    return file_ != nullptr;
  }
  void Line(const std::string& words) {
    if (file_ == nullptr || words.empty()) return;
    fprintf(file_, "%lld %s\n", static_cast<long long>(NowMs() - start_ms_), words.c_str());
    fflush(file_);
  }

 private:
  int64_t start_ms_;
  FILE* file_ = nullptr;
};

// Writes all of `bytes`, waiting for room at most kWriteWaitMs at a time (a
// line that nobody reads fills up; the bytes are then dropped).
void WriteAll(int fd, const std::vector<uint8_t>& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    pollfd p{fd, POLLOUT, 0};
    if (n < 0 && errno == EAGAIN && poll(&p, 1, kWriteWaitMs) > 0) continue;
    fprintf(stderr, "tripsim: %zu bytes not sent: %s\n", bytes.size() - done,
            n < 0 && errno != EAGAIN ? strerror(errno) : "the line takes no more");
    return;
  }
}

// The file being received: written to DIR/.NAME.part as it comes and renamed
// to DIR/NAME when complete.
class Store {
 public:
  explicit Store(std::string dir) : dir_(std::move(dir)) {
    while (dir_.size() > 1 && dir_.back() == '/') dir_.pop_back();
  }
  ~Store() { Drop(); }

  void Begin(const std::string& name) {
    Drop();
    std::string base = name.substr(name.rfind('/') + 1);
    if (base.empty() || base == "." || base == "..") base = "unnamed";
    path_ = dir_ + "/" + base;
    part_ = dir_ + "/." + base + ".part";
    file_ = fopen(part_.c_str(), "wb");
    if (file_ == nullptr)
      fprintf(stderr, "tripsim: cannot write %s: %s\n", part_.c_str(), strerror(errno));
  }
  void Append(const std::vector<uint8_t>& data) {
    if (file_ != nullptr && fwrite(data.data(), 1, data.size(), file_) != data.size()) {
      fprintf(stderr, "tripsim: cannot write %s: %s\n", part_.c_str(), strerror(errno));
      Drop();
    }
    size_ += data.size();
  }
  // The log words for the outcome: stored <path> <size>, or store-failed <path>.
  std::string Finish() {
    const bool written = file_ != nullptr && fclose(file_) == 0;
    file_ = nullptr;
    if (!written || rename(part_.c_str(), path_.c_str()) != 0) {
      fprintf(stderr, "tripsim: cannot store %s\n", path_.c_str());
      remove(part_.c_str());
      return "store-failed " + path_;
    }
    part_.clear();
    return "stored " + path_ + " " + std::to_string(size_);
  }
  void Drop() {
    if (file_ != nullptr) fclose(file_);
    file_ = nullptr;
    if (!part_.empty()) remove(part_.c_str());
    part_.clear();
    size_ = 0;
  }

 private:
  std::string dir_;
  std::string path_;
  std::string part_;
  FILE* file_ = nullptr;
  uint64_t size_ = 0;
};

enum class Request { kInit, kVersion, kUpgradeReady };

constexpr uint8_t kInitFrame[] = {0x02, 0x04, 0xA1, 0x01, 0x00, 0x01, 0xCC, 0x00, 0x03};
constexpr uint8_t kVersionFrame[] = {0x02, 0x04, 0xA1, 0xFF, 0x00, 0x01, 0xCC, 0x03,
                                     0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
constexpr uint8_t kUpgradeReadyFrame[] = {0x02, 0x04, 0xA1, 0x03, 0x00, 0x01, 0xCC, 0x00, 0x03};

struct RequestFrame {
  Request request;
  const char* name;
  std::span<const uint8_t> frame;
};

constexpr RequestFrame kRequests[] = {
    {Request::kInit, "init", kInitFrame},
    {Request::kVersion, "version", kVersionFrame},
    {Request::kUpgradeReady, "upgrade-ready", kUpgradeReadyFrame},
};

std::string Hex(const std::vector<uint8_t>& bytes, size_t shown) {
  std::string text;
  char byte[4];
  for (size_t i = 0; i < bytes.size() && i < shown; ++i) {
    snprintf(byte, sizeof byte, i == 0 ? "%02x" : " %02x", bytes[i]);
    text += byte;
  }
  if (bytes.size() > shown) text += " +" + std::to_string(bytes.size() - shown);
  return text;
}

// The board: requests and replies, and the receiver while an upgrade runs.
// Time is in milliseconds of the monotonic clock.
class Board {
 public:
  Board(const Options& options, int fd, EventLog& log)
      : options_(options), fd_(fd), log_(log), store_(options.store) {}

  void OnBytes(const uint8_t* data, size_t size, int64_t now) {
    last_in_ = now;
    for (size_t i = 0; i < size; ++i) {
      // The rest of a frame goes straight on, so that a frame that ends like
      // the start of a request is answered at once: the tool sends requests
      // between transfers, not in the middle of a frame.
      if (held_.empty() && receiver_ && receiver_->in_frame()) {
        passing_.push_back(data[i]);
      } else {
        held_.push_back(data[i]);
        Settle();
      }
      Pass();
    }
  }

  void OnTime(int64_t now) {
    if (!held_.empty() && now - last_in_ >= kHoldMs) {
      passing_.insert(passing_.end(), held_.begin(), held_.end());
      held_.clear();
      Pass();
    }
    if (!unknown_.empty() && now - last_in_ >= kUnknownQuietMs) {
      log_.Line("request unknown " + Hex(unknown_, kUnknownShown));
      unknown_.clear();
    }
    if (receiver_) {
      sim::ReceiverOutput out;
      receiver_->Wait(static_cast<uint32_t>(std::max<int64_t>(0, now - told_)), &out);
      told_ = now;
      Emit(out);
    }
    if (close_by_ && now >= *close_by_) finished_ = true;
  }

  // When OnTime has something to do next, if anything.
  std::optional<int64_t> Deadline() const {
    std::optional<int64_t> at = close_by_;
    const auto take = [&at](int64_t t) { at = at ? std::min(*at, t) : t; };
    if (!held_.empty()) take(last_in_ + kHoldMs);
    if (!unknown_.empty()) take(last_in_ + kUnknownQuietMs);
    if (receiver_) {
      if (const auto due = receiver_->DueIn()) take(told_ + *due);
    }
    return at;
  }

  bool finished() const { return finished_; }
  // The last file received could not be stored.
  bool store_failed() const { return store_failed_; }

 private:
  // Moves held bytes on until they are a whole request, the start of one, or
  // gone. Requests are recognised whatever else is going on (but inside a
  // frame): a stalled transfer ends with an init request.
  void Settle() {
    while (!held_.empty()) {
      bool prefix = false;
      for (const RequestFrame& r : kRequests) {
        const size_t n = std::min(held_.size(), r.frame.size());
        if (!std::equal(held_.begin(), held_.begin() + static_cast<long>(n), r.frame.begin()))
          continue;
        if (held_.size() == r.frame.size()) {
          held_.clear();
          Pass();
          Handle(r);
          return;
        }
        prefix = true;
      }
      if (prefix) return;
      passing_.push_back(held_.front());
      held_.erase(held_.begin());
    }
  }

  void Pass() {
    if (passing_.empty()) return;
    if (receiver_) {
      sim::ReceiverOutput out;
      receiver_->Receive(passing_.data(), passing_.size(), &out);
      told_ = NowMs();
      Emit(out);
    } else {
      unknown_.insert(unknown_.end(), passing_.begin(), passing_.end());
    }
    passing_.clear();
  }

  void Handle(const RequestFrame& r) {
    log_.Line(std::string("request ") + r.name);
    if (options_.absent) return;
    if (receiver_ && receiver_->silent() && r.request != Request::kInit) return;
    // Any request ends a transfer that was going on.
    receiver_.reset();
    store_.Drop();
    Send(Reply(r.request));
    if (r.request != Request::kUpgradeReady) return;
    ++transfers_;
    sim::ReceiverOptions receiver = options_.receiver;
    if (options_.stall_transfers != 0 && transfers_ > options_.stall_transfers) {
      receiver.silent_after.reset();
    }
    receiver_.emplace(receiver);
    sim::ReceiverOutput out;
    receiver_->Start(&out);
    Emit(out);
  }

  std::vector<uint8_t> Reply(Request request) const {
    std::vector<uint8_t> reply(15, 0x00);
    reply[1] = 0x0B;
    reply[2] = 0xA1;
    reply[14] = 0x03;
    switch (request) {
      case Request::kInit:
        reply[0] = 0x02;
        reply[3] = 0x11;
        break;
      case Request::kVersion:
        reply[0] = 0x7F;
        reply[3] = 0xFD;
        reply[7] = options_.type;
        std::copy(options_.version, options_.version + 3, reply.begin() + 9);
        break;
      case Request::kUpgradeReady:
        reply[0] = 0x02;
        reply[3] = 0x13;
        break;
    }
    if (options_.broken) reply[0] = static_cast<uint8_t>(~reply[0]);
    return reply;
  }

  void Emit(const sim::ReceiverOutput& out) {
    // The answer first: the sender waits for it, the log and the file do not.
    // Except at the end of the file: a sender may be gone once it has that
    // answer, and whoever looks then finds the file stored.
    const bool ends_file = std::any_of(out.events.begin(), out.events.end(), [](const auto& e) {
      return e.kind == sim::ReceiverEvent::Kind::kFileDone;
    });
    if (!ends_file) Send(out.send);
    for (const sim::ReceiverEvent& event : out.events) {
      log_.Line(event.words);
      switch (event.kind) {
        case sim::ReceiverEvent::Kind::kHeader:
          store_.Begin(event.name);
          break;
        case sim::ReceiverEvent::Kind::kData:
          store_.Append(event.data);
          break;
        case sim::ReceiverEvent::Kind::kFileDone: {
          const std::string outcome = store_.Finish();
          log_.Line(outcome);
          store_failed_ = outcome.starts_with("store-failed");
          if (options_.exit_after_store) close_by_ = NowMs() + kCloseWaitMs;
          break;
        }
        case sim::ReceiverEvent::Kind::kBatchEnd:
          if (close_by_) finished_ = true;
          break;
        case sim::ReceiverEvent::Kind::kNote:
        case sim::ReceiverEvent::Kind::kSilent:
          break;
      }
    }
    if (ends_file) Send(out.send);
  }

  void Send(const std::vector<uint8_t>& bytes) {
    if (bytes.empty()) return;
    if (options_.answer_delay_ms > 0) {
      const timespec pause{options_.answer_delay_ms / 1000,
                           static_cast<long>(options_.answer_delay_ms % 1000) * 1000000};
      clock_nanosleep(CLOCK_MONOTONIC, 0, &pause, nullptr);
    }
    WriteAll(fd_, bytes);
    told_ = NowMs();  // the receiver's quiet starts after what it sent
  }

  const Options& options_;
  int fd_;
  EventLog& log_;
  Store store_;
  std::vector<uint8_t> held_;     // may still become a request
  std::vector<uint8_t> passing_;  // no request: on to the receiver
  std::vector<uint8_t> unknown_;  // no request and no transfer going on
  int64_t last_in_ = 0;
  std::optional<sim::YmodemReceiver> receiver_;
  int64_t told_ = 0;  // the receiver knows of the time up to here
  uint32_t transfers_ = 0;
  std::optional<int64_t> close_by_;
  bool finished_ = false;
  bool store_failed_ = false;
};

// A terminal device served as it is: a linesim end, or a real serial port.
int OpenDevice(const std::string& port) {
  const int fd = open(port.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0 || !isatty(fd) || !sim::MakeRaw(fd)) {
    fprintf(stderr, "tripsim: cannot use %s as a terminal: %s\n", port.c_str(), strerror(errno));
    return -1;
  }
  return fd;
}

}  // namespace

int main(int argc, char** argv) {
  const int64_t start_ms = NowMs();
  Options options;
  if (const int status = ParseOptions(argc, argv, &options); status != -1) return status;

  EventLog log(start_ms);
  if (!options.log.empty() && !log.Open(options.log)) {
    fprintf(stderr, "tripsim: cannot open the log %s: %s\n", options.log.c_str(), strerror(errno));
    return 1;
  }

  sigset_t waiting;
  sim::CatchStopSignals(&waiting);

  sim::LinkedTerminal terminal;
  const auto finish = [&](int status) {
    sim::RemoveLink(terminal);
    return status;
  };
  int fd = -1;
  if (options.device) {
    fd = OpenDevice(options.port);
  } else {
    std::string why;
    if (sim::OpenLinkedTerminal(options.port, &terminal, &why)) {
      fd = terminal.master;
    } else {
      fprintf(stderr, "tripsim: %s\n", why.c_str());
    }
  }
  if (fd < 0) return finish(1);

  Board board(options, fd, log);
  printf("ready\n");
  fflush(stdout);

  while (sim::g_stop == 0 && !board.finished()) {
    const std::optional<int64_t> deadline = board.Deadline();
    timespec wait{};
    if (deadline) {
      const int64_t left = std::max<int64_t>(0, *deadline - NowMs());
      wait = {static_cast<time_t>(left / 1000), static_cast<long>(left % 1000) * 1000000};
    }
    pollfd p{fd, POLLIN, 0};
    const int ready = ppoll(&p, 1, deadline ? &wait : nullptr, &waiting);
    if (ready < 0 && errno != EINTR) {
      fprintf(stderr, "tripsim: poll: %s\n", strerror(errno));
      return finish(1);
    }
    if (ready > 0) {
      uint8_t buffer[4096];
      ssize_t n;
      while ((n = read(fd, buffer, sizeof buffer)) > 0)
        board.OnBytes(buffer, static_cast<size_t>(n), NowMs());
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
        fprintf(stderr, "tripsim: the line is gone\n");
        return finish(1);
      }
    }
    board.OnTime(NowMs());
  }
  if (board.finished()) {
    tcdrain(fd);
    const timespec linger{0, kLingerMs * 1000000};
    clock_nanosleep(CLOCK_MONOTONIC, 0, &linger, nullptr);
  }
  return finish(board.finished() && board.store_failed() ? 1 : 0);
}
