#include "integrity/installed_check.h"

#include <map>
#include <memory>

#include "integrity/crc32.h"
#include "integrity/crc_manifest.h"
#include "platform/codepage.h"
#include "platform/text.h"

namespace integrity {
namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The name after `prefix` when `path` is a file directly in that folder.
bool DirectlyIn(std::string_view path, std::string_view prefix) {
  return path.size() > prefix.size() && path.substr(0, prefix.size()) == prefix &&
         path.find('\\', prefix.size()) == std::string_view::npos;
}

// Every file of `folder` by the path a manifest lists it under, as if it lay
// in `package`, with its own unit path.
void AddByListedPath(platform::FileSystem& files, std::u16string_view folder,
                     std::u16string_view package, std::map<std::string, std::u16string>* found) {
  std::vector<platform::DirEntry> entries;
  if (files.List(folder, &entries) != platform::Error::kOk) return;
  const std::string prefix = platform::ToAnsi(package) + "\\";
  for (const platform::DirEntry& entry : entries) {
    if (entry.type != platform::EntryType::kFile) continue;
    found->emplace(ManifestPath(prefix, entry.name), std::u16string(folder) + u"\\" + entry.name);
  }
}

}  // namespace

bool ParseAppManifest(std::string_view text, const InstallLayout& layout,
                      std::vector<ListedFile>* files, size_t* bad_line) {
  const std::string apps = platform::ToAnsi(layout.package_apps) + "\\";
  const std::string kivelstone = platform::ToAnsi(layout.package_kivelstone) + "\\";
  files->clear();
  size_t number = 0;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    ++number;
    start = end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
    if (line.empty()) continue;
    ListedFile file;
    bool good = line.size() > 10 && line.substr(0, 2) == "0x";
    for (size_t i = 2; good && i < 10; ++i) {
      const int digit = HexDigit(line[i]);
      good = digit >= 0;
      file.crc = file.crc << 4 | static_cast<uint32_t>(digit);
    }
    file.path = good ? line.substr(10) : std::string_view();
    if (!good || (!DirectlyIn(file.path, apps) && !DirectlyIn(file.path, kivelstone))) {
      *bad_line = number;
      return false;
    }
    files->push_back(std::move(file));
  }
  return true;
}

const char* InstallFaultName(InstallFault fault) {
  switch (fault) {
    case InstallFault::kNone:
      return "none";
    case InstallFault::kMissing:
      return "missing";
    case InstallFault::kUnreadable:
      return "unreadable";
    case InstallFault::kMismatch:
      return "mismatch";
  }
  return "none";
}

InstallCheck CheckInstalledFiles(platform::FileSystem& files, const InstallLayout& layout,
                                 const std::vector<ListedFile>& listed, bool package_settles,
                                 const std::function<void()>& on_verified) {
  std::map<std::string, std::u16string> installed;
  AddByListedPath(files, layout.installed_apps, layout.package_apps, &installed);
  AddByListedPath(files, layout.installed_kivelstone, layout.package_kivelstone, &installed);
  std::map<std::string, std::u16string> package;
  if (package_settles) {
    AddByListedPath(files, layout.package_apps, layout.package_apps, &package);
    AddByListedPath(files, layout.package_kivelstone, layout.package_kivelstone, &package);
  }

  InstallCheck check;
  for (const ListedFile& file : listed) {
    const auto fail = [&](InstallFault fault) {
      check.fault = fault;
      check.file = platform::ToUtf8(platform::FromAnsi(file.path));
      check.listed = file.crc;
      return check;
    };
    const auto settled = [&] {
      ++check.stale;
      ++check.verified;
      on_verified();
    };
    const auto in_package = package.find(file.path);
    const auto where = installed.find(file.path);
    if (where == installed.end()) {
      if (!package_settles || in_package != package.end()) return fail(InstallFault::kMissing);
      settled();
      continue;
    }
    std::unique_ptr<platform::File> opened;
    uint32_t crc = 0;
    if (files.Open(where->second, platform::OpenMode::kReadFromMedium, &opened) !=
            platform::Error::kOk ||
        Crc32OfOpenFile(*opened, &crc) != platform::Error::kOk) {
      return fail(InstallFault::kUnreadable);
    }
    if (crc != file.crc) {
      uint32_t source = 0;
      if (package_settles &&
          (in_package == package.end() ||
           (Crc32OfFile(files, in_package->second, &source) == 0 && source == crc))) {
        settled();
        continue;
      }
      check.found = crc;
      return fail(InstallFault::kMismatch);
    }
    ++check.verified;
    on_verified();
  }
  return check;
}

}  // namespace integrity
