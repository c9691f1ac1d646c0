// CRC-32, side by side with what it has to beat:
//
//   memory   Crc32 over one 256 MiB buffer, against zlib's crc32 on the same
//            buffer (both must give the same value; checked once).
//   files    the gate's checksum pass: Crc32OfFile through PosixFileSystem on
//            every file of a package of 2,000 files, about 320 MB of mixed
//            sizes (a few over one read chunk), all in the page cache;
//            against a plain open/read/close of the same files through one
//            reused buffer of kCrcChunk bytes.
//
// Results are bytes per second; the labels give the goals, and the program
// ends with the two ratios. The package is made once under /tmp, the first
// time a file case runs, and removed at the end.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/mixed_package.h"
#include "integrity/crc32.h"
#include "platform/file_system.h"
#include "platform/unit_root.h"

namespace {

constexpr size_t kBufferBytes = size_t{256} << 20;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "crc bench: %s\n", what);
  std::abort();
}

// Bytes per second of the last (that is, the measured) run of each case, for
// the ratios printed at the end.
struct Rates {
  double crc_memory = 0, zlib_memory = 0, crc_files = 0, plain_files = 0;
} rates;

// Times the loop itself so that the rate of the final run can be kept.
class RateMeter {
 public:
  RateMeter() : start_(std::chrono::steady_clock::now()) {}
  double Rate(uint64_t bytes) const {
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start_;
    return took.count() > 0 ? static_cast<double>(bytes) / took.count() : 0;
  }

 private:
  std::chrono::steady_clock::time_point start_;
};

// ---------------------------------------------------------------------------
// In memory

// 256 MiB of random bytes (a fixed random state), made on first use.
const std::vector<uint8_t>& Buffer() {
  static const std::vector<uint8_t> buffer = [] {
    std::vector<uint8_t> bytes(kBufferBytes);
    std::mt19937_64 random(20240601);
    for (size_t i = 0; i < bytes.size(); i += 8) {
      const uint64_t word = random();
      std::copy_n(reinterpret_cast<const uint8_t*>(&word), 8, bytes.data() + i);
    }
    const uint32_t ours = Crc32(bytes.data(), bytes.size());
    uLong theirs = crc32(0L, Z_NULL, 0);
    for (size_t done = 0; done < bytes.size();) {
      const uInt n = static_cast<uInt>(std::min<size_t>(bytes.size() - done, 1u << 30));
      theirs = crc32(theirs, bytes.data() + done, n);
      done += n;
    }
    if (ours != static_cast<uint32_t>(theirs))
      Fail("Crc32 and zlib's crc32 disagree on the buffer");
    return bytes;
  }();
  return buffer;
}

void BM_Crc32Memory(benchmark::State& state) {
  const std::vector<uint8_t>& buffer = Buffer();
  const RateMeter meter;
  for (auto _ : state) {
    uint32_t crc = Crc32AddBytes(0xFFFFFFFFu, buffer.data(), buffer.size());
    benchmark::DoNotOptimize(crc);
  }
  rates.crc_memory = meter.Rate(state.iterations() * buffer.size());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * buffer.size()));
  state.SetLabel("goal >= 4x zlib crc32");
}
BENCHMARK(BM_Crc32Memory)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_ZlibCrc32Memory(benchmark::State& state) {
  const std::vector<uint8_t>& buffer = Buffer();
  const RateMeter meter;
  for (auto _ : state) {
    uLong crc = crc32(0L, Z_NULL, 0);
    crc = crc32(crc, buffer.data(), static_cast<uInt>(buffer.size()));
    benchmark::DoNotOptimize(crc);
  }
  rates.zlib_memory = meter.Rate(state.iterations() * buffer.size());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * buffer.size()));
  state.SetLabel("reference for Crc32");
}
BENCHMARK(BM_ZlibCrc32Memory)->UseRealTime()->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------------------
// A package on disk

class Package {
 public:
  Package() : dir_(MakeTempDir()), root_(dir_.string()), files_(root_) {
    for (const bench::PackageFile& file : bench::WriteMixedPackage(dir_ / "SD_CARD")) {
      std::u16string unit = u"\\SD_CARD\\";
      for (char c : file.relative) unit += c == '/' ? u'\\' : static_cast<char16_t>(c);
      unit_paths_.push_back(unit);
      host_paths_.push_back((dir_ / "SD_CARD" / file.relative).string());
      bytes_ += file.size;
    }
  }

  ~Package() {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  platform::FileSystem& files() { return files_; }
  const std::vector<std::u16string>& unit_paths() const { return unit_paths_; }
  const std::vector<std::string>& host_paths() const { return host_paths_; }
  uint64_t bytes() const { return bytes_; }

 private:
  static std::filesystem::path MakeTempDir() {
    char pattern[] = "/tmp/refirm-bench-crc-XXXXXX";
    const char* dir = mkdtemp(pattern);
    if (dir == nullptr) {
      std::perror("mkdtemp");
      std::abort();
    }
    return dir;
  }

  std::filesystem::path dir_;
  platform::UnitRoot root_;
  platform::PosixFileSystem files_;
  std::vector<std::u16string> unit_paths_;
  std::vector<std::string> host_paths_;
  uint64_t bytes_ = 0;
};

std::unique_ptr<Package> package;

// open/read/close of every file through `buffer`; the bytes read.
uint64_t ReadAll(const Package& p, uint8_t* buffer) {
  uint64_t total = 0;
  for (const std::string& path : p.host_paths()) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) Fail("cannot open a package file");
    for (;;) {
      const ssize_t got = read(fd, buffer, kCrcChunk);
      if (got < 0) Fail("cannot read a package file");
      if (got == 0) break;
      total += static_cast<uint64_t>(got);
    }
    close(fd);
  }
  return total;
}

// The package, made and read once (so that it is in the page cache) on first use.
Package& ThePackage() {
  if (!package) {
    package = std::make_unique<Package>();
    std::vector<uint8_t> buffer(kCrcChunk);
    if (ReadAll(*package, buffer.data()) != package->bytes()) Fail("the package reads short");
  }
  return *package;
}

void BM_Crc32OfPackage(benchmark::State& state) {
  Package& p = ThePackage();
  const RateMeter meter;
  for (auto _ : state) {
    for (const std::u16string& path : p.unit_paths()) {
      uint32_t crc = 0;
      if (Crc32OfFile(p.files(), path, &crc) != 0) Fail("Crc32OfFile failed on a package file");
      benchmark::DoNotOptimize(crc);
    }
  }
  rates.crc_files = meter.Rate(state.iterations() * p.bytes());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * p.bytes()));
  state.counters["files"] = static_cast<double>(p.unit_paths().size());
  state.SetLabel("goal >= 0.8x plain read");
}
BENCHMARK(BM_Crc32OfPackage)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_PlainReadOfPackage(benchmark::State& state) {
  Package& p = ThePackage();
  std::vector<uint8_t> buffer(kCrcChunk);
  const RateMeter meter;
  for (auto _ : state) {
    benchmark::DoNotOptimize(ReadAll(p, buffer.data()));
  }
  rates.plain_files = meter.Rate(state.iterations() * p.bytes());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * p.bytes()));
  state.counters["files"] = static_cast<double>(p.unit_paths().size());
  state.SetLabel("reference for Crc32OfFile");
}
BENCHMARK(BM_PlainReadOfPackage)->UseRealTime()->Unit(benchmark::kMillisecond);

void PrintRatio(const char* what, double ours, double theirs, double goal, const char* of) {
  if (ours <= 0 || theirs <= 0) return;  // a case filtered out
  const double ratio = ours / theirs;
  std::printf("%s: %.2fx %s (goal >= %.1fx): %s\n", what, ratio, of, goal,
              ratio >= goal ? "met" : "NOT met");
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  package.reset();
  std::fflush(stdout);
  PrintRatio("Crc32 in memory", rates.crc_memory, rates.zlib_memory, 4.0, "zlib crc32");
  PrintRatio("Crc32OfFile on the package", rates.crc_files, rates.plain_files, 0.8, "plain read");
  return 0;
}
