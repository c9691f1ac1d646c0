#include "tests/support/temp_folder.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

namespace testing_support {
namespace fs = std::filesystem;

namespace {

[[noreturn]] void Fail(const std::string& pattern, const std::string& why) {
  std::string message = "cannot make the temporary folder ";
  message.append(pattern).append(": ").append(why);
  throw std::runtime_error(message);
}

}  // namespace

TempFolder::TempFolder(std::string_view area) {
  std::string pattern = "/tmp/refirm-";
  pattern.append(area).append("-XXXXXX");
  if (mkdtemp(pattern.data()) == nullptr) Fail(pattern, std::strerror(errno));
  // The unit roots made in it must be free of links.
  std::error_code error;
  path_ = fs::canonical(pattern, error).string();
  if (error) Fail(pattern, error.message());
}

TempFolder::~TempFolder() {
  // A folder without write or search permission would keep its entries:
  // each is opened up before the iterator enters it.
  std::error_code error;
  chmod(path_.c_str(), 0700);
  for (auto it = fs::recursive_directory_iterator(path_, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    if (it->is_directory(error) && !it->is_symlink(error)) chmod(it->path().c_str(), 0700);
  }
  fs::remove_all(path_, error);
}

std::string TempFolder::Path(std::string_view relative) const {
  std::string path = path_;
  path.append("/").append(relative);
  return path;
}

}  // namespace testing_support
