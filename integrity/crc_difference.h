#pragma once

// How a package's CRC manifest differs from the one the unit makes, file by
// file, and the one-line wording of each difference. The package tool's
// report and the unit's gate diagnostics both come from here, so that the
// bench and the technician read the same lines. Works on the manifests'
// bytes alone: no file is read.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/words.h"

namespace integrity {

enum class CrcDifferenceKind {
  kNotInManifest,        // a file the unit lists and the package's manifest does not
  kNotInPackage,         // a line of the package's manifest for no file the unit lists
  kChanged,              // listed by both, with other checksums
  kUnrepresentableName,  // a listed file whose name the unit's code page cannot hold
};

// Fixed, for the run log and the package tool's JSON.
inline constexpr platform::Word<CrcDifferenceKind> kCrcDifferenceKindWords[] = {
    {CrcDifferenceKind::kNotInManifest, "not-in-manifest"},
    {CrcDifferenceKind::kNotInPackage, "not-in-package"},
    {CrcDifferenceKind::kChanged, "changed"},
    {CrcDifferenceKind::kUnrepresentableName, "unrepresentable-name"},
};
inline const char* CrcDifferenceKindName(CrcDifferenceKind kind) {
  return platform::WordOf(kCrcDifferenceKindWords, kind);
}

struct CrcDifference {
  CrcDifferenceKind kind = CrcDifferenceKind::kChanged;
  // UTF-8. The path as the manifests carry it; for kUnrepresentableName the
  // file's own unit path.
  std::string file;
  // "0x" and the eight characters as the package's manifest writes them;
  // empty when it has no line for the file (or its line has no checksum).
  std::string package_crc;
  // What the unit made of the file ("0x" and eight digits); empty when the
  // unit lists no such file.
  std::string unit_crc;
  // kUnrepresentableName only: the path the file's manifest line carries,
  // and another listed file whose line carries the same path with another
  // checksum (empty: none).
  std::string listed;
  std::string clash;
};

// Faults of a manifest as a whole, none of them tied to one file.
enum class ManifestFault {
  kPackageEmpty,  // the package's manifest is missing or empty
  kUnitEmpty,     // the unit made no lines (or its copy cannot be read)
  kLineEnds,      // a line of the package's ends otherwise than with CR alone
  kHexCase,       // lower-case hex digits where the unit writes upper case
  kOrder,         // the same files in another order
  kOtherBytes,    // bytes that no line shows, such as an empty line
  // The package's manifest is larger than the unit reads, so none of its
  // lines is compared: the gate's finding, never CompareManifests'.
  kTooLarge,
};

// Fixed, for the run log and the package tool's JSON.
inline constexpr platform::Word<ManifestFault> kManifestFaultWords[] = {
    {ManifestFault::kPackageEmpty, "package-empty"},
    {ManifestFault::kUnitEmpty, "unit-empty"},
    {ManifestFault::kLineEnds, "line-ends"},
    {ManifestFault::kHexCase, "hex-case"},
    {ManifestFault::kOrder, "order"},
    {ManifestFault::kOtherBytes, "other-bytes"},
    {ManifestFault::kTooLarge, "too-large"},
};
inline const char* ManifestFaultName(ManifestFault fault) {
  return platform::WordOf(kManifestFaultWords, fault);
}

struct ManifestComparison {
  // In the order of the unit's lines, then the package's lines left over;
  // the first of them only, when fewer were asked for.
  std::vector<CrcDifference> files;
  // The differences after those, counted by kind (indexed by
  // CrcDifferenceKind).
  std::array<size_t, 4> left_out{};
  std::vector<ManifestFault> faults;

  size_t LeftOut() const;  // all kinds
  bool same() const { return files.empty() && LeftOut() == 0 && faults.empty(); }
  // Lists the first `max` differences only, counting the others.
  void ListAtMost(size_t max);
};

// Compares the package's manifest with the text the unit makes. Lines are
// matched by path, a path listed twice line by line; a checksum that
// differs only in the case of its hex digits changes no file (kHexCase says
// so). Same exactly when the texts are equal byte for byte. With either
// text empty only the matching fault is given, no file. At most `max_files`
// differences are listed. Time linear in the two texts; memory for the
// unit's lines, the package's lines of paths the unit lists and the
// differences listed, whatever else the package's manifest holds. A path
// longer than any the unit lists (1024 bytes) is shown by its start and its
// length.
ManifestComparison CompareManifests(std::string_view unit_made, std::string_view package,
                                    size_t max_files = SIZE_MAX);

// The paths (manifest bytes) that `manifest` lists more than once with
// other checksums. The read-back of an install finds one installed file for
// all lines of a path, so at least one of them fails it.
std::vector<std::string> PathsListedWithOtherChecksums(std::string_view manifest);

// One line for people, UTF-8, without a line end and without control
// characters; `manifest` is the manifest's name ("crcApp.ini").
std::string DescribeCrcDifference(std::string_view manifest, const CrcDifference& difference);
std::string DescribeManifestFault(std::string_view manifest, ManifestFault fault);

// UTF-8 text for people on one line: control characters written as \r, \n
// or \xHH.
std::string ShownText(std::string_view utf8);
// Manifest bytes (the unit's code page) the same way.
std::string ShownManifestText(std::string_view ansi);

}  // namespace integrity
