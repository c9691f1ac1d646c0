// linesim: a serial cable between two pseudo-terminals, for tests and
// benchmarks. What is written on one end comes out of the other, paced at the
// line's rate, optionally with bit errors and lost bytes. See --help.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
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
#include <deque>
#include <string>
#include <vector>

#include "platform/command_line.h"
#include "tools/sim_terminal.h"

namespace {

constexpr char kUsage[] =
    "usage: linesim [options] A B\n"
    "\n"
    "Opens two pseudo-terminals, makes A and B symbolic links to them (replacing\n"
    "what is there) and joins them like a null-modem cable: what is written on A\n"
    "comes out of B and the other way round. It prints \"ready\" once the links are\n"
    "there and runs until SIGTERM or SIGINT (then removes the links).\n";
constexpr int64_t kNsPerSecond = 1000000000;
// While a peer does not take its bytes, look again this often.
constexpr int64_t kBlockedRetryNs = 10000000;
// While bytes stream, writes are at least this far apart: each carries the
// bytes that fell due meanwhile (none early, none later than this), and the
// process wakes a few thousand times a second instead of once per byte. The
// last byte of a burst goes at its time, as the peer is waiting for it.
constexpr int64_t kBatchNs = 250000;

int64_t NowNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t{ts.tv_sec} * kNsPerSecond + ts.tv_nsec;
}

struct Options {
  uint64_t baud = 115200;
  double bit_errors = 0;
  double lost_bytes = 0;
  uint64_t stream = 1;
  std::string trace;
  std::string a;
  std::string b;
};

bool ParseNumber(const char* text, uint64_t min, uint64_t max, uint64_t* value) {
  if (text == nullptr || *text < '0' || *text > '9') return false;
  errno = 0;
  char* end = nullptr;
  const unsigned long long v = strtoull(text, &end, 10);
  if (errno != 0 || *end != '\0' || v < min || v > max) return false;
  *value = v;
  return true;
}

bool ParseProbability(const char* text, double* value) {
  if (text == nullptr || *text == '\0') return false;
  char* end = nullptr;
  const double v = strtod(text, &end);
  if (*end != '\0' || !(v >= 0 && v <= 1)) return false;
  *value = v;
  return true;
}

// -1 when the options are usable, else the exit status.
int ParseOptions(int argc, char** argv, Options* options) {
  platform::CommandLine line("linesim", kUsage);
  line.Value("baud", "N", "each direction carries N/10 bytes per second (default 115200)",
             "a rate from 10 to 100000000",
             [options](const std::string& text) {
               return ParseNumber(text.c_str(), 10, 100000000, &options->baud);
             })
      .Value("bit-errors", "P", "each byte has one bit flipped with probability P (0 to 1)",
             "a probability from 0 to 1",
             [options](const std::string& text) {
               return ParseProbability(text.c_str(), &options->bit_errors);
             })
      .Value("lost-bytes", "P", "each byte is dropped with probability P; its line time passes",
             "a probability from 0 to 1",
             [options](const std::string& text) {
               return ParseProbability(text.c_str(), &options->lost_bytes);
             })
      .Value("stream", "N", "which pseudo-random sequence decides the errors (default 1)",
             "a number",
             [options](const std::string& text) {
               return ParseNumber(text.c_str(), 0, UINT64_MAX, &options->stream);
             })
      .Value("trace", "FILE",
             "one line per delivery: microseconds since the start, a>b or\n"
             "b>a, the bytes in hex",
             &options->trace);
  std::vector<std::string> ends;
  if (const int status = line.Run(argc, argv, &ends); status != -1) return status;
  if (ends.size() != 2) return line.UsageError("two ends A and B are needed");
  options->a = ends[0];
  options->b = ends[1];
  return -1;
}

// A small pseudo-random generator (splitmix64): the same stream number gives
// the same errors for the same bytes.
class Random {
 public:
  explicit Random(uint64_t state) : state_(state) {}
  uint64_t Next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15u);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    return z ^ (z >> 31);
  }
  bool Chance(double p) { return static_cast<double>(Next() >> 11) * 0x1.0p-53 < p; }

 private:
  uint64_t state_;
};

// One direction of the cable. A byte read from `from` gets its time on the
// line at once: it starts when it arrives or when the byte before it is
// through, whichever is later, and is delivered to `to` at its start (see
// kBatchNs).
class Direction {
 public:
  Direction(const char* name, int from, int to, const Options& options, uint64_t stream)
      : name_(name),
        from_(from),
        to_(to),
        options_(options),
        random_(stream),
        step_ns_(static_cast<int64_t>(10 * kNsPerSecond / options.baud)),
        step_rest_(10 * kNsPerSecond % options.baud) {}

  int from() const { return from_; }
  bool idle() const { return queue_.empty() && outbox_.empty(); }
  bool blocked() const { return !outbox_.empty(); }

  // The bytes that arrived at `now` (since the start).
  void Arrive(const uint8_t* data, size_t size, int64_t now) {
    for (size_t i = 0; i < size; ++i) {
      int64_t due = now;
      if (started_) {
        // One byte time after the last start, the fraction of a nanosecond
        // carried on so that the rate is exact over a long run.
        int64_t next = last_due_ + step_ns_;
        carry_ += step_rest_;
        if (carry_ >= options_.baud) {
          carry_ -= options_.baud;
          ++next;
        }
        if (next > now) {
          due = next;
        } else {
          carry_ = 0;  // the line was idle
        }
      }
      started_ = true;
      last_due_ = due;
      Byte byte{data[i], random_.Chance(options_.lost_bytes), due};
      if (random_.Chance(options_.bit_errors))
        byte.value ^= static_cast<uint8_t>(1u << (random_.Next() % 8));
      queue_.push_back(byte);
    }
  }

  // Delivers the bytes whose time has come, in one write; what the peer does
  // not take waits. Returns false on a failed write.
  bool Deliver(int64_t now, FILE* trace) {
    // The last byte of a burst is not held back: the peer answers it.
    const bool burst_over = !queue_.empty() && queue_.back().due <= now;
    if (outbox_.empty() && now < last_write_ + kBatchNs && !burst_over) return true;
    while (!queue_.empty() && queue_.front().due <= now) {
      if (!queue_.front().lost) outbox_.push_back(queue_.front().value);
      queue_.pop_front();
    }
    if (outbox_.empty()) return true;
    const ssize_t n = write(to_, outbox_.data(), outbox_.size());
    if (n < 0) return errno == EAGAIN || errno == EINTR;
    if (trace != nullptr) {
      fprintf(trace, "%lld %s", static_cast<long long>(now / 1000), name_);
      for (ssize_t i = 0; i < n; ++i) fprintf(trace, " %02x", outbox_[static_cast<size_t>(i)]);
      fputc('\n', trace);
    }
    outbox_.erase(outbox_.begin(), outbox_.begin() + n);
    last_write_ = now;
    return true;
  }

  // When Deliver has something to do, if a byte waits on the line.
  int64_t NextWake() const {
    if (queue_.empty()) return INT64_MAX;
    return std::max(queue_.front().due, std::min(last_write_ + kBatchNs, queue_.back().due));
  }

 private:
  struct Byte {
    uint8_t value;
    bool lost;
    int64_t due;
  };

  const char* name_;
  int from_;
  int to_;
  const Options& options_;
  Random random_;
  int64_t step_ns_;
  uint64_t step_rest_;
  uint64_t carry_ = 0;
  bool started_ = false;
  int64_t last_due_ = 0;
  int64_t last_write_ = -kBatchNs;
  std::deque<Byte> queue_;
  std::vector<uint8_t> outbox_;
};

}  // namespace

int main(int argc, char** argv) {
  const int64_t start = NowNs();
  Options options;
  if (const int status = ParseOptions(argc, argv, &options); status != -1) return status;

  FILE* trace = nullptr;
  if (!options.trace.empty() && (trace = fopen(options.trace.c_str(), "w")) == nullptr) {
    fprintf(stderr, "linesim: cannot write %s: %s\n", options.trace.c_str(), strerror(errno));
    return 1;
  }

  sigset_t waiting;
  sim::CatchStopSignals(&waiting);
  // Wake-ups on time to the microsecond, not within the default 50 us slack.
  prctl(PR_SET_TIMERSLACK, 1UL);

  sim::LinkedTerminal a, b;
  const auto finish = [&](int status) {
    sim::RemoveLink(a);
    sim::RemoveLink(b);
    if (trace != nullptr) fclose(trace);
    return status;
  };
  std::string why;
  if (!sim::OpenLinkedTerminal(options.a, &a, &why) ||
      !sim::OpenLinkedTerminal(options.b, &b, &why)) {
    fprintf(stderr, "linesim: %s\n", why.c_str());
    return finish(1);
  }

  Direction directions[] = {
      Direction("a>b", a.master, b.master, options, options.stream * 2),
      Direction("b>a", b.master, a.master, options, options.stream * 2 + 1),
  };
  printf("ready\n");
  fflush(stdout);

  while (sim::g_stop == 0) {
    int64_t now = NowNs() - start;
    int64_t next = INT64_MAX;
    bool idle = true;
    for (Direction& d : directions) {
      if (!d.Deliver(now, trace)) {
        fprintf(stderr, "linesim: write: %s\n", strerror(errno));
        return finish(1);
      }
      next = std::min(next, d.blocked() ? now + kBlockedRetryNs : d.NextWake());
      idle = idle && d.idle();
    }
    if (idle && trace != nullptr) fflush(trace);

    pollfd fds[2] = {{a.master, POLLIN, 0}, {b.master, POLLIN, 0}};
    timespec wait{};
    if (next != INT64_MAX) {
      const int64_t left = std::max<int64_t>(0, next - (NowNs() - start));
      wait = {static_cast<time_t>(left / kNsPerSecond), static_cast<long>(left % kNsPerSecond)};
    }
    const int ready = ppoll(fds, 2, next != INT64_MAX ? &wait : nullptr, &waiting);
    if (ready < 0 && errno != EINTR) {
      fprintf(stderr, "linesim: poll: %s\n", strerror(errno));
      return finish(1);
    }
    if (ready <= 0) continue;
    now = NowNs() - start;
    for (size_t i = 0; i < 2; ++i) {
      if (fds[i].revents == 0) continue;
      Direction& d = directions[i];
      uint8_t buffer[4096];
      ssize_t n;
      while ((n = read(d.from(), buffer, sizeof buffer)) > 0)
        d.Arrive(buffer, static_cast<size_t>(n), now);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
        fprintf(stderr, "linesim: read: %s\n", n == 0 ? "end of file" : strerror(errno));
        return finish(1);
      }
    }
  }
  return finish(0);
}
