#include "tests/support/built_files.h"

#include <filesystem>
#include <map>
#include <mutex>
#include <string>

namespace testing_support {

const char* BuiltFile(const char* relative) {
  static std::mutex mutex;
  // Never freed: the texts are handed out until the program ends.
  static auto* paths = new std::map<std::string, std::string>;
  std::lock_guard lock(mutex);
  auto [at, added] = paths->try_emplace(relative);
  if (added) {
    at->second =
        (std::filesystem::read_symlink("/proc/self/exe").parent_path() / relative).string();
  }
  return at->second.c_str();
}

}  // namespace testing_support
