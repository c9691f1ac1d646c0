// A CRC manifest the unit made against the package's, both as any bytes:
// the input up to its first zero byte is the unit's text, the rest the
// package's.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "fuzz/oracle.h"
#include "integrity/crc_difference.h"
#include "platform/text.h"

namespace {

using integrity::CrcDifferenceKind;
using integrity::ManifestComparison;
using integrity::ManifestFault;

// A line for people: UTF-8, on one line, without control characters.
bool ShowableLine(const std::string& line) {
  for (const char c : line) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) return false;
  }
  return platform::ToUtf8(platform::FromUtf8(line)) == line;
}

// The unit's text with every checksum's hex digits in lower case, for a text
// of lines each ended by CR alone, none of them empty, as the unit writes them.
bool LowerCaseChecksums(std::string_view unit, std::string* lowered) {
  if (!unit.ends_with('\r') || unit.starts_with('\r') ||
      unit.find('\n') != std::string_view::npos || unit.find("\r\r") != std::string_view::npos) {
    return false;
  }
  *lowered = unit;
  size_t start = 0;
  while (start < lowered->size()) {
    size_t end = lowered->find('\r', start);
    if (end == std::string::npos) end = lowered->size();
    if (end - start >= 10 && lowered->compare(start, 2, "0x") == 0) {
      for (size_t i = start + 2; i < start + 10; ++i) {
        char& c = (*lowered)[i];
        if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
      }
    }
    start = end + 1;
  }
  return true;
}

void Describe(const ManifestComparison& comparison) {
  for (const integrity::CrcDifference& difference : comparison.files) {
    Require(ShowableLine(difference.file), "a difference's file is shown on one line");
    Require(ShowableLine(integrity::DescribeCrcDifference("crcApp.ini", difference)),
            "a difference is described on one line");
  }
  for (const ManifestFault fault : comparison.faults) {
    Require(ShowableLine(integrity::DescribeManifestFault("crcApp.ini", fault)),
            "a fault is described on one line");
  }
}

void CheckListedTwice(std::string_view manifest) {
  std::set<std::string> named;
  for (const std::string& path : integrity::PathsListedWithOtherChecksums(manifest)) {
    Require(named.insert(path).second, "each path listed with other checksums is named once");
    Require(manifest.find(path) != std::string_view::npos, "a path named is in the manifest");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t split = input.find('\0');
  const std::string_view unit = input.substr(0, split);
  const std::string_view package =
      split == std::string_view::npos ? std::string_view() : input.substr(split + 1);

  Require(integrity::CompareManifests(unit, unit).same(), "the unit's text matches itself");
  Require(integrity::CompareManifests(package, package).same(),
          "the package's text matches itself");

  const ManifestComparison comparison = integrity::CompareManifests(unit, package);
  Require(comparison.same() == (unit == package), "the texts match exactly when byte-equal");
  if (unit != package && (unit.empty() || package.empty())) {
    Require(comparison.files.empty() && comparison.faults.size() == 1 &&
                comparison.faults[0] ==
                    (package.empty() ? ManifestFault::kPackageEmpty : ManifestFault::kUnitEmpty),
            "an empty text gives its fault alone");
  }
  Describe(comparison);

  // Asked for fewer, the same differences are listed first and the rest
  // counted.
  const size_t max = size % 4;
  const ManifestComparison some = integrity::CompareManifests(unit, package, max);
  Require(some.files.size() == std::min(max, comparison.files.size()) &&
              some.LeftOut() == comparison.files.size() - some.files.size() &&
              some.faults == comparison.faults,
          "a shorter list is the start of the whole one, the rest counted");
  for (size_t i = 0; i < some.files.size(); ++i) {
    Require(some.files[i].kind == comparison.files[i].kind &&
                some.files[i].file == comparison.files[i].file,
            "a shorter list lists the same differences first");
  }

  // A checksum that differs only in the case of its hex digits changes no
  // file.
  std::string lowered;
  if (LowerCaseChecksums(unit, &lowered)) {
    const ManifestComparison cased = integrity::CompareManifests(unit, lowered);
    Require(cased.files.empty(), "lower-case checksums change no file");
    for (const ManifestFault fault : cased.faults) {
      Require(fault == ManifestFault::kHexCase, "lower-case checksums are a fault of hex case");
    }
  }

  CheckListedTwice(unit);
  CheckListedTwice(package);
  Require(ShowableLine(integrity::ShownManifestText(input)), "manifest bytes are shown on a line");
  return 0;
}
