#pragma once

// The CRC gate's verdicts: the unit checksums every file of a package
// itself, writes its own CRC manifests and compares them, whole, with the
// package's. The unit's gate and the package tool both judge through here.

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "integrity/crc_manifest.h"
#include "integrity/sha256.h"
#include "platform/error.h"
#include "platform/file_system.h"

namespace integrity {

// Where the gate finds each part of a package and where the unit keeps the
// manifests it makes.
struct GatePaths {
  std::u16string_view boot_image;
  std::u16string_view os_image;
  std::u16string_view apps;        // the application folder
  std::u16string_view kivelstone;  // its one sub-folder in the manifest
  std::u16string_view package_crc_nor;
  std::u16string_view package_crc_os;
  std::u16string_view package_crc_app;
  std::u16string_view unit_crc_nor;
  std::u16string_view unit_crc_os;
  std::u16string_view unit_crc_app;
};

// One part of a package with its manifests. A part is present when its
// source (the image, or the application folder) exists.
struct GatePart {
  const char* name;           // "boot-loader", "os-image", "apps": the part in reports and logs
  const char* manifest_name;  // "crcNOR.ini", ...
  const char* source_name;    // "Ostrane_Boot.bin", ...
  std::u16string_view source;
  std::u16string_view package_manifest;
  std::u16string_view unit_manifest;
  bool apps;
};

// The boot loader, the OS image and the applications, in the gate's order.
std::array<GatePart, 3> GateParts(const GatePaths& paths);

// A manifest larger than this is no manifest of a package, and is refused
// unread: no line of it is compared. A package of 100,000 files has a
// crcApp.ini of under 5 MB (about 48 bytes a line).
inline constexpr size_t kMaxManifestBytes = 16u << 20;

enum class ManifestRead {
  kRead,        // `*text` holds the whole file (perhaps empty)
  kMissing,     // no such file
  kUnreadable,  // it cannot be opened or read
  kTooLarge,    // more than the limit; `*text` is empty
};

// Reads a whole manifest, or a file of at most `limit` bytes: a longer one
// is kTooLarge, told by its size before it is read or, should it grow, once
// a little more than `limit` has been read. Memory for the file's bytes
// alone. `*error` (when given) receives the host layer's error of a missing
// or unreadable file.
ManifestRead ReadManifest(platform::FileSystem& files, std::u16string_view path, std::string* text,
                          platform::Error* error = nullptr, size_t limit = kMaxManifestBytes);

enum class ManifestVerdict {
  kMatches,
  kPackageMissing,
  kPackageUnreadable,
  kUnitEmpty,  // the unit made no lines (or its copy cannot be read)
  kPackageTooLarge,
  kDiffers,  // any other byte differs, an empty package manifest included
};

// One part's verdict: the package's manifest as read against the text the
// unit makes. Only byte-for-byte equal texts match.
ManifestVerdict JudgeManifest(ManifestRead package_read, std::string_view package,
                              std::string_view unit_made);

// The manifest the unit makes for `part`, in memory.
std::string UnitManifest(platform::FileSystem& files, const GatePaths& paths, const GatePart& part);

// Per part, in the gate's order: the first file (or folder) of it that the
// unit could not read while making its manifest; an empty path for none.
using UnreadableFiles = std::array<UnreadableFile, 3>;

// Writes the unit's manifest of every present part to its unit path,
// calling `on_file` after each file checksummed. An image manifest that
// cannot be created is left out (the comparison then fails on it); false
// when the application manifest cannot be created. With `digests`, the
// SHA-256 of each file read whole is recorded from the same reads; with
// `unreadable`, what could not be read (and so has no line) is recorded.
bool WriteUnitManifests(platform::FileSystem& files, const GatePaths& paths,
                        const std::function<void()>& on_file, FileDigests* digests = nullptr,
                        UnreadableFiles* unreadable = nullptr);

struct GateResult {
  bool passed = false;  // every present part matches, and at least one is present
  // The first part that failed: either a file of it could not be read
  // (`unreadable` names it, and nothing of the part was compared), or its
  // manifests differ, with their verdict and both texts.
  std::optional<size_t> failed_part;  // index into GateParts
  UnreadableFile unreadable;
  ManifestVerdict verdict = ManifestVerdict::kMatches;
  std::string package_text;
  std::string unit_text;
};

// Compares the unit's manifests, as written, with the package's, part by
// part in the gate's order; stops at the first part that fails. A part
// whose making met a file it could not read (`unreadable`, as
// WriteUnitManifests recorded it) fails without a comparison: no line the
// package's manifest holds can vouch for a file the unit did not read.
GateResult CompareUnitManifests(platform::FileSystem& files, const GatePaths& paths,
                                const UnreadableFiles& unreadable = {});

}  // namespace integrity
