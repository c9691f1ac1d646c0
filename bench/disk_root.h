#pragma once

// A unit root for the benchmarks that must measure a disk: a new folder
// below $REFIRM_BENCH_DIR (default /var/tmp), refused when that is in memory.

#include <linux/magic.h>
#include <stdlib.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <string>

namespace bench {

// The new folder's path, or "" with the reason in `*error`.
inline std::string MakeDiskRoot(const std::string& name, std::string* error) {
  const char* base = getenv("REFIRM_BENCH_DIR");
  std::string pattern = std::string(base != nullptr ? base : "/var/tmp") + "/" + name + "-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    *error = "mkdtemp failed";
    return "";
  }
  struct statfs vfs;
  if (statfs(pattern.c_str(), &vfs) != 0) {
    *error = "cannot statfs the unit root";
    return "";
  }
  if (vfs.f_type == TMPFS_MAGIC || vfs.f_type == RAMFS_MAGIC) {
    rmdir(pattern.c_str());
    *error = "the unit root is in memory; set REFIRM_BENCH_DIR to a folder on a disk";
    return "";
  }
  return pattern;
}

}  // namespace bench
