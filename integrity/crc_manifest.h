#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "integrity/sha256.h"
#include "platform/file_system.h"

// CRC manifests: one line per file, "0x" + eight upper-case hex digits + the
// file's unit path in the ANSI code page + CR (no LF). The boot-loader and OS
// manifests hold one line each; the application manifest one line per file
// directly in the package's App folder, then one per file directly in its
// sub-folder Kivelstone, in the listing order of the file system, names
// lower-cased byte by byte after the conversion to CP949.

namespace integrity {

// What the unit must checksum but cannot read to its end (a file), or list
// (App or Kivelstone): no checksum stands for it, so it has no line, and the
// gate refuses its part.
struct UnreadableFile {
  std::u16string path;  // its unit path; empty for none
  platform::Error error = platform::Error::kOk;
};

}  // namespace integrity

// One manifest line.
std::string ManifestLine(uint32_t crc, std::string_view ansi_path);

// The path of a listed file as its manifest line carries it: `ansi_prefix`
// (kept as it is) and the name, converted and lower-cased byte by byte.
std::string ManifestPath(std::string_view ansi_prefix, std::u16string_view name);

// The line of an image, with its path exactly as given; empty when the
// image cannot be read to its end, which `*unreadable` (when given) then
// says. With `digests`, the SHA-256 of each file read whole is recorded from
// the same reads (here and below).
std::string ImageManifestLine(platform::FileSystem& files, std::u16string_view image_path,
                              integrity::FileDigests* digests = nullptr,
                              integrity::UnreadableFile* unreadable = nullptr);

// Calls `line` with each line of the application manifest, in order, as it
// is made (each file is checksummed in turn): the files directly in `apps`,
// then those directly in `kivelstone`, each named by its folder's unit path.
// Folders, links and anything that is not a plain file are left out, and so
// is a missing `kivelstone`. A file that cannot be read to its end, and a
// folder that is there but cannot be listed, add no lines; the first of
// them is recorded in `*unreadable` (when given and still empty).
void ForEachAppManifestLine(platform::FileSystem& files, std::u16string_view apps,
                            std::u16string_view kivelstone,
                            const std::function<void(const std::string& line)>& line,
                            integrity::FileDigests* digests = nullptr,
                            integrity::UnreadableFile* unreadable = nullptr);
