#pragma once

// The package that the file benchmarks work on: 2,000 files F0000.BIN.. of
// about 320 MB. Eight files of 6 to 12 MB (over one read chunk); the rest
// spread on a log scale from 256 bytes to 1 MiB, scaled to the total. The
// same every time, in either layout.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace bench {

constexpr int kMixedFiles = 2000;
constexpr uint64_t kMixedBytes = 320'000'000;
constexpr int kMixedLargeFiles = 8;
constexpr int kMixedPerFolder = 100;

enum class Layout {
  kFolders,  // 20 folders D00..D19 of 100 files each
  // As a package's App folder, where the application manifest lists them:
  // the first half directly in it, the second half in its Kivelstone folder.
  kApplications,
};

struct PackageFile {
  std::string relative;  // "D07/F0712.BIN", "F0712.BIN", "Kivelstone/F1712.BIN"
  uint64_t size = 0;
};

// Writes the package into `folder` (made as needed); aborts when it cannot.
inline std::vector<PackageFile> WriteMixedPackage(const std::filesystem::path& folder,
                                                  Layout layout = Layout::kFolders) {
  std::mt19937_64 random(7);
  std::vector<uint64_t> sizes;
  std::uniform_int_distribution<uint64_t> large(6'000'000, 12'000'000);
  std::uniform_real_distribution<double> exponent(8.0, 20.0);
  uint64_t large_total = 0;
  for (int i = 0; i < kMixedLargeFiles; ++i) {
    sizes.push_back(large(random));
    large_total += sizes.back();
  }
  std::vector<double> small;
  double small_total = 0;
  for (int i = kMixedLargeFiles; i < kMixedFiles; ++i) {
    small.push_back(std::exp2(exponent(random)));
    small_total += small.back();
  }
  const double scale = static_cast<double>(kMixedBytes - large_total) / small_total;
  for (double s : small) sizes.push_back(std::max<uint64_t>(1, static_cast<uint64_t>(s * scale)));
  std::shuffle(sizes.begin(), sizes.end(), random);

  std::vector<char> bytes(*std::max_element(sizes.begin(), sizes.end()));
  for (char& b : bytes) b = static_cast<char>(random());
  std::vector<PackageFile> files;
  for (int i = 0; i < kMixedFiles; ++i) {
    char name[32];
    if (layout == Layout::kFolders) {
      std::snprintf(name, sizeof name, "D%02d/F%04d.BIN", i / kMixedPerFolder, i);
    } else {
      std::snprintf(name, sizeof name, "%sF%04d.BIN", i < kMixedFiles / 2 ? "" : "Kivelstone/", i);
    }
    const std::filesystem::path host = folder / name;
    std::filesystem::create_directories(host.parent_path());
    // Each file starts somewhere else in the random bytes.
    const size_t start = (i * 4099u) % (bytes.size() - sizes[i] + 1);
    std::ofstream out(host, std::ios::binary);
    out.write(bytes.data() + start, static_cast<std::streamsize>(sizes[i]));
    if (!out) {
      std::fprintf(stderr, "cannot write %s\n", host.c_str());
      std::abort();
    }
    files.push_back({name, sizes[i]});
  }
  return files;
}

}  // namespace bench
