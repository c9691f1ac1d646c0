/*
 * Makes the unit's own checksum manifests from the boot image, the OS image and the applications,
 * and holds each against the package's manifest byte for byte. WriteUnitManifests comes first and
 * notes source files it could not read; CompareUnitManifests then takes those notes, reads both
 * manifests of each part back and stops at the first part that fails. Both pass over a part whose
 * source does not exist. ReadManifest and JudgeManifest split the work so that how a read ended
 * counts as well as the text.
 */
#include "integrity/crc_gate.h"

#include <memory>

#include "integrity/crc_manifest.h"

namespace integrity {

// The order is part of the contract: the index of a part here is also its index in UnreadableFiles
// and the value of failed_part, and it decides which of several failures is reported.
std::array<GatePart, 3> GateParts(const GatePaths& paths) {
  return {{
      {"boot-loader", "crcNOR.ini", "Ostrane_Boot.bin", paths.boot_image, paths.package_crc_nor,
       paths.unit_crc_nor, false},
      {"os-image", "crcOS.ini", "nk.bin", paths.os_image, paths.package_crc_os, paths.unit_crc_os,
       false},
      {"apps", "crcApp.ini", "App", paths.apps, paths.package_crc_app, paths.unit_crc_app, true},
  }};
}

// The limit is inclusive: a text of exactly `limit` bytes is read. After kUnreadable `text` may
// hold the bytes read before the failure, so callers must go by the result and not by the text.
// `error` stays kOk for a file that is too large.
ManifestRead ReadManifest(platform::FileSystem& files, std::u16string_view path, std::string* text,
                          platform::Error* error, size_t limit) {
  text->clear();
  std::unique_ptr<platform::File> file;
  platform::Error status = files.Open(path, platform::OpenMode::kRead, &file);
  if (error != nullptr) *error = status;
  if (status == platform::Error::kNotFound) return ManifestRead::kMissing;
  if (status != platform::Error::kOk) return ManifestRead::kUnreadable;
  // A file known to be too large is not read at all; one that grows as it
  // is read is caught by the reads.
  uint64_t size = 0;
  // A size that cannot be had is no failure, as the loop below enforces the limit by itself.
  if (file->Size(&size) == platform::Error::kOk) {
    if (size > limit) return ManifestRead::kTooLarge;
    text->reserve(size);
  }
  char buffer[65536];
  for (;;) {
    size_t got = 0;
    status = file->Read(buffer, sizeof buffer, &got);
    if (status != platform::Error::kOk) {
      if (error != nullptr) *error = status;
      return ManifestRead::kUnreadable;
    }
    if (got == 0) return ManifestRead::kRead;
    text->append(buffer, got);
    // Checked after appending, so the text exceeds the limit by at most one buffer: with a limit
    // of 100000, two full reads make 131072 bytes, which are dropped.
    if (text->size() > limit) {
      text->clear();
      return ManifestRead::kTooLarge;
    }
  }
}

// The order of the checks settles which fault is named when several hold: a missing or unreadable
// package manifest comes before an empty unit text, and that before a package manifest that is too
// large.
ManifestVerdict JudgeManifest(ManifestRead package_read, std::string_view package,
                              std::string_view unit_made) {
  switch (package_read) {
    case ManifestRead::kMissing:
      return ManifestVerdict::kPackageMissing;
    case ManifestRead::kUnreadable:
      return ManifestVerdict::kPackageUnreadable;
    case ManifestRead::kTooLarge:
    case ManifestRead::kRead:
      break;
  }
  // The unit refuses an empty manifest even when the package's is empty too.
  if (unit_made.empty()) return ManifestVerdict::kUnitEmpty;
  // Must precede the comparison: ReadManifest clears a text that is too large, and comparing the
  // empty rest would report kDiffers.
  if (package_read == ManifestRead::kTooLarge) return ManifestVerdict::kPackageTooLarge;
  return package == unit_made ? ManifestVerdict::kMatches : ManifestVerdict::kDiffers;
}

std::string UnitManifest(platform::FileSystem& files, const GatePaths& paths,
                         const GatePart& part) {
  if (!part.apps) return ImageManifestLine(files, part.source);
  std::string text;
  ForEachAppManifestLine(files, paths.apps, paths.kivelstone,
                         [&](const std::string& line) { text += line; });
  return text;
}

// Returns false only when the applications' manifest cannot be opened for writing; other failures
// are left for CompareUnitManifests to find. `on_file` runs once for each image and once for each
// application line.
bool WriteUnitManifests(platform::FileSystem& files, const GatePaths& paths,
                        const std::function<void()>& on_file, FileDigests* digests,
                        UnreadableFiles* unreadable) {
  const std::array<GatePart, 3> parts = GateParts(paths);
  for (size_t i = 0; i < parts.size(); ++i) {
    const GatePart& part = parts[i];
    UnreadableFile* missed = unreadable != nullptr ? &(*unreadable)[i] : nullptr;
    if (!files.Exists(part.source)) continue;
    std::unique_ptr<platform::File> manifest;
    if (files.Open(part.unit_manifest, platform::OpenMode::kWrite, &manifest) !=
        platform::Error::kOk) {
      if (part.apps) return false;
      continue;  // the comparison fails on the missing copy
    }
    // The whole manifest is made in memory and written at once; a write
    // that fails leaves the copy short, and the comparison fails on it.
    std::string text;
    if (!part.apps) {
      text = ImageManifestLine(files, part.source, digests, missed);
      on_file();
    } else {
      ForEachAppManifestLine(
          files, paths.apps, paths.kivelstone,
          [&](const std::string& line) {
            text += line;
            on_file();
          },
          digests, missed);
    }
    platform::IgnoreError(manifest->Write(text.data(), text.size()));
  }
  return true;
}

GateResult CompareUnitManifests(platform::FileSystem& files, const GatePaths& paths,
                                const UnreadableFiles& unreadable) {
  GateResult result;
  const std::array<GatePart, 3> parts = GateParts(paths);
  for (size_t i = 0; i < parts.size(); ++i) {
    const GatePart& part = parts[i];
    if (!files.Exists(part.source)) continue;
    // Tested before the manifests are read, so that the result names the source file that could
    // not be read instead of a difference that follows from it.
    if (!unreadable[i].path.empty()) {
      result.passed = false;
      result.failed_part = i;
      result.unreadable = unreadable[i];
      return result;
    }
    const ManifestRead read = ReadManifest(files, part.package_manifest, &result.package_text);
    // The unit's own copy counts only when it can be read whole.
    if (ReadManifest(files, part.unit_manifest, &result.unit_text) != ManifestRead::kRead) {
      // Drops a partly read text. JudgeManifest then answers kUnitEmpty, unless the package's
      // manifest is itself missing or unreadable.
      result.unit_text.clear();
    }
    result.verdict = JudgeManifest(read, result.package_text, result.unit_text);
    if (result.verdict != ManifestVerdict::kMatches) {
      result.passed = false;
      result.failed_part = i;
      return result;
    }
    // Holds only for the parts seen so far; a later part that fails sets it back to false.
    result.passed = true;
  }
  // Reached only without a failure. When a verdict fails, the return above keeps both texts in the
  // result for the caller.
  result.package_text.clear();
  result.unit_text.clear();
  return result;
}

}  // namespace integrity
