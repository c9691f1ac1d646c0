#include "integrity/crc_manifest.h"

#include <cstdio>

#include "integrity/crc32.h"
#include "platform/codepage.h"

namespace {

// The lines of one listed folder, in listing order.
void FolderLines(platform::FileSystem& files, std::u16string_view folder,
                 std::string_view ansi_prefix, const std::function<void(const std::string&)>& line,
                 integrity::FileDigests* digests) {
  std::unique_ptr<platform::Folder> opened;
  std::vector<platform::DirEntry> entries;
  if (files.OpenFolder(folder, &opened) != platform::Error::kOk ||
      opened->List(&entries, /*sizes=*/false) != platform::Error::kOk) {
    return;
  }
  for (const platform::DirEntry& entry : entries) {
    // Only plain files: a link on the card is never read through.
    if (entry.type != platform::EntryType::kFile) continue;
    uint32_t crc = 0;
    Crc32OfFileIn(*opened, entry.name, &crc, digests);
    line(ManifestLine(crc, ManifestPath(ansi_prefix, entry.name)));
  }
}

}  // namespace

std::string ManifestLine(uint32_t crc, std::string_view ansi_path) {
  char hex[16];
  snprintf(hex, sizeof hex, "0x%08X", crc);
  std::string line = hex;
  line += ansi_path;
  line += '\r';
  return line;
}

std::string ManifestPath(std::string_view ansi_prefix, std::u16string_view name) {
  std::string ansi_name = platform::ToAnsi(name);
  // Byte by byte, the second byte of a double-byte character included.
  for (char& c : ansi_name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return std::string(ansi_prefix) + ansi_name;
}

std::string ImageManifestLine(platform::FileSystem& files, std::u16string_view image_path,
                              integrity::FileDigests* digests) {
  uint32_t crc = 0;
  Crc32OfFile(files, image_path, &crc, digests);
  return ManifestLine(crc, platform::ToAnsi(image_path));
}

void ForEachAppManifestLine(platform::FileSystem& files, std::u16string_view apps,
                            std::u16string_view kivelstone,
                            const std::function<void(const std::string& line)>& line,
                            integrity::FileDigests* digests) {
  FolderLines(files, apps, platform::ToAnsi(apps) + "\\", line, digests);
  FolderLines(files, kivelstone, platform::ToAnsi(kivelstone) + "\\", line, digests);
}
