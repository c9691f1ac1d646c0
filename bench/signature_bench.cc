// The gate on a signed package, side by side with what it adds to:
//
//   unsigned   the gate of a unit without keys: the unit's CRC manifests
//              made from every file and compared with the package's;
//   signed     the same gate on a unit that trusts a key: the SHA-256 of
//              each file taken from the CRC pass's reads, the signature
//              verified, every listed file matched and none left unlisted;
//   openssl    `openssl dgst -sha256` over the same files in one process,
//              the cost of the digests alone;
//   refusals   a package without a signed manifest, and one with a forged
//              manifest of 100,000 lines, on the same unit: what refusing
//              costs, whatever the package's size;
//   100k       the signed gate on a package of 100,000 files of 1 KiB in
//              100 folders of App, which the walk of the package hashes
//              file by file, against `find App -type f -exec openssl dgst
//              -sha256 {} +` on the same files: the cost per file.
//
// The package is the 2,000-file, 320 MB mixed package in a package's App
// layout (and, for 100k, the small files), each signed once by the openssl
// tool, all in the page cache. Results are bytes per second; the program
// ends with the signed gate's rate as a share of the unsigned gate's and of
// openssl's, and its time on the small files as a share of openssl's.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/paths.h"
#include "bench/mixed_package.h"
#include "integrity/crc32.h"
#include "integrity/crc_gate.h"
#include "integrity/package_keys.h"
#include "integrity/package_signature.h"
#include "platform/file_system.h"
#include "platform/unit_root.h"

namespace {

namespace fs = std::filesystem;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "signature bench: %s\n", what);
  std::abort();
}

void Run(const std::string& command) {
  if (std::system(command.c_str()) != 0) Fail(command.c_str());
}

void WriteFile(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) Fail("cannot write a file");
}

struct Rates {
  double unsigned_gate = 0, signed_gate = 0, openssl = 0;
  double small_signed_gate = 0, small_openssl = 0;  // seconds a round
} rates;

double Rate(std::chrono::steady_clock::time_point start, uint64_t bytes) {
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  return took.count() > 0 ? static_cast<double>(bytes) / took.count() : 0;
}

// 100,000 files of 1 KiB in App: three directly in it, the rest in 100
// folders D00..D99 of 1,000 each.
std::vector<bench::PackageFile> WriteSmallFiles(const fs::path& app) {
  std::vector<bench::PackageFile> files;
  std::string bytes(1024, '\0');
  for (int i = 0; i < 100000; ++i) {
    for (size_t k = 0; k < bytes.size(); k += 64) bytes[k] = static_cast<char>(i * 31 + k);
    char name[32];
    if (i < 3) {
      std::snprintf(name, sizeof name, "F%06d.BIN", i);
    } else {
      std::snprintf(name, sizeof name, "D%02d/F%06d.BIN", (i - 3) / 1000, i);
    }
    fs::create_directories((app / name).parent_path());
    WriteFile(app / name, bytes);
    files.push_back({name, bytes.size()});
  }
  return files;
}

// A unit root with the signed package on its card and the key in its
// trusted folder.
class Unit {
 public:
  explicit Unit(const std::function<std::vector<bench::PackageFile>(const fs::path& app)>& write)
      : dir_(MakeTempDir()), root_(dir_.string()), files_(root_) {
    const fs::path system = dir_ / "SD_CARD/SYSTEM";
    fs::create_directories(dir_ / "Temp");
    fs::create_directories(dir_ / "Windows/PackageKeys");
    for (const bench::PackageFile& file : write(system / "App")) {
      listed_ += " App/" + file.relative;
      bytes_ += file.size;
    }
    WriteFile(system / "version_VD4.ini", "VD4|2|b2|o2|a2");
    const integrity::GatePart apps = integrity::GateParts(paths::kGatePaths)[2];
    WriteFile(system / "crcApp.ini", integrity::UnitManifest(files_, paths::kGatePaths, apps));
    const std::string key = (dir_ / "key.pem").string();
    Run("openssl genpkey -algorithm ed25519 -out " + key + " && openssl pkey -in " + key +
        " -pubout -out " + (dir_ / "Windows/PackageKeys/bench.pem").string());
    Run("cd " + system.string() +
        " && find . -type f ! -name 'manifest.sha256*' | sed 's|^\\./||' | LC_ALL=C sort | xargs "
        "sha256sum > manifest.sha256"
        " && openssl pkeyutl -sign -inkey " +
        key + " -rawin -in manifest.sha256 -out manifest.sha256.sig");
  }
  ~Unit() {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  platform::FileSystem& files() { return files_; }
  uint64_t bytes() const { return bytes_; }
  // Every package file's path relative to SYSTEM, each after a space.
  const std::string& listed() const { return listed_; }
  std::string system() const { return (dir_ / "SD_CARD/SYSTEM").string(); }

 private:
  static fs::path MakeTempDir() {
    char pattern[] = "/tmp/refirm-bench-signature-XXXXXX";
    const char* dir = mkdtemp(pattern);
    if (dir == nullptr) Fail("mkdtemp");
    return dir;
  }

  fs::path dir_;
  platform::UnitRoot root_;
  platform::PosixFileSystem files_;
  uint64_t bytes_ = 0;
  std::string listed_;
};

std::unique_ptr<Unit> unit, small_unit;

// The units, made on first use; the checks below also read them once into
// the page cache.
Unit& TheUnit() {
  if (!unit) {
    unit = std::make_unique<Unit>([](const fs::path& app) {
      return bench::WriteMixedPackage(app, bench::Layout::kApplications);
    });
  }
  return *unit;
}

Unit& TheSmallUnit() {
  if (!small_unit) small_unit = std::make_unique<Unit>(WriteSmallFiles);
  return *small_unit;
}

bool UnsignedGate(Unit& u) {
  integrity::WriteUnitManifests(u.files(), paths::kGatePaths, [] {});
  return integrity::CompareUnitManifests(u.files(), paths::kGatePaths).passed;
}

bool SignedGate(Unit& u) {
  const integrity::TrustedKeys keys = integrity::LoadTrustedKeys(u.files(), paths::kPackageKeys);
  integrity::FileDigests digests;
  integrity::WriteUnitManifests(
      u.files(), paths::kGatePaths, [] {}, &digests);
  integrity::SignedListing listing;
  return integrity::CheckManifestSignature(u.files(), paths::kSignedPaths, keys, &listing)
             .passed() &&
         integrity::JudgePackageFiles(u.files(), paths::kSignedPaths, listing, digests, {})
             .passed() &&
         integrity::CompareUnitManifests(u.files(), paths::kGatePaths).passed;
}

void BM_UnsignedGate(benchmark::State& state) {
  Unit& u = TheUnit();
  if (!UnsignedGate(u)) Fail("the unsigned gate refuses the package");
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) benchmark::DoNotOptimize(UnsignedGate(u));
  rates.unsigned_gate = Rate(start, state.iterations() * u.bytes());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * u.bytes()));
}
BENCHMARK(BM_UnsignedGate)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_SignedGate(benchmark::State& state) {
  Unit& u = TheUnit();
  if (!SignedGate(u)) Fail("the signed gate refuses the package");
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) benchmark::DoNotOptimize(SignedGate(u));
  rates.signed_gate = Rate(start, state.iterations() * u.bytes());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * u.bytes()));
}
BENCHMARK(BM_SignedGate)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_OpensslDgst(benchmark::State& state) {
  Unit& u = TheUnit();
  const std::string command =
      "cd " + u.system() + " && openssl dgst -sha256 -r" + u.listed() + " > /dev/null";
  Run(command);
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) Run(command);
  rates.openssl = Rate(start, state.iterations() * u.bytes());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * u.bytes()));
}
BENCHMARK(BM_OpensslDgst)->UseRealTime()->Unit(benchmark::kMillisecond);

// Refusals on the keyed unit, whatever the package beside them holds: a
// package without a manifest, and a forged manifest of 100,000 lines whose
// signature no trusted key made. Only the manifest and its signature are
// read.
integrity::SignedPackagePaths RefusedPaths(Unit& u, bool forged) {
  static const std::string forged_manifest = [&] {
    std::string text;
    for (int i = 0; i < 100000; ++i) {
      text += std::string(64, 'a') + "  App/forged/" + std::to_string(i) + ".bin\n";
    }
    WriteFile(fs::path(u.system()) / "forged.sha256", text);
    WriteFile(fs::path(u.system()) / "forged.sha256.sig", std::string(64, 's'));
    return text;
  }();
  integrity::SignedPackagePaths refused = paths::kSignedPaths;
  refused.manifest = forged ? u"\\SD_CARD\\SYSTEM\\forged.sha256" : u"\\SD_CARD\\SYSTEM\\none";
  refused.signature = u"\\SD_CARD\\SYSTEM\\forged.sha256.sig";
  return refused;
}

void Refusal(benchmark::State& state, bool forged) {
  Unit& u = TheUnit();
  const integrity::TrustedKeys keys = integrity::LoadTrustedKeys(u.files(), paths::kPackageKeys);
  const integrity::SignedPackagePaths refused = RefusedPaths(u, forged);
  for (auto _ : state) {
    integrity::SignedListing listing;
    if (integrity::CheckManifestSignature(u.files(), refused, keys, &listing).passed()) {
      Fail("a package without a good signature passes");
    }
  }
}

void BM_RefuseUnsigned(benchmark::State& state) {
  Refusal(state, false);
}
BENCHMARK(BM_RefuseUnsigned)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_RefuseForgedManifest(benchmark::State& state) {
  Refusal(state, true);
}
BENCHMARK(BM_RefuseForgedManifest)->UseRealTime()->Unit(benchmark::kMillisecond);

double Seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_SignedGate100k(benchmark::State& state) {
  Unit& u = TheSmallUnit();
  if (!SignedGate(u)) Fail("the signed gate refuses the package of small files");
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) benchmark::DoNotOptimize(SignedGate(u));
  rates.small_signed_gate = Seconds(start) / static_cast<double>(state.iterations());
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 100000);
}
BENCHMARK(BM_SignedGate100k)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_OpensslDgst100k(benchmark::State& state) {
  Unit& u = TheSmallUnit();
  const std::string command =
      "cd " + u.system() + " && find App -type f -exec openssl dgst -sha256 -r {} + > /dev/null";
  Run(command);
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) Run(command);
  rates.small_openssl = Seconds(start) / static_cast<double>(state.iterations());
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 100000);
}
BENCHMARK(BM_OpensslDgst100k)->UseRealTime()->Unit(benchmark::kMillisecond);

void PrintShare(const char* of, double theirs) {
  if (rates.signed_gate <= 0 || theirs <= 0) return;  // a case filtered out
  std::printf("signed gate: %.2fx the rate of %s\n", rates.signed_gate / theirs, of);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  unit.reset();
  small_unit.reset();
  std::fflush(stdout);
  PrintShare("the unsigned gate", rates.unsigned_gate);
  PrintShare("openssl dgst -sha256", rates.openssl);
  if (rates.small_signed_gate > 0 && rates.small_openssl > 0) {
    std::printf("signed gate on 100,000 small files: %.2fx the time of openssl dgst -sha256\n",
                rates.small_signed_gate / rates.small_openssl);
  }
  return 0;
}
