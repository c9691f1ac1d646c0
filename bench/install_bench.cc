// The application install as the tool does it, durable, side by side with
// the same work done by common tools, on the 2,000-file / 320 MB mixed
// package laid out as a package's App folder:
//
//   install  the steps of CRefirmDlg::InstallApplications from the backup to
//            the version manifest, in its order, on the real services: the
//            three per-unit files replaced into \_Temp (ReplaceFile), Sync of
//            \_Temp, the re-creation of the volume (PosixAppVolume), the
//            files restored (ReplaceFile), the copy (MoveFileW, with its
//            progress), Sync of \NAND_FLASH, the read-back
//            (VerifyInstalledFiles against \Temp\crcApp.ini) and the version
//            manifest (ReplaceFile). Each step is timed on its own; so are
//            the syncs of the three volumes that come before every reboot,
//            outside the phase, and the per-unit files and the version
//            manifest copied plainly (CopyFile, not durable) beforehand.
//   tools    cp -r of the package's App folder, sync, then cat of the copy
//            to /dev/null once the cached pages of each copied file are
//            dropped (posix_fadvise DONTNEED, as the read-back does).
//   durable  2,000 freshly copied files (CopyTree, not timed) made durable by
//            one syncfs, against an fsync of each file and each folder.
//
// The unit starts each install with only its per-unit files on the volume:
// the re-creation has nothing of size to delete, as cp -r has nothing to
// replace. Every case starts from a synced disk with the package in the page
// cache; what it wrote is removed and the disk synced again outside the
// timed part. Each benchmark runs kRounds rounds of its cases, the order
// turning from round to round, and reports medians; the program ends with a
// table of them and the ratios.
//
// The unit root is made in $REFIRM_BENCH_DIR (default /var/tmp), which must
// be on a disk: a folder in memory is refused.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "app/paths.h"
#include "app/refirm_dlg.h"
#include "app/status_codes.h"
#include "bench/disk_root.h"
#include "bench/mixed_package.h"
#include "bench/running_screen.h"
#include "integrity/crc_gate.h"
#include "platform/app_volume.h"
#include "platform/file_system.h"
#include "platform/unit_root.h"
#include "storage/app_volume_space.h"
#include "storage/file_tree.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr int kRounds = 7;
constexpr double kGoal = 1.1;  // the install phase's time over the tools', at most

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "install bench: %s\n", what);
  std::abort();
}

void Check(platform::Error error, const char* what) {
  if (error != platform::Error::kOk) Fail(what);
}

// A per-unit file: where it lives, its backup, its plain copy, its size.
struct KeptFile {
  const char16_t* unit;
  const char16_t* backup;
  const char16_t* plain;
  size_t bytes;
};

// The order of InstallApplications. The sizes are this benchmark's choice.
constexpr KeptFile kKeptFiles[] = {
    {paths::kNandGcCache, paths::kBackupGcCache, u"\\PLAIN\\gccache.dat", 1 << 20},
    {paths::kNandScCache, paths::kBackupScCache, u"\\PLAIN\\sccache.dat", 256 << 10},
    {paths::kNandTouch, paths::kBackupTouch, u"\\PLAIN\\touch.dat", 64},
};
constexpr char16_t kPlain[] = u"\\PLAIN";
constexpr char16_t kPlainVersion[] = u"\\PLAIN\\version_VD4.ini";
constexpr char16_t kDurable[] = u"\\DURABLE";
// The volumes that Reboot makes durable, in its order.
constexpr const char16_t* kRebootVolumes[] = {paths::kNand, paths::kBackup, paths::kCard};

// What each round measures, in milliseconds.
enum Figure {
  // The install phase, step by step.
  kBackup,
  kBackupSync,
  kRecreate,
  kRestore,
  kCopy,
  kCopySync,
  kReadBack,
  kVersion,
  kPhase,  // the steps above together
  kRebootSyncs,
  kPlainBackup,
  kPlainVersionCopy,
  // The tools.
  kCp,
  kSync,
  kCat,
  kTools,             // the three above together
  kInstallOverTools,  // a ratio, not milliseconds
  // Durable copies.
  kSyncfsOnce,
  kFsyncEach,
  kFigures
};

std::array<std::vector<double>, kFigures> samples;

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double Med(Figure figure) {
  return Median(samples[figure]);
}

class Stopwatch {
 public:
  // Milliseconds since the last lap, or since the start.
  double Lap() {
    const auto now = std::chrono::steady_clock::now();
    const std::chrono::duration<double, std::milli> took = now - last_;
    last_ = now;
    return took.count();
  }

 private:
  std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
};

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

void WriteFile(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) Fail("cannot write a file of the unit");
}

// "ext4 on /dev/vda": the file system of `dir` as the mount table names it.
std::string FileSystemOf(const fs::path& dir) {
  struct stat st;
  if (stat(dir.c_str(), &st) != 0) Fail("cannot stat the unit root");
  const std::string device =
      std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));
  std::ifstream mounts("/proc/self/mountinfo");
  for (std::string line; std::getline(mounts, line);) {
    std::istringstream fields(line);
    std::string id, parent, numbers;
    fields >> id >> parent >> numbers;
    const size_t dash = line.find(" - ");
    if (numbers != device || dash == std::string::npos) continue;
    std::istringstream rest(line.substr(dash + 3));
    std::string type, source;
    rest >> type >> source;
    return type.append(" on ").append(source);
  }
  return "an unknown file system";
}

// The unit root: the package and its manifests on the card, the per-unit
// files on the volume, and the dialog running on it.
class Setup {
 public:
  Setup()
      : dir_(MakeRoot()),
        file_system_(FileSystemOf(dir_)),
        root_(dir_.string()),
        files_(root_),
        volume_(root_) {
    const fs::path apps = dir_ / "SD_CARD/SYSTEM/App";
    for (const bench::PackageFile& file :
         bench::WriteMixedPackage(apps, bench::Layout::kApplications)) {
      bytes_ += file.size;
      relative_.push_back(file.relative);
    }
    WriteFile(dir_ / "SD_CARD/SYSTEM/version_VD4.ini", "VD4|2.0|b1|o1|a1|X|RA2T10|150");
    // \Temp\crcApp.ini, as the CRC gate leaves it for the read-back.
    fs::create_directories(dir_ / "Temp");
    if (!integrity::WriteUnitManifests(files_, paths::kGatePaths, [] {})) {
      Fail("cannot write the application manifest");
    }
    // The package is read once, so that every copy finds it in the page cache.
    std::vector<char> buffer(1 << 20);
    for (const std::string& path : FilesIn(apps)) {
      std::ifstream in(path, std::ios::binary);
      while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()))) {
      }
    }
    std::mt19937_64 random(3);
    for (const KeptFile& kept : kKeptFiles) {
      std::string bytes(kept.bytes, '\0');
      for (char& b : bytes) b = static_cast<char>(random());
      kept_bytes_.push_back(bytes);
    }
    Reset();
    screen_ = std::make_unique<bench::RunningScreen>(dir_);
  }

  ~Setup() {
    screen_.reset();
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  // The unit as before an install: the volume holds only the per-unit files,
  // nothing else that a case writes is left, and the disk is synced.
  void Reset() {
    for (const char* name : {"NAND_FLASH", "_Temp", "PLAIN", "TOOLS", "DURABLE"}) {
      fs::remove_all(dir_ / name);
    }
    fs::create_directories(dir_ / "NAND_FLASH/App");
    for (size_t i = 0; i < std::size(kKeptFiles); ++i) {
      WriteFile(root_.HostPath(kKeptFiles[i].unit), kept_bytes_[i]);
    }
    sync();
  }

  const fs::path& dir() const { return dir_; }
  const std::string& file_system() const { return file_system_; }
  uint64_t bytes() const { return bytes_; }
  // The host paths of the package's files in a copy of it at `folder`.
  std::vector<std::string> FilesIn(const fs::path& folder) const {
    std::vector<std::string> paths;
    for (const std::string& relative : relative_) paths.push_back((folder / relative).string());
    return paths;
  }
  platform::FileSystem& files() { return files_; }
  platform::AppVolume& volume() { return volume_; }
  CRefirmDlg& dialog() { return screen_->dialog(); }

 private:
  static fs::path MakeRoot() {
    std::string error;
    const std::string root = bench::MakeDiskRoot("refirm-bench-install", &error);
    if (root.empty()) Fail(error.c_str());
    return root;
  }

  fs::path dir_;
  std::string file_system_;
  platform::UnitRoot root_;
  platform::PosixFileSystem files_;
  platform::PosixAppVolume volume_;
  uint64_t bytes_ = 0;
  std::vector<std::string> relative_;
  std::vector<std::string> kept_bytes_;
  std::unique_ptr<bench::RunningScreen> screen_;
};

std::unique_ptr<Setup> setup;

Setup& TheSetup() {
  if (!setup) setup = std::make_unique<Setup>();
  return *setup;
}

// ---------------------------------------------------------------------------
// The cases

using Round = std::array<double, kFigures>;

// The per-unit files and the version manifest copied plainly, for the cost
// of the durability that ReplaceFile adds.
void PlainCopies(Setup& s, Round& t) {
  platform::FileSystem& files = s.files();
  Stopwatch watch;
  Check(files.CreateDirectory(kPlain), "cannot make the plain copies' folder");
  for (const KeptFile& kept : kKeptFiles) {
    Check(files.CopyFile(kept.unit, kept.plain, false, false), "a plain copy failed");
  }
  t[kPlainBackup] = watch.Lap();
  Check(files.CopyFile(paths::kPackageVersion, kPlainVersion, false, false),
        "the version manifest's plain copy failed");
  t[kPlainVersionCopy] = watch.Lap();
  sync();
}

// InstallApplications from its room test to the version manifest, with the
// package kept on the card; then the syncs that Reboot makes.
void Install(Setup& s, Round& t) {
  platform::FileSystem& files = s.files();
  platform::AppVolume& volume = s.volume();
  CRefirmDlg& dialog = s.dialog();
  Stopwatch watch;

  uint64_t bytes = s.bytes();
  if (!storage::FitsOnceRecreated(&volume, bytes)) Fail("the package does not fit");
  Check(files.CreateDirectory(paths::kBackup), "cannot make \\_Temp");
  dialog.done = 0;
  dialog.total = 0;
  dialog.FindFileCount(paths::kNandSettings, nullptr);
  dialog.total = 2 * std::size(kKeptFiles);
  dialog.DrawBar(status::kBackup);
  for (const KeptFile& kept : kKeptFiles) {
    ++dialog.done;
    Check(files.ReplaceFile(kept.unit, kept.backup), "a backup failed");
  }
  dialog.DrawBar(status::kBackup);
  t[kBackup] = watch.Lap();
  Check(files.Sync(paths::kBackup), "Sync of \\_Temp failed");
  t[kBackupSync] = watch.Lap();
  volume.Recreate(false);
  t[kRecreate] = watch.Lap();
  Check(files.CreateDirectory(paths::kNandApps), "cannot make \\NAND_FLASH\\App");
  for (const KeptFile& kept : kKeptFiles) {
    ++dialog.done;
    Check(files.ReplaceFile(kept.backup, kept.unit), "a restore failed");
  }
  t[kRestore] = watch.Lap();

  // The package as the sequence counted it before the gate.
  dialog.done = 0;
  dialog.total = bench::kMixedFiles;
  if (!storage::HasRoomFor(storage::FreeMiB(&volume), bytes)) Fail("no room for the package");
  dialog.DrawBar(status::kCopy);
  if (dialog.MoveFileW(paths::kPackageApps, paths::kNandApps, status::kCopy) != 1) {
    Fail("MoveFileW failed");
  }
  t[kCopy] = watch.Lap();
  Check(files.Sync(paths::kNand), "Sync of \\NAND_FLASH failed");
  t[kCopySync] = watch.Lap();
  if (dialog.VerifyInstalledFiles() != 1 || dialog.done != bench::kMixedFiles) {
    Fail("the read-back failed");
  }
  t[kReadBack] = watch.Lap();
  Check(files.ReplaceFile(paths::kPackageVersion, paths::kNandVersion),
        "the version manifest's replacement failed");
  t[kVersion] = watch.Lap();
  t[kPhase] = t[kBackup] + t[kBackupSync] + t[kRecreate] + t[kRestore] + t[kCopy] + t[kCopySync] +
              t[kReadBack] + t[kVersion];

  for (const char16_t* volume_path : kRebootVolumes) {
    if (files.Exists(volume_path)) Check(files.Sync(volume_path), "a reboot's sync failed");
  }
  t[kRebootSyncs] = watch.Lap();
}

void Tools(Setup& s, Round& t) {
  const fs::path target = s.dir() / "TOOLS";
  const std::vector<std::string> copied = s.FilesIn(target);
  std::vector<std::string> cat = {"cat"};
  cat.insert(cat.end(), copied.begin(), copied.end());
  Stopwatch watch;
  Run({"cp", "-r", (s.dir() / "SD_CARD/SYSTEM/App").string(), target.string()});
  t[kCp] = watch.Lap();
  Run({"sync"});
  t[kSync] = watch.Lap();
  for (const std::string& path : copied) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) Fail("cp -r left out a file");
    posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    close(fd);
  }
  Run(cat);
  t[kCat] = watch.Lap();
  t[kTools] = t[kCp] + t[kSync] + t[kCat];
}

void BM_InstallVsTools(benchmark::State& state) {
  Setup& s = TheSetup();
  for (auto _ : state) {
    for (int round = 0; round < kRounds; ++round) {
      Round t{};
      // The install goes first in every other round.
      for (int turn = 0; turn < 2; ++turn) {
        if ((turn + round) % 2 == 0) {
          PlainCopies(s, t);
          Install(s, t);
        } else {
          Tools(s, t);
        }
        s.Reset();
      }
      t[kInstallOverTools] = t[kPhase] / t[kTools];
      for (int figure = kBackup; figure <= kInstallOverTools; ++figure) {
        samples[figure].push_back(t[figure]);
      }
    }
    state.SetIterationTime(Med(kPhase) / 1e3);
  }
  state.counters["tools_ms"] = Med(kTools);
  state.counters["ratio"] = Med(kInstallOverTools);
  state.SetLabel("install phase, medians; goal <= 1.1x the tools");
}
BENCHMARK(BM_InstallVsTools)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// \DURABLE made durable by one syncfs.
double SyncfsOnce(Setup& s) {
  Stopwatch watch;
  const int fd = open((s.dir() / "DURABLE").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 || syncfs(fd) != 0) Fail("syncfs failed");
  close(fd);
  return watch.Lap();
}

// \DURABLE made durable by an fsync of each file, then of each folder from
// the deepest up to the one that holds \DURABLE's own entry.
double FsyncEach(const std::vector<std::string>& files, const std::vector<std::string>& folders) {
  Stopwatch watch;
  for (const std::string& path : files) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || fsync(fd) != 0) Fail("fsync of a file failed");
    close(fd);
  }
  for (const std::string& path : folders) {
    const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 || fsync(fd) != 0) Fail("fsync of a folder failed");
    close(fd);
  }
  return watch.Lap();
}

void BM_SyncfsVsFsyncEach(benchmark::State& state) {
  Setup& s = TheSetup();
  const fs::path target = s.dir() / "DURABLE";
  const std::vector<std::string> files = s.FilesIn(target);
  const std::vector<std::string> folders = {target / "Kivelstone", target, s.dir()};
  for (auto _ : state) {
    for (int round = 0; round < kRounds; ++round) {
      for (int turn = 0; turn < 2; ++turn) {
        if (!storage::CopyTree(s.files(), paths::kPackageApps, kDurable, [] {}).copied()) {
          Fail("CopyTree failed");
        }
        if ((turn + round) % 2 == 0) {
          samples[kSyncfsOnce].push_back(SyncfsOnce(s));
        } else {
          samples[kFsyncEach].push_back(FsyncEach(files, folders));
        }
        s.Reset();
      }
    }
    state.SetIterationTime(Med(kSyncfsOnce) / 1e3);
  }
  state.counters["fsync_each_ms"] = Med(kFsyncEach);
  state.SetLabel("one syncfs, medians");
}
BENCHMARK(BM_SyncfsVsFsyncEach)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------------------
// The table

void Line(const char* what, Figure figure, const std::string& beside = "") {
  std::printf("  %-44s %8.1f ms  %s\n", what, Med(figure), beside.c_str());
}

std::string Beside(const char* format, double a, double b) {
  char text[160];
  std::snprintf(text, sizeof text, format, a, b, b / a);
  return text;
}

// The median over the rounds of the sum of two figures.
double MedianSum(Figure a, Figure b) {
  std::vector<double> sums;
  for (size_t i = 0; i < samples[a].size(); ++i) sums.push_back(samples[a][i] + samples[b][i]);
  return Median(sums);
}

void PrintTable(const Setup& s) {
  std::printf("\nUnit root %s, %s; %d files, %.0f MB; medians of %d rounds\n", s.dir().c_str(),
              s.file_system().c_str(), bench::kMixedFiles, static_cast<double>(s.bytes()) / 1e6,
              kRounds);
  if (!samples[kPhase].empty()) {
    std::printf("The install phase as the tool does it:\n");
    Line("backup: 3 ReplaceFile into \\_Temp", kBackup,
         Beside("plain CopyFile %.1f ms, ReplaceFile %.1f ms (%.0fx)", Med(kPlainBackup),
                Med(kBackup)));
    Line("Sync(\\_Temp)", kBackupSync,
         Beside("backup %.1f ms, backup + Sync %.1f ms (%.2fx)", Med(kBackup),
                MedianSum(kBackup, kBackupSync)));
    Line("re-creation of \\NAND_FLASH (with its syncfs)", kRecreate);
    Line("restore: 3 ReplaceFile into \\NAND_FLASH", kRestore);
    Line("copy (MoveFileW)", kCopy);
    Line("Sync(\\NAND_FLASH)", kCopySync,
         Beside("copy %.1f ms, copy + Sync %.1f ms (%.2fx)", Med(kCopy),
                MedianSum(kCopy, kCopySync)));
    Line("read-back (VerifyInstalledFiles)", kReadBack);
    Line("version manifest: ReplaceFile", kVersion,
         Beside("plain CopyFile %.2f ms, ReplaceFile %.2f ms (%.0fx)", Med(kPlainVersionCopy),
                Med(kVersion)));
    Line("install phase", kPhase);
    Line("syncs of the 3 volumes before a reboot", kRebootSyncs,
         Beside("phase %.1f ms, phase + syncs %.1f ms (%.3fx)", Med(kPhase),
                MedianSum(kPhase, kRebootSyncs)));
    std::printf("The same work by common tools:\n");
    Line("cp -r", kCp);
    Line("sync", kSync,
         Beside("cp -r %.1f ms, cp -r + sync %.1f ms (%.2fx)", Med(kCp), MedianSum(kCp, kSync)));
    Line("cached pages dropped, cat > /dev/null", kCat);
    Line("tools", kTools);
    const double ratio = Med(kInstallOverTools);
    std::printf(
        "Install phase / tools: %.2fx (median of the rounds' ratios; of the medians %.2fx), "
        "goal <= %.1fx: %s\n",
        ratio, Med(kPhase) / Med(kTools), kGoal, ratio <= kGoal ? "met" : "NOT met");
    std::printf("  copy / cp -r %.2fx, Sync / sync %.2fx, read-back / cat %.2fx\n",
                Med(kCopy) / Med(kCp), Med(kCopySync) / Med(kSync), Med(kReadBack) / Med(kCat));
  }
  if (!samples[kSyncfsOnce].empty()) {
    std::printf(
        "%d copied files made durable: one syncfs %.1f ms, an fsync of each file and folder "
        "%.1f ms (%.1fx)\n",
        bench::kMixedFiles, Med(kSyncfsOnce), Med(kFsyncEach), Med(kFsyncEach) / Med(kSyncfsOnce));
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::fflush(stdout);
  if (setup) PrintTable(*setup);
  setup.reset();
  return 0;
}
