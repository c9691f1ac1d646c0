#pragma once

// The check of an install against the application manifest: each file the
// manifest lists is read back from where it was installed, as the medium
// holds it, and its CRC-32 compared with the listed one.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.h"

namespace integrity {

// Where the listed files were in the package, as the manifest names them,
// and where they were installed.
struct InstallLayout {
  std::u16string_view package_apps;  // "\SD_CARD\SYSTEM\App"
  std::u16string_view package_kivelstone;
  std::u16string_view installed_apps;
  std::u16string_view installed_kivelstone;
};

// One line of an application manifest.
struct ListedFile {
  uint32_t crc = 0;
  std::string path;  // as listed: in the ANSI code page, the name lower-cased
};

// Reads an application manifest: lines of "0x", eight hexadecimal digits
// and a path directly in one of the package's two listed folders, ended by
// CR (CR LF and LF are taken too; empty lines are skipped). False at the
// first line that is not so, with its number (from 1) in `*bad_line`.
bool ParseAppManifest(std::string_view text, const InstallLayout& layout,
                      std::vector<ListedFile>* files, size_t* bad_line);

enum class InstallFault {
  kNone,
  kMissing,     // no installed file of that name
  kUnreadable,  // it cannot be opened or read to its end
  kMismatch,    // its checksum is not the listed one
};

// "missing", "unreadable", "mismatch" ("none").
const char* InstallFaultName(InstallFault fault);

struct InstallCheck {
  InstallFault fault = InstallFault::kNone;
  std::string file;     // the first file that failed, as listed, in UTF-8
  uint32_t listed = 0;  // its listed checksum, and what was read (mismatch)
  uint32_t found = 0;
  size_t verified = 0;  // files that matched
  size_t stale = 0;     // of those, files the package itself settled
};

// Checks the installed copy of every listed file, in the manifest's order,
// read with OpenMode::kReadFromMedium; stops at the first that fails.
// `on_verified` is called after each file that matches. An installed file
// is found by making its listed path as the manifest makes it, so names
// that the lower-casing cannot be undone for are found too; installed files
// the manifest does not list are not looked at.
//
// With `package_settles` (a manifest nobody has checked against the
// package), a listed file that is not installed, or whose installed copy
// differs from the listing, is looked for in the package as well: where the
// package has no such file, or its file holds what was installed, the
// listing is out of date rather than the install, and the file passes.
InstallCheck CheckInstalledFiles(platform::FileSystem& files, const InstallLayout& layout,
                                 const std::vector<ListedFile>& listed, bool package_settles,
                                 const std::function<void()>& on_verified);

}  // namespace integrity
