#include "platform/unit_root.h"

#include <dirent.h>
#include <sys/stat.h>

#include "platform/text.h"

namespace platform {
namespace {

char FoldAscii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool PathExists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// The entry of `folder` whose name matches `name` ignoring case, in listing
// order, or `name` itself when there is none.
std::string FindInFolder(const std::string& folder, const std::string& name) {
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return name;
  std::string found = name;
  while (dirent* entry = readdir(dir)) {
    if (SameUnitName(entry->d_name, name)) {
      found = entry->d_name;
      break;
    }
  }
  closedir(dir);
  return found;
}

}  // namespace

bool SameUnitName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
  }
  return true;
}

UnitRoot::UnitRoot(std::string host_dir) : dir_(std::move(host_dir)) {
  while (dir_.size() > 1 && dir_.back() == '/') dir_.pop_back();
}

std::string UnitRoot::HostPath(std::u16string_view unit_path) const {
  std::string path = dir_ == "/" ? "" : dir_;
  bool exists_so_far = true;
  size_t start = 0;
  while (start <= unit_path.size()) {
    size_t end = unit_path.find_first_of(u"\\/", start);
    if (end == std::u16string_view::npos) end = unit_path.size();
    const std::u16string_view component = unit_path.substr(start, end - start);
    start = end + 1;
    if (component.empty() || component == u"." || component == u"..") continue;
    std::string name = ToUtf8(component);
    if (exists_so_far) {
      if (!PathExists(path + "/" + name)) {
        name = FindInFolder(path.empty() ? "/" : path, name);
        exists_so_far = PathExists(path + "/" + name);
      }
    }
    path += "/" + name;
  }
  return path.empty() ? "/" : path;
}

std::string UnitRoot::DevicePath(std::u16string_view device_name) const {
  if (!device_name.empty() && device_name.back() == u':') device_name.remove_suffix(1);
  return HostPath(u"\\dev\\" + std::u16string(device_name));
}

}  // namespace platform
