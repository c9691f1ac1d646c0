#include "platform/unit_root.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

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

// The card's folder: the unit maker may have made it a link or a mount point,
// but nothing on the card itself is followed.
constexpr char kCardFolder[] = "SD_CARD";

// Whether the folders `relative` (components joined by "/") below the host
// folder `base` are reached without following a link. A path that does not
// exist is no link: it is left for the call on it to find missing.
bool ReachedWithoutLinks(const std::string& base, const std::string& relative) {
  const int from = open(base.empty() ? "/" : base.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (from < 0) return true;
  open_how how{};
  how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
  how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_BENEATH;
  const long fd = syscall(SYS_openat2, from, relative.c_str(), &how, sizeof how);
  const int err = errno;
  if (fd >= 0) close(static_cast<int>(fd));
  if (fd >= 0 || err != ENOSYS) {
    close(from);
    return fd >= 0 || (err != ELOOP && err != EXDEV);
  }
  // A kernel without openat2: one folder at a time, each looked at itself.
  int folder = from;
  bool linked = false;
  for (size_t start = 0; start <= relative.size() && folder >= 0 && !linked;) {
    size_t end = relative.find('/', start);
    if (end == std::string::npos) end = relative.size();
    const std::string name = relative.substr(start, end - start);
    start = end + 1;
    struct stat st;
    linked = fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
    const int next =
        linked ? -1 : openat(folder, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    close(folder);
    folder = next;
  }
  if (folder >= 0) close(folder);
  return !linked;
}

}  // namespace

bool IsUnitName(std::string_view name) {
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\\' || c == '/' || byte < 0x20 || byte == 0x7F) return false;
  }
  return true;
}

bool SameUnitName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
  }
  return true;
}

std::string FoldedUnitName(std::u16string_view name) {
  std::string folded = ToUtf8(name);
  for (char& c : folded) c = FoldAscii(c);
  return folded;
}

UnitRoot::UnitRoot(std::string host_dir) : dir_(std::move(host_dir)) {
  while (dir_.size() > 1 && dir_.back() == '/') dir_.pop_back();
}

namespace {

// The components of a unit path: "\\" and "/" separate them; empty ones and
// "." and ".." are dropped.
std::vector<std::string> Components(std::u16string_view unit_path) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= unit_path.size()) {
    size_t end = unit_path.find_first_of(u"\\/", start);
    if (end == std::u16string_view::npos) end = unit_path.size();
    const std::u16string_view component = unit_path.substr(start, end - start);
    start = end + 1;
    if (component.empty() || component == u"." || component == u"..") continue;
    parts.push_back(ToUtf8(component));
  }
  return parts;
}

}  // namespace

void UnitRoot::Mount(std::u16string_view unit_folder, std::string host_dir) {
  while (host_dir.size() > 1 && host_dir.back() == '/') host_dir.pop_back();
  mounts_.push_back({Components(unit_folder), std::move(host_dir)});
}

size_t UnitRoot::Base(const std::vector<std::string>& parts, std::string* path) const {
  *path = dir_ == "/" ? "" : dir_;
  size_t first = 0;
  for (const MountPoint& mount : mounts_) {
    if (mount.components.size() < first || mount.components.size() > parts.size()) continue;
    bool match = true;
    for (size_t i = 0; i < mount.components.size() && match; ++i) {
      match = SameUnitName(mount.components[i], parts[i]);
    }
    if (match) {
      *path = mount.host_dir == "/" ? "" : mount.host_dir;
      first = mount.components.size();
    }
  }
  return first;
}

std::string UnitRoot::Confined(const std::vector<std::string>& parts, size_t first,
                               std::string path) const {
  // The folders between the card's folder (or a folder mounted below it)
  // and the last component, as they stand in `path`.
  size_t card = first;
  if (first == 0) {
    if (parts.empty() || !SameUnitName(parts[0], kCardFolder)) return path;
    card = 1;
  } else if (!SameUnitName(parts[0], kCardFolder)) {
    return path;
  }
  if (card + 1 >= parts.size()) return path;
  // `path` ends with the card's part: its last parts.size() - card names.
  size_t cut = path.size();
  for (size_t i = card; i < parts.size(); ++i) cut = path.rfind('/', cut - 1);
  const size_t last = path.rfind('/');
  const std::string base = path.substr(0, cut);
  const std::string folders = path.substr(cut + 1, last - cut - 1);
  return ReachedWithoutLinks(base, folders) ? path : std::string();
}

std::string UnitRoot::ExactHostPath(std::u16string_view unit_path) const {
  const std::vector<std::string> parts = Components(unit_path);
  std::string path;
  const size_t first = Base(parts, &path);
  for (size_t i = first; i < parts.size(); ++i) path += "/" + parts[i];
  return path.empty() ? "/" : Confined(parts, first, std::move(path));
}

std::string UnitRoot::HostPath(std::u16string_view unit_path) const {
  const std::vector<std::string> parts = Components(unit_path);
  std::string path;
  const size_t first = Base(parts, &path);
  // Most paths exist exactly as written: one look settles them.
  std::string exact = path;
  for (size_t i = first; i < parts.size(); ++i) exact += "/" + parts[i];
  if (first < parts.size() && PathExists(exact)) return Confined(parts, first, std::move(exact));

  bool exists_so_far = true;
  for (size_t i = first; i < parts.size(); ++i) {
    std::string candidate = path;
    candidate.append("/").append(parts[i]);
    if (exists_so_far && !PathExists(candidate)) {
      candidate = path;
      candidate.append("/").append(FindInFolder(path.empty() ? "/" : path, parts[i]));
      exists_so_far = PathExists(candidate);
    }
    path = std::move(candidate);
  }
  return path.empty() ? "/" : Confined(parts, first, std::move(path));
}

bool UnitRoot::OnCard(std::u16string_view unit_path) const {
  const std::vector<std::string> parts = Components(unit_path);
  std::string base;
  const size_t first = Base(parts, &base);
  return !parts.empty() && SameUnitName(parts[0], kCardFolder) &&
         parts.size() > std::max<size_t>(first, 1);
}

std::string UnitRoot::DevicePath(std::u16string_view device_name) const {
  if (!device_name.empty() && device_name.back() == u':') device_name.remove_suffix(1);
  return HostPath(u"\\dev\\" + std::u16string(device_name));
}

}  // namespace platform
