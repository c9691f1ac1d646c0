// The application install's copy (CRefirmDlg::MoveFileW), with the progress
// redraw after every file, side by side with `cp -r` of the same tree:
//
//   mixed   2,000 files of mixed sizes, about 320 MB (a few of 6..12 MB, the
//           rest spread on a log scale from 256 bytes to 1 MiB), 20 folders
//           of 100 files.
//   small   10,000 files of 4 KiB, 100 folders of 100 files.
//
// Each file is copied under a temporary name and renamed to its own; the
// signed cases also hold each copy against a signed listing of the tree
// (SHA-256), as the install on a unit that trusts a key does.
//
// The dialog runs headless, its modal loop on a second thread so that every
// redraw also reaches the window; each copy starts at done = 0 with total =
// the number of files, status 104. `cp -r` runs through posix_spawn and is
// timed the same way. Every iteration copies into a fresh target; the target
// is removed (and the disk synced) between iterations, outside the timed part.
// The source trees are made once under /tmp, read once so that they sit in
// the page cache, and removed at the end.
//
// Results are seconds per copy (manual time) and files per second; the labels
// give the goal, and the program ends with the two ratios.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/board_control.h"
#include "app/refirm_dlg.h"
#include "app/services.h"
#include "bench/mixed_package.h"
#include "bench/running_screen.h"
#include "integrity/copy_vouching.h"
#include "integrity/sha256.h"
#include "integrity/signed_listing.h"
#include "platform/file_system.h"
#include "platform/unit_root.h"
#include "tests/support/fakes.h"
#include "ui/window_system.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;

constexpr int kStatusCode = 104;
// MoveFileW's time over cp -r's, at most. cp -r names each file once as it
// makes it; the install's copy makes it under a temporary name and renames
// it into place, about 10 us more a file on an ext4 disk.
constexpr double kGoal = 1.4;

using bench::kMixedFiles;

constexpr int kSmallFiles = 10000;
constexpr size_t kSmallBytes = 4096;
constexpr int kSmallPerFolder = 100;

constexpr int kIterations = 5;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "copy bench: %s\n", what);
  std::abort();
}

std::u16string Unit(const char* ascii) {
  std::u16string out;
  for (const char* c = ascii; *c; ++c) out += static_cast<char16_t>(*c);
  return out;
}

// ---------------------------------------------------------------------------
// The dialog

// ---------------------------------------------------------------------------
// The trees

struct Tree {
  const char* name;  // folder under the unit root
  int files = 0;
  uint64_t bytes = 0;
};

void WriteFile(const std::filesystem::path& path, const char* data, size_t size) {
  std::ofstream out(path, std::ios::binary);
  out.write(data, static_cast<std::streamsize>(size));
  if (!out) Fail("cannot write a source file");
}

Tree MakeMixed(const std::filesystem::path& root) {
  Tree tree{"MIXED"};
  for (const bench::PackageFile& file : bench::WriteMixedPackage(root / tree.name)) {
    ++tree.files;
    tree.bytes += file.size;
  }
  return tree;
}

Tree MakeSmall(const std::filesystem::path& root) {
  Tree tree{"SMALL"};
  std::mt19937_64 random(11);
  std::vector<char> bytes(kSmallBytes * 64);
  for (char& b : bytes) b = static_cast<char>(random());
  for (int i = 0; i < kSmallFiles; ++i) {
    char folder[32], name[32];
    std::snprintf(folder, sizeof folder, "D%03d", i / kSmallPerFolder);
    std::snprintf(name, sizeof name, "F%05d.DAT", i);
    const std::filesystem::path host_folder = root / tree.name / folder;
    if (i % kSmallPerFolder == 0) std::filesystem::create_directories(host_folder);
    WriteFile(host_folder / name, bytes.data() + (i % 64) * kSmallBytes, kSmallBytes);
    ++tree.files;
    tree.bytes += kSmallBytes;
  }
  return tree;
}

// Reads every file of the tree once, so that the copies find it in the page
// cache.
void ReadOnce(const std::filesystem::path& folder) {
  std::vector<char> buffer(1 << 20);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    const int fd = open(entry.path().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) Fail("cannot read a source file");
    while (read(fd, buffer.data(), buffer.size()) > 0) {
    }
    close(fd);
  }
}

int CountFiles(const std::filesystem::path& folder) {
  int n = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    n += entry.is_regular_file();
  }
  return n;
}

// The unit root with both trees, made on first use and removed at the end.
class Setup {
 public:
  Setup() : dir_(MakeTempDir()) {
    mixed_ = MakeMixed(dir_);
    small_ = MakeSmall(dir_);
    sync();
    ReadOnce(dir_ / mixed_.name);
    ReadOnce(dir_ / small_.name);
    screen_ = std::make_unique<bench::RunningScreen>(dir_);
  }

  ~Setup() {
    screen_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  const std::filesystem::path& dir() const { return dir_; }
  const Tree& mixed() const { return mixed_; }
  const Tree& small() const { return small_; }
  CRefirmDlg& dialog() { return screen_->dialog(); }

  // A signed listing of the tree, as a package's would list it, made once.
  const integrity::SignedListing& Listing(const Tree& tree) {
    integrity::SignedListing& listing = listings_[tree.name];
    if (!listing.entries().empty()) return listing;
    std::vector<integrity::SignedEntry> entries;
    std::vector<char> buffer(1 << 20);
    const std::filesystem::path top = dir_ / tree.name;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(top)) {
      if (!entry.is_regular_file()) continue;
      integrity::Sha256 sha;
      std::ifstream in(entry.path(), std::ios::binary);
      while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) ||
             in.gcount() > 0) {
        sha.Add(buffer.data(), static_cast<size_t>(in.gcount()));
      }
      entries.push_back(
          {std::string(tree.name) + "/" + std::filesystem::relative(entry.path(), top).string(),
           sha.Finish()});
    }
    std::string clash;
    if (!integrity::SignedListing::Make(std::move(entries), "bench.pem", &listing, &clash)) {
      Fail("cannot list the tree");
    }
    return listing;
  }

 private:
  static std::filesystem::path MakeTempDir() {
    char pattern[] = "/tmp/refirm-bench-copy-XXXXXX";
    const char* dir = mkdtemp(pattern);
    if (dir == nullptr) Fail("mkdtemp failed");
    return dir;
  }

  std::filesystem::path dir_;
  Tree mixed_, small_;
  std::unique_ptr<bench::RunningScreen> screen_;
  std::map<std::string, integrity::SignedListing> listings_;
};

std::unique_ptr<Setup> setup;

Setup& TheSetup() {
  if (!setup) setup = std::make_unique<Setup>();
  return *setup;
}

// ---------------------------------------------------------------------------
// The cases

// Seconds per copy of each case, for the ratios at the end.
struct Times {
  double move_mixed = 0, cp_mixed = 0, move_small = 0, cp_small = 0;
  double signed_mixed = 0, signed_small = 0;
} times;

constexpr const char* kTarget = "OUT";

// Removes the target and lets the disk settle, outside the timed part.
void ClearTarget(const std::filesystem::path& target) {
  std::error_code ignored;
  std::filesystem::remove_all(target, ignored);
  sync();
}

void Report(benchmark::State& state, const Tree& tree, const char* label) {
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * tree.files);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * tree.bytes));
  state.SetLabel(label);
}

// With `signed_copy`, each copy is held against the tree's signed listing.
double RunMoveFile(benchmark::State& state, const Tree& tree, bool signed_copy = false) {
  Setup& s = TheSetup();
  integrity::CopyVouching vouching;
  if (signed_copy) vouching = integrity::CopyVouching::Signed(s.Listing(tree), tree.name);
  const storage::CopyJudge judge = [&](std::u16string_view file, platform::File& copy) {
    return vouching.Vouches(file, copy);
  };
  CRefirmDlg& dialog = s.dialog();
  const std::filesystem::path target = s.dir() / kTarget;
  const std::u16string from = Unit("\\") + Unit(tree.name);
  const std::u16string to = Unit("\\") + Unit(kTarget);
  ClearTarget(target);
  double total = 0;
  for (auto _ : state) {
    dialog.done = 0;
    dialog.total = static_cast<uint32_t>(tree.files);
    const auto start = std::chrono::steady_clock::now();
    const int result = dialog.MoveFileW(from, to, kStatusCode, signed_copy ? judge : nullptr);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    state.SetIterationTime(took.count());
    total += took.count();
    if (result != 1 || dialog.done != static_cast<uint32_t>(tree.files)) Fail("MoveFileW failed");
    if (state.iterations() == 0 && CountFiles(target) != tree.files) Fail("MoveFileW lost files");
    ClearTarget(target);
  }
  return total / static_cast<double>(state.iterations());
}

double RunCp(benchmark::State& state, const Tree& tree) {
  Setup& s = TheSetup();
  const std::filesystem::path target = s.dir() / kTarget;
  const std::string from = (s.dir() / tree.name).string();
  const std::string to = target.string();
  ClearTarget(target);
  double total = 0;
  for (auto _ : state) {
    char* argv[] = {const_cast<char*>("cp"), const_cast<char*>("-r"),
                    const_cast<char*>(from.c_str()), const_cast<char*>(to.c_str()), nullptr};
    const auto start = std::chrono::steady_clock::now();
    pid_t pid;
    if (posix_spawnp(&pid, "cp", nullptr, nullptr, argv, environ) != 0) Fail("cannot start cp");
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    state.SetIterationTime(took.count());
    total += took.count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) Fail("cp -r failed");
    if (state.iterations() == 0 && CountFiles(target) != tree.files) Fail("cp -r lost files");
    ClearTarget(target);
  }
  return total / static_cast<double>(state.iterations());
}

void BM_MoveFileMixed(benchmark::State& state) {
  const Tree& tree = TheSetup().mixed();
  times.move_mixed = RunMoveFile(state, tree);
  Report(state, tree, "goal <= 1.4x cp -r");
}
void BM_CpMixed(benchmark::State& state) {
  const Tree& tree = TheSetup().mixed();
  times.cp_mixed = RunCp(state, tree);
  Report(state, tree, "reference for MoveFileW");
}
void BM_MoveFileSmall(benchmark::State& state) {
  const Tree& tree = TheSetup().small();
  times.move_small = RunMoveFile(state, tree);
  Report(state, tree, "goal <= 1.4x cp -r");
}
void BM_CpSmall(benchmark::State& state) {
  const Tree& tree = TheSetup().small();
  times.cp_small = RunCp(state, tree);
  Report(state, tree, "reference for MoveFileW");
}
void BM_MoveFileSignedMixed(benchmark::State& state) {
  const Tree& tree = TheSetup().mixed();
  times.signed_mixed = RunMoveFile(state, tree, /*signed_copy=*/true);
  Report(state, tree, "each copy held against the signed listing");
}
void BM_MoveFileSignedSmall(benchmark::State& state) {
  const Tree& tree = TheSetup().small();
  times.signed_small = RunMoveFile(state, tree, /*signed_copy=*/true);
  Report(state, tree, "each copy held against the signed listing");
}
BENCHMARK(BM_MoveFileMixed)
    ->UseManualTime()
    ->Iterations(kIterations)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CpMixed)->UseManualTime()->Iterations(kIterations)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MoveFileSmall)
    ->UseManualTime()
    ->Iterations(kIterations)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CpSmall)->UseManualTime()->Iterations(kIterations)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MoveFileSignedMixed)
    ->UseManualTime()
    ->Iterations(kIterations)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MoveFileSignedSmall)
    ->UseManualTime()
    ->Iterations(kIterations)
    ->Unit(benchmark::kMillisecond);

void PrintRatio(const char* what, const Tree& tree, double ours, double theirs, bool goal = true) {
  if (ours <= 0 || theirs <= 0) return;  // a case filtered out
  const double ratio = ours / theirs;
  std::printf("MoveFileW on %s (%d files, %.0f MB): %.1f ms vs cp -r %.1f ms = %.2fx", what,
              tree.files, static_cast<double>(tree.bytes) / 1e6, ours * 1e3, theirs * 1e3, ratio);
  if (goal) std::printf(" (goal <= %.1fx): %s", kGoal, ratio <= kGoal ? "met" : "NOT met");
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::fflush(stdout);
  if (setup) {
    PrintRatio("the mixed tree", setup->mixed(), times.move_mixed, times.cp_mixed);
    PrintRatio("the small files", setup->small(), times.move_small, times.cp_small);
    PrintRatio("the mixed tree, signed", setup->mixed(), times.signed_mixed, times.cp_mixed,
               /*goal=*/false);
    PrintRatio("the small files, signed", setup->small(), times.signed_small, times.cp_small,
               /*goal=*/false);
  }
  setup.reset();
  return 0;
}
