#pragma once

// An application volume kept on a test's file system (a MemoryFileSystem, a
// FaultyFileSystem over either), so that its re-creation is a change like
// any other, cut or failed where the file system is.

#include <cstdint>
#include <string>
#include <vector>

#include "app/paths.h"
#include "platform/app_volume.h"
#include "platform/file_system.h"

namespace testing_support {

// The application volume on the test's disk: its capacity less what is
// stored under \NAND_FLASH. Re-creating empties it through the file system
// and makes that durable, as a unit's re-created volume is.
class DiskVolume : public platform::AppVolume {
 public:
  explicit DiskVolume(platform::FileSystem& files, uint64_t capacity = 64ull << 20)
      : files_(files), capacity_(capacity) {}
  bool FreeBytes(uint64_t* bytes) override {
    const uint64_t stored = Stored(paths::kNand);
    *bytes = capacity_ > stored ? capacity_ - stored : 0;
    return true;
  }
  bool CapacityBytes(uint64_t* bytes) override {
    *bytes = capacity_;
    return true;
  }
  void Recreate(bool) override {
    Empty(paths::kNand);
    platform::IgnoreError(files_.Sync(paths::kNand));  // a cut here is a cut like any other
  }

 private:
  uint64_t Stored(const std::u16string& folder) {
    std::vector<platform::DirEntry> entries;
    uint64_t sum = 0;
    if (files_.List(folder, &entries) != platform::Error::kOk) return 0;
    for (const auto& entry : entries) {
      if (entry.type == platform::EntryType::kDirectory) sum += Stored(folder + u"\\" + entry.name);
      sum += entry.size;
    }
    return sum;
  }
  void Empty(const std::u16string& folder) {
    std::vector<platform::DirEntry> entries;
    if (files_.List(folder, &entries) != platform::Error::kOk) return;
    for (const auto& entry : entries) {
      const std::u16string path = folder + u"\\" + entry.name;
      if (entry.type == platform::EntryType::kDirectory) {
        Empty(path);
        platform::IgnoreError(files_.RemoveDirectory(path));
      } else {
        platform::IgnoreError(files_.DeleteFile(path));
      }
    }
  }

  platform::FileSystem& files_;
  const uint64_t capacity_;
};

}  // namespace testing_support
