#include "integrity/installed_check.h"

#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <unordered_map>

#include "integrity/crc32.h"
#include "integrity/crc_manifest.h"
#include "integrity/sha256.h"
#include "platform/codepage.h"
#include "platform/text.h"
#include "platform/unit_root.h"

namespace integrity {
namespace {

using platform::DirEntry;
using platform::EntryType;
using platform::Error;
using platform::Folder;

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

namespace {

// What an installed file is held against, where it is no index of a signed
// listing's entry.
constexpr int kPassedOver = -1;  // the unit's own file: not read
constexpr int kUnvouched = -2;   // the signed listing does not name it
constexpr int kByManifest = -3;  // a line of the application manifest lists it
constexpr int kByPackage = -4;   // the package's copy at the same path

// An installed folder as the first walk listed it, with what each entry that
// is no folder is held against. The second walk reads what the first found,
// so that the files judged are the files counted.
struct Surveyed {
  std::u16string name;            // in the folder above
  bool listed = false;            // it could be opened and listed
  std::vector<DirEntry> entries;  // in listing order
  std::vector<int> targets;       // per entry (unused for folders)
  std::vector<Surveyed> folders;  // the entries that are folders, in order
};

void Survey(Folder& folder, Surveyed* into) {
  into->listed = folder.List(&into->entries, /*sizes=*/false) == Error::kOk;
  if (!into->listed) into->entries.clear();
  into->targets.assign(into->entries.size(), kPassedOver);
  for (const DirEntry& entry : into->entries) {
    if (entry.type != EntryType::kDirectory) continue;
    Surveyed& child = into->folders.emplace_back();
    child.name = entry.name;
    std::unique_ptr<Folder> opened;
    if (folder.OpenFolder(entry.name, &opened) == Error::kOk) Survey(*opened, &child);
  }
}

std::u16string Join(const std::u16string& folder, std::u16string_view name) {
  return folder.empty() ? std::u16string(name) : folder + u"\\" + std::u16string(name);
}

// Calls `visit` with each surveyed entry that is no folder, in walk order:
// its folder, its index there and its path relative to the top.
void ForEachFile(Surveyed& folder, const std::u16string& relative,
                 const std::function<void(Surveyed&, size_t, const std::u16string&)>& visit) {
  size_t sub = 0;
  for (size_t i = 0; i < folder.entries.size(); ++i) {
    const std::u16string path = Join(relative, folder.entries[i].name);
    if (folder.entries[i].type == EntryType::kDirectory) {
      ForEachFile(folder.folders[sub++], path, visit);
    } else {
      visit(folder, i, path);
    }
  }
}

bool IsOwnFile(std::span<const std::u16string_view> own_files, std::u16string_view name) {
  const std::string folded = platform::FoldedUnitName(name);
  for (const std::u16string_view own : own_files) {
    if (platform::FoldedUnitName(own) == folded) return true;
  }
  return false;
}

// A folder's entries, looked up as the unit finds names: as written, else
// the first of the same name ignoring the case of ASCII letters.
class UnitNames {
 public:
  explicit UnitNames(std::vector<DirEntry> entries) : entries_(std::move(entries)) {
    for (size_t i = 0; i < entries_.size(); ++i) {
      exact_.emplace(entries_[i].name, i);
      folded_.emplace(platform::FoldedUnitName(entries_[i].name), i);
    }
  }
  const DirEntry* Find(std::u16string_view name) const {
    if (const auto at = exact_.find(std::u16string(name)); at != exact_.end()) {
      return &entries_[at->second];
    }
    const auto at = folded_.find(platform::FoldedUnitName(name));
    return at == folded_.end() ? nullptr : &entries_[at->second];
  }

 private:
  std::vector<DirEntry> entries_;
  std::unordered_map<std::u16string, size_t> exact_;
  std::unordered_map<std::string, size_t> folded_;
};

// The package's folder at the same place as an installed one.
struct PackageFolder {
  std::unique_ptr<Folder> folder;  // null: the package has no such folder
  std::optional<UnitNames> names;  // its entries, once listed
  bool readable = true;            // false: it is there but cannot be listed
};

PackageFolder OpenPackageFolder(Error opened, std::unique_ptr<Folder> folder) {
  PackageFolder package;
  std::vector<DirEntry> entries;
  if (opened != Error::kOk || folder->List(&entries, /*sizes=*/false) != Error::kOk) {
    package.readable = opened == Error::kNotFound;
    return package;
  }
  package.folder = std::move(folder);
  package.names.emplace(std::move(entries));
  return package;
}

PackageFolder OpenPackageChild(const PackageFolder& parent, std::u16string_view name) {
  if (!parent.readable) return PackageFolder{nullptr, std::nullopt, false};
  const DirEntry* found = parent.names ? parent.names->Find(name) : nullptr;
  if (found == nullptr || found->type != EntryType::kDirectory) return PackageFolder{};
  std::unique_ptr<Folder> folder;
  const Error opened = parent.folder->OpenFolder(found->name, &folder);
  return OpenPackageFolder(opened, std::move(folder));
}

// The first fault, kept: later ones change nothing.
void Fail(InstallCheck* check, InstallFault fault, std::string file, std::string detail) {
  if (check->fault != InstallFault::kNone) return;
  check->fault = fault;
  check->file = std::move(file);
  check->detail = std::move(detail);
}

std::string CrcText(uint32_t crc) {
  char text[16];
  snprintf(text, sizeof text, "0x%08X", crc);
  return text;
}

// The CRC-32 of a file read to its end; false when it cannot be.
bool CrcOf(Folder& folder, std::u16string_view name, platform::OpenMode mode, uint32_t* crc) {
  std::unique_ptr<platform::File> file;
  return folder.Open(name, mode, &file) == Error::kOk && Crc32OfOpenFile(*file, crc) == Error::kOk;
}

// The listed files, in the manifest's order, until the first that fails.
void CheckListed(platform::FileSystem& files, const InstallLayout& layout,
                 const std::vector<ListedFile>& listed, bool package_settles,
                 const ReadBackProgress& progress, InstallCheck* check) {
  std::map<std::string, std::u16string> installed;
  AddByListedPath(files, layout.installed_apps, layout.package_apps, &installed);
  AddByListedPath(files, layout.installed_kivelstone, layout.package_kivelstone, &installed);
  std::map<std::string, std::u16string> package;
  if (package_settles) {
    AddByListedPath(files, layout.package_apps, layout.package_apps, &package);
    AddByListedPath(files, layout.package_kivelstone, layout.package_kivelstone, &package);
  }

  for (const ListedFile& file : listed) {
    const auto fail = [&](InstallFault fault, std::string detail) {
      Fail(check, fault, platform::ToUtf8(platform::FromAnsi(file.path)), std::move(detail));
      check->listed = file.crc;
      progress.checked();
    };
    const auto settled = [&] {
      ++check->stale;
      ++check->verified;
      progress.checked();
    };
    const auto in_package = package.find(file.path);
    const auto where = installed.find(file.path);
    if (where == installed.end()) {
      if (!package_settles || in_package != package.end()) return fail(InstallFault::kMissing, "");
      settled();
      continue;
    }
    std::unique_ptr<platform::File> opened;
    uint32_t crc = 0;
    if (files.Open(where->second, platform::OpenMode::kReadFromMedium, &opened) != Error::kOk ||
        Crc32OfOpenFile(*opened, &crc) != Error::kOk) {
      return fail(InstallFault::kUnreadable, "");
    }
    if (crc != file.crc) {
      uint32_t source = 0;
      if (package_settles &&
          (in_package == package.end() ||
           (Crc32OfFile(files, in_package->second, &source) == 0 && source == crc))) {
        settled();
        continue;
      }
      check->found = crc;
      return fail(InstallFault::kMismatch,
                  "read " + CrcText(crc) + ", listed " + CrcText(file.crc));
    }
    ++check->verified;
    progress.checked();
  }
}

// Marks the installed files that the manifest's lines reach, as CheckListed
// finds them: in the top folder and in its Kivelstone folder, the first
// plain file in listing order for each listed path. The unit's own files
// that neither a line nor the package has are passed over; every other file
// is held against the package's copy. Returns how many are.
size_t ClassifyUnlisted(Surveyed& top, const InstallLayout& layout,
                        const std::vector<ListedFile>& listed,
                        std::span<const std::u16string_view> own_files,
                        const PackageFolder& package) {
  std::set<std::string> lines;
  for (const ListedFile& file : listed) lines.insert(file.path);
  const std::string apps = platform::ToAnsi(layout.package_apps) + "\\";
  const std::string kivelstone = platform::ToAnsi(layout.package_kivelstone) + "\\";
  // The Kivelstone folder, as the unit finds its name.
  const UnitNames top_names(top.entries);
  const DirEntry* found =
      top_names.Find(layout.installed_kivelstone.substr(layout.installed_apps.size() + 1));
  const Surveyed* kivelstone_folder = nullptr;
  for (const Surveyed& folder : top.folders) {
    if (found != nullptr && found->type == EntryType::kDirectory && folder.name == found->name) {
      kivelstone_folder = &folder;
      break;
    }
  }
  std::set<std::string> reached;
  size_t count = 0;
  ForEachFile(top, u"", [&](Surveyed& folder, size_t i, const std::u16string&) {
    const DirEntry& entry = folder.entries[i];
    const bool in_top = &folder == &top;
    if ((in_top || &folder == kivelstone_folder) && entry.type == EntryType::kFile) {
      const std::string line = ManifestPath(in_top ? apps : kivelstone, entry.name);
      if (lines.count(line) != 0 && reached.insert(line).second) {
        folder.targets[i] = kByManifest;
        return;
      }
    }
    if (in_top && IsOwnFile(own_files, entry.name) &&
        (!package.names || package.names->Find(entry.name) == nullptr)) {
      folder.targets[i] = kPassedOver;
      return;
    }
    folder.targets[i] = kByPackage;
    ++count;
  });
  return count;
}

// The files the manifest does not reach, each against the package's copy,
// until the first that fails; false then.
class PackageCopies {
 public:
  PackageCopies(std::u16string_view package_apps, const ReadBackProgress& progress,
                InstallCheck* check)
      : package_apps_(package_apps), progress_(progress), check_(check) {}

  bool Check(Folder* installed, const PackageFolder& package, const Surveyed& surveyed,
             const std::u16string& relative) {
    if (!surveyed.listed) {
      return Failed(InstallFault::kUnreadable, relative, "the folder cannot be listed");
    }
    size_t sub = 0;
    for (size_t i = 0; i < surveyed.entries.size(); ++i) {
      const DirEntry& entry = surveyed.entries[i];
      const std::u16string path = Join(relative, entry.name);
      if (entry.type == EntryType::kDirectory) {
        std::unique_ptr<Folder> opened;
        if (installed != nullptr && installed->OpenFolder(entry.name, &opened) != Error::kOk) {
          opened.reset();
        }
        if (!Check(opened.get(), OpenPackageChild(package, entry.name), surveyed.folders[sub++],
                   path)) {
          return false;
        }
      } else if (surveyed.targets[i] == kByPackage && !Judge(installed, package, entry, path)) {
        return false;
      }
    }
    return true;
  }

 private:
  bool Judge(Folder* installed, const PackageFolder& package, const DirEntry& entry,
             const std::u16string& path) {
    const bool good = Compare(installed, package, entry, path);
    progress_.checked();
    return good;
  }

  bool Compare(Folder* installed, const PackageFolder& package, const DirEntry& entry,
               const std::u16string& path) {
    if (!package.readable) {
      return Failed(InstallFault::kUnreadable, path, "the package's folder cannot be read");
    }
    const DirEntry* copy = package.names ? package.names->Find(entry.name) : nullptr;
    if (copy == nullptr || copy->type != EntryType::kFile) {
      return Failed(InstallFault::kUnlisted, path, "the package holds no such file");
    }
    uint32_t found = 0;
    uint32_t expected = 0;
    if (entry.type != EntryType::kFile || installed == nullptr ||
        !CrcOf(*installed, entry.name, platform::OpenMode::kReadFromMedium, &found)) {
      return Failed(InstallFault::kUnreadable, path, "");
    }
    if (!CrcOf(*package.folder, copy->name, platform::OpenMode::kRead, &expected)) {
      return Failed(InstallFault::kUnreadable, path, "the package's copy cannot be read");
    }
    if (found != expected) {
      check_->listed = expected;
      check_->found = found;
      return Failed(InstallFault::kMismatch, path,
                    "read " + CrcText(found) + ", the package's copy " + CrcText(expected));
    }
    ++check_->verified;
    return true;
  }

  bool Failed(InstallFault fault, const std::u16string& path, std::string detail) {
    const std::u16string file = path.empty() ? package_apps_ : package_apps_ + u"\\" + path;
    Fail(check_, fault, platform::ToUtf8(file), std::move(detail));
    return false;
  }

  const std::u16string package_apps_;
  const ReadBackProgress& progress_;
  InstallCheck* const check_;
};

// Bytes read from the medium at a time for the digests: few enough that the
// kernel's read-ahead fetches the next ones while these are hashed. A read
// of several MB waits for the disk with nothing to hash (5 MB reads took
// 15 % longer on the read-back benchmark).
constexpr size_t kDigestChunk = 1 << 20;

class SignedCopies {
 public:
  SignedCopies(const SignedListing& listing, std::string_view listed_folder,
               const ReadBackProgress& progress, InstallCheck* check)
      : listing_(listing),
        listed_folder_(listed_folder),
        progress_(progress),
        check_(check),
        buffer_(kDigestChunk) {}

  // Gives every installed file the listed entry of its path; returns how
  // many files are to be judged, and leaves the listed files below the
  // folder that no installed file took in `missing`.
  size_t Classify(Surveyed& top, std::span<const std::u16string_view> own_files,
                  std::vector<const SignedEntry*>* missing) {
    const std::vector<SignedEntry>& entries = listing_.entries();
    std::vector<bool> taken(entries.size());
    size_t count = 0;
    ForEachFile(top, u"", [&](Surveyed& folder, size_t i, const std::u16string& path) {
      const SignedEntry* entry = listing_.FindEntry(ListedName(path));
      if (entry == nullptr && &folder == &top && IsOwnFile(own_files, folder.entries[i].name)) {
        folder.targets[i] = kPassedOver;
        return;
      }
      const size_t index = entry == nullptr ? entries.size() : entry - entries.data();
      // A second name for one listed file (in another case) is no listed file.
      folder.targets[i] =
          index < entries.size() && !taken[index] ? static_cast<int>(index) : kUnvouched;
      if (folder.targets[i] >= 0) taken[index] = true;
      ++count;
    });
    const std::string below = platform::FoldedUnitName(platform::FromUtf8(listed_folder_)) + "/";
    for (size_t i = 0; i < entries.size(); ++i) {
      if (!taken[i] &&
          platform::FoldedUnitName(platform::FromUtf8(entries[i].path)).starts_with(below)) {
        missing->push_back(&entries[i]);
      }
    }
    return count;
  }

  void Check(Folder* installed, const Surveyed& surveyed, const std::u16string& relative) {
    if (!surveyed.listed) {
      Fail(check_, InstallFault::kUnreadable, ListedName(relative), "the folder cannot be listed");
    }
    size_t sub = 0;
    for (size_t i = 0; i < surveyed.entries.size(); ++i) {
      const DirEntry& entry = surveyed.entries[i];
      const std::u16string path = Join(relative, entry.name);
      if (entry.type == EntryType::kDirectory) {
        std::unique_ptr<Folder> opened;
        if (installed != nullptr && installed->OpenFolder(entry.name, &opened) != Error::kOk) {
          opened.reset();
        }
        Check(opened.get(), surveyed.folders[sub++], path);
      } else if (surveyed.targets[i] != kPassedOver) {
        Judge(installed, entry, surveyed.targets[i], path);
      }
    }
  }

 private:
  void Judge(Folder* installed, const DirEntry& entry, int target, const std::u16string& path) {
    const SignedEntry* listed = target >= 0 ? &listing_.entries()[target] : nullptr;
    const std::string name = listed != nullptr ? listed->path : ListedName(path);
    Sha256Digest digest{};
    if (listed == nullptr) {
      Fail(check_, InstallFault::kUnlisted, name, "not in the signed listing");
    } else if (entry.type != EntryType::kFile) {
      Fail(check_, InstallFault::kUnreadable, name, "no plain file");
    } else if (installed == nullptr || !Digest(*installed, entry.name, &digest)) {
      Fail(check_, InstallFault::kUnreadable, name, "");
    } else if (digest != listed->digest) {
      Fail(check_, InstallFault::kMismatch, name,
           "read " + HexDigest(digest) + ", listed " + HexDigest(listed->digest));
    } else {
      ++check_->verified;
      progress_.checked();
      return;
    }
    // Nothing vouches for it: it goes, so that nothing runs it.
    if (installed != nullptr && installed->DeleteFile(entry.name) == Error::kOk) {
      ++check_->removed;
    } else {
      ++check_->kept;
    }
    progress_.checked();
  }

  bool Digest(Folder& folder, std::u16string_view name, Sha256Digest* digest) {
    std::unique_ptr<platform::File> file;
    if (folder.Open(name, platform::OpenMode::kReadFromMedium, &file) != Error::kOk) return false;
    Sha256 sha;
    for (;;) {
      size_t got = 0;
      if (file->Read(buffer_.data(), buffer_.size(), &got) != Error::kOk) return false;
      if (got == 0) break;
      sha.Add(buffer_.data(), got);
    }
    *digest = sha.Finish();
    return true;
  }

  // The path under which the listing names the installed file at `path`.
  std::string ListedName(const std::u16string& path) const {
    std::string name = listed_folder_;
    if (path.empty()) return name;
    name += '/';
    for (const char c : platform::ToUtf8(path)) name += c == '\\' ? '/' : c;
    return name;
  }

  const SignedListing& listing_;
  const std::string listed_folder_;
  const ReadBackProgress& progress_;
  InstallCheck* const check_;
  std::vector<uint8_t> buffer_;
};

}  // namespace

InstallCheck CheckInstalledFiles(platform::FileSystem& files, const InstallLayout& layout,
                                 const std::vector<ListedFile>& listed, bool package_settles,
                                 std::span<const std::u16string_view> own_files,
                                 const ReadBackProgress& progress) {
  Surveyed top;
  std::unique_ptr<Folder> installed;
  if (files.OpenFolder(layout.installed_apps, &installed) == Error::kOk) {
    Survey(*installed, &top);
  }
  std::unique_ptr<Folder> package_apps;
  const Error opened = files.OpenFolder(layout.package_apps, &package_apps);
  const PackageFolder package = OpenPackageFolder(opened, std::move(package_apps));
  progress.start(listed.size() + ClassifyUnlisted(top, layout, listed, own_files, package));

  InstallCheck check;
  CheckListed(files, layout, listed, package_settles, progress, &check);
  if (check.fault != InstallFault::kNone) return check;
  PackageCopies(layout.package_apps, progress, &check).Check(installed.get(), package, top, u"");
  return check;
}

InstallCheck CheckSignedInstall(platform::FileSystem& files, std::u16string_view installed,
                                const SignedListing& listing, std::string_view listed_folder,
                                std::span<const std::u16string_view> own_files,
                                const ReadBackProgress& progress) {
  Surveyed top;
  std::unique_ptr<Folder> folder;
  if (files.OpenFolder(installed, &folder) == Error::kOk) Survey(*folder, &top);
  InstallCheck check;
  SignedCopies copies(listing, listed_folder, progress, &check);
  std::vector<const SignedEntry*> missing;
  progress.start(copies.Classify(top, own_files, &missing));
  copies.Check(folder.get(), top, u"");
  for (const SignedEntry* entry : missing) {
    Fail(&check, InstallFault::kMissing, entry->path, "");
  }
  return check;
}

}  // namespace integrity
