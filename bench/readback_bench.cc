// The signed read-back of an install against `openssl dgst -sha256` over the
// same files, both reading from the disk:
//
//   read-back  integrity::CheckSignedInstall over \NAND_FLASH\App as the
//              install leaves it (the 2,000-file, 320 MB mixed package in 20
//              folders): each file read from the medium and its SHA-256 held
//              against the package's signed listing;
//   openssl    `openssl dgst -sha256` over the same files in one process.
//
// Before each pass the disk is synced and every file's cached pages dropped
// (posix_fadvise DONTNEED), so that both read cold. Each round runs both,
// the order turning from round to round; the program ends with the medians
// and the read-back's time over openssl's, whose goal is at most 1.1x.
//
// The unit root is made in $REFIRM_BENCH_DIR (default /var/tmp), which must
// be on a disk: a folder in memory is refused.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "bench/disk_root.h"
#include "bench/mixed_package.h"
#include "integrity/installed_check.h"
#include "integrity/sha256.h"
#include "integrity/signed_listing.h"
#include "platform/file_system.h"
#include "platform/unit_root.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr int kRounds = 7;
constexpr double kGoal = 1.1;  // the read-back's time over openssl's, at most
constexpr char16_t kInstalled[] = u"\\NAND_FLASH\\App";
constexpr std::u16string_view kOwnFiles[] = {u"gccache.dat", u"sccache.dat"};

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "read-back bench: %s\n", what);
  std::abort();
}

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double MillisecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

// Runs a program to its end, its standard output to /dev/null; aborts unless
// it exits with 0.
void Run(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  const int started = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (started != 0) Fail("cannot start a tool");
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) Fail("a tool failed");
}

// A unit root whose \NAND_FLASH\App holds the installed package, and the
// package's signed listing.
class Unit {
 public:
  Unit() : dir_(MakeRoot()), root_(dir_.string()), files_(root_) {
    const fs::path apps = dir_ / "NAND_FLASH/App";
    std::vector<integrity::SignedEntry> entries;
    std::vector<char> buffer(1 << 20);
    for (const bench::PackageFile& file : bench::WriteMixedPackage(apps)) {
      const std::string path = (apps / file.relative).string();
      std::ifstream in(path, std::ios::binary);
      integrity::Sha256 sha;
      while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) ||
             in.gcount() > 0) {
        sha.Add(buffer.data(), static_cast<size_t>(in.gcount()));
      }
      entries.push_back({"App/" + file.relative, sha.Finish()});
      paths_.push_back(path);
      bytes_ += file.size;
    }
    std::string clash;
    if (!integrity::SignedListing::Make(std::move(entries), "bench.pem", &listing_, &clash)) {
      Fail("the listing names one file twice");
    }
  }
  ~Unit() {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  // Every file's pages out of the cache, once the disk holds them all.
  void DropCachedPages() const {
    sync();
    for (const std::string& path : paths_) {
      const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) Fail("a file of the install is gone");
      posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
      close(fd);
    }
  }

  platform::FileSystem& files() { return files_; }
  const integrity::SignedListing& listing() const { return listing_; }
  const std::vector<std::string>& paths() const { return paths_; }
  uint64_t bytes() const { return bytes_; }
  const fs::path& dir() const { return dir_; }

 private:
  static fs::path MakeRoot() {
    std::string error;
    const std::string root = bench::MakeDiskRoot("refirm-bench-readback", &error);
    if (root.empty()) Fail(error.c_str());
    return root;
  }

  fs::path dir_;
  platform::UnitRoot root_;
  platform::PosixFileSystem files_;
  integrity::SignedListing listing_;
  std::vector<std::string> paths_;
  uint64_t bytes_ = 0;
};

std::unique_ptr<Unit> unit;

Unit& TheUnit() {
  if (!unit) unit = std::make_unique<Unit>();
  return *unit;
}

enum Figure { kReadBack, kOpenssl, kRatio, kFigures };
std::array<std::vector<double>, kFigures> samples;

double ReadBack(Unit& u) {
  u.DropCachedPages();
  const auto start = std::chrono::steady_clock::now();
  const integrity::InstallCheck check = integrity::CheckSignedInstall(
      u.files(), kInstalled, u.listing(), "App", kOwnFiles, {[](size_t) {}, [] {}});
  const double took = MillisecondsSince(start);
  if (check.fault != integrity::InstallFault::kNone || check.verified != bench::kMixedFiles) {
    Fail("the read-back does not pass the install");
  }
  return took;
}

double Openssl(Unit& u) {
  std::vector<std::string> command = {"openssl", "dgst", "-sha256", "-r"};
  command.insert(command.end(), u.paths().begin(), u.paths().end());
  u.DropCachedPages();
  const auto start = std::chrono::steady_clock::now();
  Run(command);
  return MillisecondsSince(start);
}

void BM_ReadBackVsOpenssl(benchmark::State& state) {
  Unit& u = TheUnit();
  for (auto _ : state) {
    for (int round = 0; round < kRounds; ++round) {
      double read_back = 0, openssl = 0;
      if (round % 2 == 0) {
        read_back = ReadBack(u);
        openssl = Openssl(u);
      } else {
        openssl = Openssl(u);
        read_back = ReadBack(u);
      }
      samples[kReadBack].push_back(read_back);
      samples[kOpenssl].push_back(openssl);
      samples[kRatio].push_back(read_back / openssl);
    }
    state.SetIterationTime(Median(samples[kReadBack]) / 1e3);
  }
  state.counters["openssl_ms"] = Median(samples[kOpenssl]);
  state.counters["ratio"] = Median(samples[kRatio]);
  state.SetLabel("signed read-back, cold, medians; goal <= 1.1x openssl dgst");
}
BENCHMARK(BM_ReadBackVsOpenssl)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void PrintTable() {
  if (samples[kRatio].empty()) return;  // filtered out
  const Unit& u = *unit;
  std::printf("\nUnit root %s; %d files, %.0f MB, read cold; medians of %d rounds\n",
              u.dir().c_str(), bench::kMixedFiles, static_cast<double>(u.bytes()) / 1e6, kRounds);
  std::printf("  signed read-back          %8.1f ms  %6.0f MB/s\n", Median(samples[kReadBack]),
              static_cast<double>(u.bytes()) / 1e3 / Median(samples[kReadBack]));
  std::printf("  openssl dgst -sha256      %8.1f ms  %6.0f MB/s\n", Median(samples[kOpenssl]),
              static_cast<double>(u.bytes()) / 1e3 / Median(samples[kOpenssl]));
  const double ratio = Median(samples[kRatio]);
  std::printf("Read-back / openssl: %.2fx (median of the rounds' ratios), goal <= %.1fx: %s\n",
              ratio, kGoal, ratio <= kGoal ? "met" : "NOT met");
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::fflush(stdout);
  PrintTable();
  unit.reset();
  return 0;
}
