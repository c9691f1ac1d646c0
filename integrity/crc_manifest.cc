#include "integrity/crc_manifest.h"

#include "integrity/crc32.h"
#include "platform/codepage.h"

namespace {

// Appends "0x" and the eight upper-case hex digits of `crc`.
void AppendCrc(std::string* out, uint32_t crc) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  char digits[10] = {'0', 'x'};
  for (int i = 0; i < 8; ++i) digits[2 + i] = kHex[(crc >> (28 - 4 * i)) & 0xF];
  out->append(digits, sizeof digits);
}

// Appends `name` converted, lower-cased byte by byte, the second byte of a
// double-byte character included.
void AppendLowerAnsi(std::string* out, std::u16string_view name) {
  const size_t from = out->size();
  out->append(platform::ToAnsi(name));
  for (size_t i = from; i < out->size(); ++i) {
    char& c = (*out)[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
}

// Records the first file or folder that could not be read.
void Unreadable(integrity::UnreadableFile* unreadable, std::u16string path, platform::Error error) {
  if (unreadable == nullptr || !unreadable->path.empty()) return;
  unreadable->path = std::move(path);
  unreadable->error = error;
}

// The lines of one listed folder, in listing order. One line is made at a
// time, in the same string.
void FolderLines(platform::FileSystem& files, std::u16string_view folder,
                 std::string_view ansi_prefix, const std::function<void(const std::string&)>& line,
                 integrity::FileDigests* digests, integrity::UnreadableFile* unreadable) {
  std::unique_ptr<platform::Folder> opened;
  std::vector<platform::DirEntry> entries;
  platform::Error error = files.OpenFolder(folder, &opened);
  // No folder there (nothing, a file, a link): nothing of it to list.
  if (error == platform::Error::kNotFound || error == platform::Error::kNotDirectory) return;
  if (error == platform::Error::kOk) error = opened->List(&entries, /*sizes=*/false);
  if (error != platform::Error::kOk) {
    Unreadable(unreadable, std::u16string(folder), error);
    return;
  }
  std::string text;
  for (const platform::DirEntry& entry : entries) {
    // Only plain files: a link on the card is never read through.
    if (entry.type != platform::EntryType::kFile) continue;
    uint32_t crc = 0;
    if (const uint32_t failed = Crc32OfFileIn(*opened, entry.name, &crc, digests); failed != 0) {
      Unreadable(unreadable, opened->path() + u"\\" + entry.name,
                 static_cast<platform::Error>(failed));
      continue;
    }
    text.clear();
    AppendCrc(&text, crc);
    text += ansi_prefix;
    AppendLowerAnsi(&text, entry.name);
    text += '\r';
    line(text);
  }
}

}  // namespace

std::string ManifestLine(uint32_t crc, std::string_view ansi_path) {
  std::string line;
  AppendCrc(&line, crc);
  line += ansi_path;
  line += '\r';
  return line;
}

std::string ManifestPath(std::string_view ansi_prefix, std::u16string_view name) {
  std::string path(ansi_prefix);
  AppendLowerAnsi(&path, name);
  return path;
}

std::string ImageManifestLine(platform::FileSystem& files, std::u16string_view image_path,
                              integrity::FileDigests* digests,
                              integrity::UnreadableFile* unreadable) {
  uint32_t crc = 0;
  if (const uint32_t failed = Crc32OfFile(files, image_path, &crc, digests); failed != 0) {
    Unreadable(unreadable, std::u16string(image_path), static_cast<platform::Error>(failed));
    return "";
  }
  return ManifestLine(crc, platform::ToAnsi(image_path));
}

void ForEachAppManifestLine(platform::FileSystem& files, std::u16string_view apps,
                            std::u16string_view kivelstone,
                            const std::function<void(const std::string& line)>& line,
                            integrity::FileDigests* digests,
                            integrity::UnreadableFile* unreadable) {
  FolderLines(files, apps, platform::ToAnsi(apps) + "\\", line, digests, unreadable);
  FolderLines(files, kivelstone, platform::ToAnsi(kivelstone) + "\\", line, digests, unreadable);
}
