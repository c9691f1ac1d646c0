#pragma once

// The read-back of an install: every file below the installed folder, at
// every level, is read back as the medium holds it and held against what
// vouches for it. On a unit that trusts a key that is the package's signed
// listing (SHA-256); otherwise the application manifest (CRC-32) for the
// files it lists and the package's own copy for every other file.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "integrity/signed_listing.h"
#include "platform/file_system.h"

namespace integrity {

// Where the listed files were in the package, as the manifest names them,
// and where they were installed. Each Kivelstone folder lies directly in its
// App folder.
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
  kMismatch,    // its checksum is not the listed one (or the package's copy's)
  kUnlisted,    // an installed file that nothing vouches for
};

struct InstallCheck {
  InstallFault fault = InstallFault::kNone;
  // The first file that failed, in UTF-8: as listed; a file no line lists
  // by its path in the package (the signed read-back: as it would be listed).
  std::string file;
  std::string detail;   // that fault in words, where it needs more than its name
  uint32_t listed = 0;  // its listed checksum (or the package's copy's), and
  uint32_t found = 0;   // what was read (a CRC-32 mismatch)
  size_t verified = 0;  // files that matched
  size_t stale = 0;     // of those, files the package itself settled
  size_t removed = 0;   // installed files that failed and were deleted
  size_t kept = 0;      // installed files that failed and could not be deleted
};

// What a read-back tells as it goes.
struct ReadBackProgress {
  // Once, before the first file is read: how many files will be judged.
  std::function<void(size_t total)> start;
  // After each file judged, whatever the verdict.
  std::function<void()> checked;
};

// Checks the installed copy of every listed file, in the manifest's order,
// then every other file below `layout.installed_apps` at every level against
// the package's own copy at the same path below `layout.package_apps`; each
// read with OpenMode::kReadFromMedium. Stops at the first that fails: a
// listed file missing, unreadable or other than listed, and an installed
// file the package holds no copy of, or one with other bytes. The files
// named in `own_files` directly in the installed folder are the unit's own
// and are passed over unless the manifest lists them or the package holds
// one. `progress` hears of every listed line and every other installed file.
//
// An installed file is found for a line by making its listed path as the
// manifest makes it, so names that the lower-casing cannot be undone for are
// found too. A folder is found as the unit finds names: as written, else the
// first of the same name ignoring the case of ASCII letters.
//
// With `package_settles` (a manifest nobody has checked against the
// package), a listed file that is not installed, or whose installed copy
// differs from the listing, is looked for in the package as well: where the
// package has no such file, or its file holds what was installed, the
// listing is out of date rather than the install, and the file passes.
InstallCheck CheckInstalledFiles(platform::FileSystem& files, const InstallLayout& layout,
                                 const std::vector<ListedFile>& listed, bool package_settles,
                                 std::span<const std::u16string_view> own_files,
                                 const ReadBackProgress& progress);

// Checks every file below `installed` at every level against the signed
// listing: the file at relative path R must be listed as `listed_folder`
// (the package's folder that was installed, as listed: "App") + "/" + R with
// the same SHA-256, read with OpenMode::kReadFromMedium; every file listed
// below `listed_folder` must be installed. The files named in `own_files`
// directly in `installed` are passed over unless the listing names them.
//
// Every file is judged, and every installed file that fails (unlisted, other
// than listed, unreadable, no plain file) is deleted on the spot, so that no
// file the listing does not vouch for stays under its name; the first fault
// is reported, a listed file that is not installed after all the others.
InstallCheck CheckSignedInstall(platform::FileSystem& files, std::u16string_view installed,
                                const SignedListing& listing, std::string_view listed_folder,
                                std::span<const std::u16string_view> own_files,
                                const ReadBackProgress& progress);

}  // namespace integrity
