// The TRIP firmware transfer at the unit's rate. A 64 KiB firmware goes
// through build/linesim at 115200 baud (8N1: 11,520 bytes/s):
//
//   tool   the TRIP step's own pieces: the serial port on the line's near
//          end, the init and upgrade-ready requests, CYmodemSender with the
//          file reader; build/tripsim receives at the far end.
//   sz     `sz --ymodem -k` into `rb --ymodem` over a line of the same kind,
//          for comparison (skipped when lrzsz is not installed).
//
// Both are measured on the line itself, from linesim's trace of every byte it
// delivered: the data phase runs from the first byte of data block 1 to the
// ACK of the last data block, and the whole transfer from the start request
// answered by block 0 to the ACK of the closing block. Counters:
//   line_use  payload bytes / (data phase x 11,520 bytes/s), in %; stop and
//             wait with 1K blocks can reach 1024 / 1030 = 99.4 %.
//   around_s  whole transfer less data phase, in seconds.
// Goals for the tool: line_use >= 99 %, around_s <= 0.5.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/file_system.h"
#include "platform/unit_root.h"
#include "tools/sim_process.h"
#include "trip/file_source.h"
#include "trip/serial_port.h"
#include "trip/trip_protocol.h"
#include "trip/ymodem_sender.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kBaud = 115200;
constexpr double kLineBytesPerSecond = kBaud / 10.0;
constexpr size_t kFirmwareBytes = 64 * 1024;
constexpr uint8_t kSoh = 0x01, kStx = 0x02, kEot = 0x04, kAck = 0x06;

// One write of linesim's, as its trace gives it.
struct Delivery {
  double seconds;
  bool forward;  // from the sender's end to the receiver's
  std::vector<uint8_t> bytes;
};

std::vector<Delivery> ReadTrace(const std::string& path) {
  std::vector<Delivery> out;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    double micros = 0;
    std::string direction;
    if (!(words >> micros >> direction)) continue;
    Delivery d{micros / 1e6, direction == "a>b", {}};
    std::string hex;
    while (words >> hex) d.bytes.push_back(static_cast<uint8_t>(std::stoul(hex, nullptr, 16)));
    out.push_back(std::move(d));
  }
  return out;
}

struct Phases {
  double data_s = 0;
  double whole_s = 0;
  size_t payload = 0;
};

// Walks the sender's frames through the trace. Bytes carry the time of the
// write that delivered them.
std::optional<Phases> Analyse(const std::vector<Delivery>& trace) {
  struct Timed {
    double t;
    uint8_t b;
  };
  std::vector<Timed> forward, back;
  for (const Delivery& d : trace) {
    for (uint8_t b : d.bytes) (d.forward ? forward : back).push_back({d.seconds, b});
  }
  // Block 0 starts at the first SOH 00 FF.
  size_t at = 0;
  while (at + 2 < forward.size() &&
         !(forward[at].b == kSoh && forward[at + 1].b == 0x00 && forward[at + 2].b == 0xFF)) {
    ++at;
  }
  if (at + 2 >= forward.size()) return std::nullopt;
  const double header_t = forward[at].t;
  double data_start = -1, eot_t = -1;
  size_t payload = 0;
  bool header = true;
  while (at < forward.size()) {
    const uint8_t kind = forward[at].b;
    if (kind == kEot) {
      eot_t = forward[at].t;
      break;
    }
    const size_t data = kind == kStx ? 1024 : kind == kSoh ? 128 : 0;
    if (data == 0) return std::nullopt;  // the line was clean: nothing else belongs here
    if (!header) {
      if (data_start < 0) data_start = forward[at].t - 1 / kLineBytesPerSecond;
      payload += data;
    }
    header = false;
    at += 3 + data + 2;
  }
  if (data_start < 0 || eot_t < 0) return std::nullopt;

  double start_request = -1, last_data_ack = -1, closing_ack = -1;
  for (const Timed& x : back) {
    if (x.b == 'C' && x.t <= header_t) start_request = x.t;
    if (x.b == kAck && x.t <= eot_t) last_data_ack = x.t;
    if (x.b == kAck) closing_ack = x.t;
  }
  if (start_request < 0 || last_data_ack < 0) return std::nullopt;
  return Phases{last_data_ack - data_start, closing_ack - start_request, payload};
}

std::string Firmware() {
  std::string bytes(kFirmwareBytes, '\0');
  std::mt19937 random(42);
  for (char& b : bytes) b = static_cast<char>(random());
  return bytes;
}

std::string ReadWhole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A scratch folder with the unit (the firmware on its card), the line's ends
// and what the receiver stores.
struct Scratch {
  Scratch() {
    char pattern[] = "/tmp/refirm-bench-ymodem-XXXXXX";
    dir = mkdtemp(pattern);
    fs::create_directories(dir / "unit/SD_CARD/SYSTEM/App");
    fs::create_directories(dir / "unit/dev");
    fs::create_directories(dir / "received");
    std::ofstream(dir / "unit/SD_CARD/SYSTEM/App/W4T_TRIP_ASSISTBOOT.bin", std::ios::binary)
        << firmware;
  }
  ~Scratch() { fs::remove_all(dir); }
  fs::path dir;
  const std::string firmware = Firmware();
};

// The iteration's time is the whole transfer as the line saw it; the
// counters are means over the iterations.
void Report(benchmark::State& state, const Phases& phases) {
  state.SetIterationTime(phases.whole_s);
  const auto add = [&](const char* name, double value) {
    auto& counter = state.counters[name];
    counter = benchmark::Counter(counter.value + value, benchmark::Counter::kAvgIterations);
  };
  add("line_use", 100.0 * phases.payload / (phases.data_s * kLineBytesPerSecond));
  add("around_s", phases.whole_s - phases.data_s);
}

void BM_ToolSender(benchmark::State& state) {
  Scratch scratch;
  for (auto _ : state) {
    const std::string trace = (scratch.dir / "trace").string();
    fs::remove(trace);
    fs::remove(scratch.dir / "received/w4t_trip_assistboot.bin");
    const std::string far_end = (scratch.dir / "far").string();
    sim::SimProcess line, board;
    if (!line.Start(LINESIM_BINARY, {"--baud", std::to_string(kBaud), "--trace", trace,
                                     (scratch.dir / "unit/dev/COM3").string(), far_end}) ||
        !board.Start(TRIPSIM_BINARY,
                     {"--device", "--store", (scratch.dir / "received").string(), far_end})) {
      state.SkipWithError((line.error() + board.error()).c_str());
      return;
    }
    platform::UnitRoot root(scratch.dir / "unit");
    platform::PosixFileSystem files(root);
    platform::SystemClock clock;
    CSerialPort port(root, clock);
    std::FILE* quiet = std::fopen("/dev/null", "w");
    CFileSource reader(files, quiet);
    CYmodemSender sender(&port);

    trip::OpenTripPort(port, trip::kTripBaud);
    trip::TripInit(port, clock);
    trip::TripUpgradeReady(port, clock);
    const std::string path = "\\SD_CARD\\SYSTEM\\App\\W4T_TRIP_ASSISTBOOT.bin";
    reader.Open(path);
    const int32_t result = sender.SendFile(path, kFirmwareBytes, &reader, 1000);
    reader.Close();
    port.Close();
    std::fclose(quiet);
    if (result != 0) {
      state.SkipWithError(("the transfer failed: " + std::to_string(result)).c_str());
      return;
    }
    const auto phases = Analyse(ReadTrace(trace));
    if (!phases) {
      state.SkipWithError("the trace does not show a whole transfer");
      return;
    }
    // The board stores the file once it has taken the EOT; give it a moment.
    for (int i = 0; i < 100 && !fs::exists(scratch.dir / "received/w4t_trip_assistboot.bin"); ++i) {
      usleep(10000);
    }
    if (ReadWhole(scratch.dir / "received/w4t_trip_assistboot.bin") != scratch.firmware) {
      state.SkipWithError("the board stored something else");
      return;
    }
    Report(state, *phases);
  }
  state.SetLabel("goal: line_use >= 99 %, around_s <= 0.5");
}
BENCHMARK(BM_ToolSender)->Iterations(3)->UseManualTime()->Unit(benchmark::kSecond);

// Starts `program` with its standard input and output on the terminal `tty`,
// in `folder`: its process id, or -1.
pid_t StartOnTerminal(const std::vector<std::string>& program, const std::string& tty,
                      const fs::path& folder) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, tty.c_str(), O_RDWR | O_NOCTTY, 0);
  posix_spawn_file_actions_adddup2(&actions, 0, 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  std::vector<std::string> words = program;
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

bool Installed(const char* program) {
  return system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

void BM_SzToRb(benchmark::State& state) {
  if (!Installed("sz") || !Installed("rb")) {
    state.SkipWithError("lrzsz is not installed");
    return;
  }
  Scratch scratch;
  const fs::path source = scratch.dir / "unit/SD_CARD/SYSTEM/App";
  for (auto _ : state) {
    const std::string trace = (scratch.dir / "trace").string();
    fs::remove(trace);
    fs::remove(scratch.dir / "received/W4T_TRIP_ASSISTBOOT.bin");
    const std::string near = (scratch.dir / "near").string(), far = (scratch.dir / "far").string();
    sim::SimProcess line;
    if (!line.Start(LINESIM_BINARY,
                    {"--baud", std::to_string(kBaud), "--trace", trace, near, far})) {
      state.SkipWithError(line.error().c_str());
      return;
    }
    const pid_t rb = StartOnTerminal({"rb", "--ymodem", "-q"}, far, scratch.dir / "received");
    const pid_t sz =
        StartOnTerminal({"sz", "--ymodem", "-k", "-q", "W4T_TRIP_ASSISTBOOT.bin"}, near, source);
    // rb ends after its last ACK; on a pseudo-terminal it may discard that
    // ACK as it leaves, and sz would wait long for it: sz is not waited for.
    int status = 0;
    waitpid(rb, &status, 0);
    usleep(500000);
    kill(sz, SIGKILL);
    waitpid(sz, &status, 0);
    const auto phases = Analyse(ReadTrace(trace));
    if (!phases ||
        ReadWhole(scratch.dir / "received/W4T_TRIP_ASSISTBOOT.bin") != scratch.firmware) {
      state.SkipWithError("sz into rb did not carry the file");
      return;
    }
    Report(state, *phases);
  }
  state.SetLabel("for comparison");
}
BENCHMARK(BM_SzToRb)->Iterations(3)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
