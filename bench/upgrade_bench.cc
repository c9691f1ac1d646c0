// Whole upgrades against the plain tools doing the same work, per file.
//
// For each package shape, each round lays out a fresh unit, runs the built
// tool headless on it (no images and no TRIP firmware, so nothing is flashed
// or sent) and times its phases from the run log; it lays the same package
// out again and times the plain tools on it (the two take turns to go
// first):
//
//   gate (status 106, first to last update)   a bare loop over the listings
//                                             of the folders the gate reads:
//                                             open, read in 5,000,000-byte
//                                             chunks, CRC-32, close
//   copy (104, first to last update)          cp -r of the App folder
//   clean-up (101 up to the closing line)     rm -rf of the package folder
//   the tool's own time                       the gate's, the copy's and the
//                                             clean-up's peers, plus sync and
//                                             a read of every copied file
//                                             from the medium (the tool's
//                                             durability and read-back)
//
// "The tool's own time" is the run's time less that of the same run on a
// one-file package: the deliberate waits (the start-up timer, the pauses
// around the shutdown of the other applications, the completion box) and
// what a run costs whatever the package.
//
//   refirm-bench-upgrade [--rounds N] [--only NAME[,NAME]] [--syscalls]
//
// REFIRM_BENCH_TOOL names another build of the tool to run instead.
// --syscalls also runs each shape once under strace and gives the system
// calls per file of each phase beside those of the peers. The unit lives in
// $REFIRM_BENCH_DIR (default /var/tmp), which must be on a disk.

#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/mixed_package.h"
#include "integrity/crc32.h"

namespace fs = std::filesystem;

namespace {

[[noreturn]] void Fail(const std::string& what) {
  fprintf(stderr, "refirm-bench-upgrade: %s\n", what.c_str());
  exit(1);
}

double Seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// Runs a program to its end; its output goes to `out` (or nowhere).
void Run(const std::vector<std::string>& args, const std::string& out = "/dev/null") {
  const pid_t pid = fork();
  if (pid < 0) Fail("fork failed");
  if (pid == 0) {
    const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, 1);
    dup2(fd, 2);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) Fail("failed: " + args[0] + " " + args[1]);
}

double Timed(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return Seconds(std::chrono::steady_clock::now() - start);
}

void WriteFile(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// ---- package shapes --------------------------------------------------------

struct Shape {
  std::string name;
  std::string label;
  // Writes the App folder's files into `app`.
  std::function<void(const fs::path& app)> write;
};

void SmallFiles(const fs::path& folder, int from, int count, size_t size) {
  fs::create_directories(folder);
  std::string bytes(size, '\0');
  for (int i = from; i < from + count; ++i) {
    for (size_t k = 0; k < size; k += 64) bytes[k] = static_cast<char>(i * 31 + k);
    char name[32];
    snprintf(name, sizeof name, "F%06d.BIN", i);
    WriteFile(folder / name, bytes);
  }
}

std::vector<Shape> Shapes() {
  return {
      {"2k", "2,000 mixed files, 320 MB",
       [](const fs::path& app) {
         const fs::path staging = app.parent_path() / "mixed";
         bench::WriteMixedPackage(staging, bench::Layout::kApplications);
         for (const auto& entry : fs::directory_iterator(staging)) {
           fs::rename(entry.path(), app / entry.path().filename());
         }
         fs::remove(staging);
       }},
      {"10k", "10,000 x 4 KiB",
       [](const fs::path& app) {
         SmallFiles(app, 0, 5000, 4096);
         SmallFiles(app / "Kivelstone", 5000, 5000, 4096);
       }},
      {"100k-folders", "100,000 x 1 KiB in folders",
       [](const fs::path& app) {
         SmallFiles(app, 0, 3, 1024);
         for (int d = 0; d < 100; ++d) {
           char name[16];
           snprintf(name, sizeof name, "D%02d", d);
           SmallFiles(app / name, 3 + d * 1000, 1000, 1024);
         }
       }},
      {"100k-app", "100,000 x 1 KiB in App",
       [](const fs::path& app) {
         SmallFiles(app, 0, 50000, 1024);
         SmallFiles(app / "Kivelstone", 50000, 50000, 1024);
       }},
      {"1g", "1 GiB + 100 files",
       [](const fs::path& app) {
         SmallFiles(app, 0, 100, 65536);
         std::ofstream big(app / "MAP.DAT", std::ios::binary);
         std::string chunk(1 << 20, '\0');
         for (int i = 0; i < 1024; ++i) {
           for (size_t k = 0; k < chunk.size(); k += 512) chunk[k] = static_cast<char>(i + k);
           big.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
         }
       }},
      {"one", "one file (the waits)", [](const fs::path& app) { SmallFiles(app, 0, 1, 16); }},
  };
}

// ---- the unit --------------------------------------------------------------

struct Unit {
  fs::path dir;  // the bench's folder
  fs::path root() const { return dir / "unit"; }
  fs::path package() const { return root() / "SD_CARD" / "SYSTEM"; }
  fs::path app() const { return package() / "App"; }
};

void LayOut(const Unit& unit, const Shape& shape) {
  fs::remove_all(unit.root());
  const fs::path r = unit.root();
  for (const char* d :
       {"SD_CARD/SYSTEM/App", "NAND_FLASH/App", "Windows", "Temp", "_Temp", "dev"}) {
    fs::create_directories(r / d);
  }
  shape.write(unit.app());
  WriteFile(unit.package() / "version_VD4.ini", "VD4|2.0|b1|o1|a1|X|RA2T10|150");
  Run({REFIRM_PACK_BINARY, "manifests", unit.package().string()});
  WriteFile(r / "NAND_FLASH/App/version_VD4.ini", "VD4|1.0|b1|o1|a1|X|RA2T10|140");
  WriteFile(r / "NAND_FLASH/touch.dat", "calibration");
  WriteFile(r / "NAND_FLASH/App/gccache.dat", "unit cache");
  WriteFile(r / "dev/GDS1", "");
  // Laid out and on the disk: neither side pays for the writing. Then a
  // pause, so that both sides start from a machine at rest: on a virtual
  // machine, memory freed a moment ago is quicker to take again than memory
  // that has been free a while (the tool reaches its copy seconds into its
  // run, a peer at once), which alone moved a 1 GiB copy from 0.2 s to 0.7 s.
  sync();
  std::this_thread::sleep_for(std::chrono::seconds(3));
}

// The run log's events that the phases are timed by.
struct Timeline {
  std::map<int, std::pair<long long, long long>> status;  // code -> first, last t
  std::optional<long long> closing, end;
};

long long Number(const std::string& line, const char* key) {
  const size_t at = line.find(key);
  return at == std::string::npos ? -1 : atoll(line.c_str() + at + strlen(key));
}

Timeline ReadTimeline(const fs::path& log) {
  Timeline timeline;
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) {
    const long long t = Number(line, "{\"t\":");
    if (line.find("\"event\":\"status\"") != std::string::npos) {
      const int code = static_cast<int>(Number(line, "\"code\":"));
      auto [it, fresh] = timeline.status.emplace(code, std::make_pair(t, t));
      if (!fresh) it->second.second = t;
    } else if (line.find("\"event\":\"closing\"") != std::string::npos) {
      timeline.closing = t;
    } else if (line.find("\"event\":\"end\"") != std::string::npos) {
      timeline.end = t;
    }
  }
  return timeline;
}

bool LogEnded(const fs::path& log) {
  std::ifstream in(log);
  std::stringstream text;
  text << in.rdbuf();
  return text.str().find("\"event\":\"end\"") != std::string::npos;
}

// One headless run to its end event (after which the tool waits for the
// reboot forever); `wrapper` goes in front, such as strace.
Timeline RunTool(const Unit& unit, const std::vector<std::string>& wrapper = {}) {
  const fs::path log = unit.dir / "run.log";
  fs::remove(log);
  std::vector<std::string> args = wrapper;
  const char* tool = getenv("REFIRM_BENCH_TOOL");  // another build of the tool
  args.push_back(tool != nullptr ? tool : REFIRM_BINARY);
  for (const char* a : {"--headless", "--root"}) args.push_back(a);
  args.push_back(unit.root().string());
  args.push_back("--log");
  args.push_back(log.string());
  const pid_t pid = fork();
  if (pid < 0) Fail("fork failed");
  if (pid == 0) {
    setpgid(0, 0);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(10);
  int status = 0;
  bool ended = false;
  while (!ended && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (waitpid(pid, &status, WNOHANG) == pid) break;
    ended = LogEnded(log);
  }
  kill(-pid, SIGTERM);
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  const Timeline timeline = ReadTimeline(log);
  if (!timeline.end) Fail("the tool did not finish; its log: " + log.string());
  return timeline;
}

// ---- the peers -------------------------------------------------------------

// The folders whose own files the gate reads.
std::array<fs::path, 2> GateFolders(const Unit& unit) {
  return {unit.app(), unit.app() / "Kivelstone"};
}

// The gate's peer: lists the gate's folders and reads and sums each plain
// file.
void CrcLoop(const Unit& unit) {
  // A buffer as fresh as the tool's, which starts a new process each run:
  // its pages come in as the reads first reach them.
  void* mapped =
      mmap(nullptr, kCrcChunk, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) Fail("cannot map the checksum buffer");
  const std::span<uint8_t> buffer(static_cast<uint8_t*>(mapped), kCrcChunk);
  uint32_t sum = 0;
  for (const fs::path& folder : GateFolders(unit)) {
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) continue;
    const int at = dirfd(dir);
    while (const dirent* entry = readdir(dir)) {
      if (entry->d_type != DT_REG) continue;
      const int fd = openat(at, entry->d_name, O_RDONLY | O_CLOEXEC);
      if (fd < 0) Fail("cannot open " + (folder / entry->d_name).string());
      uint32_t crc = 0xFFFFFFFFu;
      for (ssize_t n; (n = read(fd, buffer.data(), buffer.size())) > 0;) {
        crc = Crc32AddBytes(crc, buffer.data(), static_cast<size_t>(n));
      }
      close(fd);
      sum ^= ~crc;
    }
    closedir(dir);
  }
  munmap(mapped, kCrcChunk);
  benchmark::DoNotOptimize(sum);
}

// Every file below `folder`, read from the medium.
void ReadFromMedium(const fs::path& folder) {
  static std::vector<uint8_t> buffer(kCrcChunk);
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    const int fd = open(entry.path().c_str(), O_RDONLY | O_CLOEXEC);
    posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    while (read(fd, buffer.data(), buffer.size()) > 0) {
    }
    close(fd);
  }
}

struct Peers {
  double crc = 0, copy = 0, sync = 0, read_back = 0, remove = 0;
  double work() const { return crc + copy + sync + read_back + remove; }
};

Peers RunPeers(const Unit& unit) {
  Peers p;
  const fs::path target = unit.root() / "NAND_FLASH" / "Copy";
  p.crc = Timed([&] { CrcLoop(unit); });
  p.copy = Timed([&] { Run({"cp", "-r", unit.app().string(), target.string()}); });
  p.sync = Timed([&] { Run({"sync"}); });
  p.read_back = Timed([&] { ReadFromMedium(target); });
  p.remove = Timed([&] { Run({"rm", "-rf", unit.package().string()}); });
  return p;
}

// ---- figures ---------------------------------------------------------------

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

struct Figures {
  std::vector<double> gate, copy, clean_up, run;
  std::vector<double> peer_crc, peer_copy, peer_remove, peer_work;
};

double Phase(const Timeline& t, int code) {
  const auto it = t.status.find(code);
  return it == t.status.end() ? 0 : (it->second.second - it->second.first) / 1000.0;
}

double CleanUp(const Timeline& t) {
  const auto it = t.status.find(101);
  if (it == t.status.end() || !t.closing) return 0;
  return (*t.closing - it->second.first) / 1000.0;
}

std::string Ratio(double a, double b) {
  if (b <= 0) return "-";
  char text[32];
  snprintf(text, sizeof text, "%.2f", a / b);
  return text;
}

// ---- system calls per file -------------------------------------------------

// The system calls of the trace `path` made while the tool's log was
// between the first and the last write of each phase's marker.
struct TracedPhases {
  long long gate = 0, copy = 0, clean_up = 0;
};

TracedPhases CountTraced(const fs::path& path) {
  // A line of `strace -f -y -o`: "PID syscall(args) = result". The run
  // log's writes carry the events, in batches: a phase is the span of the
  // writes that hold its status updates.
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  auto first_with = [&](const std::string& text, size_t from) {
    for (size_t i = from; i < lines.size(); ++i) {
      if (lines[i].find("run.log") != std::string::npos &&
          lines[i].find(text) != std::string::npos) {
        return i;
      }
    }
    return lines.size();
  };
  // From the first write that holds `start` to the last that holds `stop`.
  auto span = [&](const std::string& start, const std::string& stop) -> long long {
    const size_t a = first_with(start, 0);
    size_t b = lines.size();
    for (size_t i = first_with(stop, a); i < lines.size(); i = first_with(stop, i + 1)) b = i;
    if (a >= lines.size() || b >= lines.size()) return 0;
    long long calls = 0;
    for (size_t i = a; i < b; ++i) {
      // Resumptions and signals are no calls of their own.
      if (lines[i].find("resumed>") == std::string::npos &&
          lines[i].find("--- ") == std::string::npos &&
          lines[i].find("+++ ") == std::string::npos) {
        ++calls;
      }
    }
    return calls;
  };
  TracedPhases phases;
  phases.gate = span("\\\"code\\\":106", "\\\"code\\\":106");
  phases.copy = span("\\\"code\\\":104", "\\\"code\\\":104");
  phases.clean_up = span("\\\"code\\\":101", "\\\"event\\\":\\\"closing");
  return phases;
}

long long StraceCount(const std::vector<std::string>& command, const fs::path& out) {
  std::vector<std::string> args = {"strace", "-f", "-c", "-o", out.string()};
  args.insert(args.end(), command.begin(), command.end());
  Run(args);
  std::ifstream in(out);
  long long total = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.find("total") != std::string::npos) {
      std::istringstream fields(line);
      std::string a, b, c, calls;
      fields >> a >> b >> c >> calls;
      total = atoll(calls.c_str());
    }
  }
  return total;
}

void Syscalls(const Unit& unit, const Shape& shape) {
  LayOut(unit, shape);
  size_t files = 0;  // the gate's
  for (const fs::path& folder : GateFolders(unit)) {
    for (const auto& entry : fs::directory_iterator(folder)) files += entry.is_regular_file();
  }
  uint32_t all = 0;
  for (const auto& entry : fs::recursive_directory_iterator(unit.app()))
    all += entry.is_regular_file();
  const fs::path trace = unit.dir / "trace";
  RunTool(unit, {"strace", "-f", "-y", "-s", "1000000", "-o", trace.string()});
  const TracedPhases tool = CountTraced(trace);
  LayOut(unit, shape);
  const long long cp =
      StraceCount({"cp", "-r", unit.app().string(), (unit.root() / "NAND_FLASH" / "Copy").string()},
                  unit.dir / "cp.strace");
  const long long rm = StraceCount({"rm", "-rf", unit.package().string()}, unit.dir / "rm.strace");
  auto per = [](long long calls, size_t n) { return n == 0 ? 0.0 : double(calls) / n; };
  printf(
      "  %-28s gate %.1f (bare loop 4.0) | copy %.1f (cp -r %.1f) | clean-up %.1f (rm -rf %.1f)\n",
      shape.label.c_str(), per(tool.gate, files), per(tool.copy, all), per(cp, all),
      per(tool.clean_up, all), per(rm, all));
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 5;
  std::string only;
  bool syscalls = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--rounds" && i + 1 < argc) {
      rounds = std::max(1, atoi(argv[++i]));
    } else if (arg == "--only" && i + 1 < argc) {
      only = "," + std::string(argv[++i]) + ",";
    } else if (arg == "--syscalls") {
      syscalls = true;
    } else {
      fprintf(stderr, "usage: refirm-bench-upgrade [--rounds N] [--only NAME,...] [--syscalls]\n");
      return 2;
    }
  }
  const char* base = getenv("REFIRM_BENCH_DIR");
  Unit unit{fs::path(base != nullptr ? base : "/var/tmp") /
            ("refirm-bench-upgrade-" + std::to_string(getpid()))};
  fs::create_directories(unit.dir);

  const std::vector<Shape> shapes = Shapes();
  const Shape& waits_shape = shapes.back();
  // The waits: the same run on a one-file package.
  std::vector<double> waits;
  for (int r = 0; r < rounds; ++r) {
    LayOut(unit, waits_shape);
    waits.push_back(*RunTool(unit).end / 1000.0);
  }
  const double wait = Median(waits);
  printf("whole upgrades, %d rounds, medians; the run on one file (the waits): %.2f s\n", rounds,
         wait);
  printf("%-28s | %-22s | %-22s | %-22s | %s\n", "package", "gate / bare CRC loop", "copy / cp -r",
         "clean-up / rm -rf", "own time / peers' work");
  for (const Shape& shape : shapes) {
    if (&shape == &waits_shape) continue;
    if (!only.empty() && only.find("," + shape.name + ",") == std::string::npos) continue;
    Figures f;
    for (int r = 0; r < rounds; ++r) {
      // Who goes first changes each round, so neither side inherits the
      // other's writeback every time.
      for (const bool tool_turn : {r % 2 == 0, r % 2 != 0}) {
        LayOut(unit, shape);
        if (tool_turn) {
          const Timeline t = RunTool(unit);
          f.gate.push_back(Phase(t, 106));
          f.copy.push_back(Phase(t, 104));
          f.clean_up.push_back(CleanUp(t));
          f.run.push_back(*t.end / 1000.0 - wait);
        } else {
          const Peers p = RunPeers(unit);
          f.peer_crc.push_back(p.crc);
          f.peer_copy.push_back(p.copy);
          f.peer_remove.push_back(p.remove);
          f.peer_work.push_back(p.work());
        }
      }
    }
    const bool gate_counts = shape.name != "100k-folders";  // it reads 3 files
    auto cell = [](double a, double b) {
      char text[64];
      snprintf(text, sizeof text, "%s (%.2f/%.2f s)", Ratio(a, b).c_str(), a, b);
      return std::string(text);
    };
    printf("%-28s | %-22s | %-22s | %-22s | %s\n", shape.label.c_str(),
           gate_counts ? cell(Median(f.gate), Median(f.peer_crc)).c_str() : "(3 files)",
           cell(Median(f.copy), Median(f.peer_copy)).c_str(),
           cell(Median(f.clean_up), Median(f.peer_remove)).c_str(),
           cell(Median(f.run), Median(f.peer_work)).c_str());
    fflush(stdout);
  }
  if (syscalls) {
    printf("\nsystem calls per file (strace), the tool's phase and its peer:\n");
    for (const Shape& shape : shapes) {
      if (&shape == &waits_shape || shape.name == "1g") continue;
      if (!only.empty() && only.find("," + shape.name + ",") == std::string::npos) continue;
      Syscalls(unit, shape);
    }
  }
  fs::remove_all(unit.dir);
  return 0;
}
