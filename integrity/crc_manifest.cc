#include "integrity/crc_manifest.h"

#include <cstdio>
#include <map>

#include "integrity/crc32.h"
#include "platform/codepage.h"
#include "platform/text.h"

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

struct ParsedLine {
  std::string text;  // without its end
  std::string path;
  std::string crc;
  bool crlf = false;
};

std::vector<ParsedLine> SplitLines(std::string_view manifest) {
  std::vector<ParsedLine> lines;
  size_t start = 0;
  while (start < manifest.size()) {
    size_t end = manifest.find_first_of("\r\n", start);
    ParsedLine line;
    if (end == std::string_view::npos) end = manifest.size();
    line.text = manifest.substr(start, end - start);
    if (end < manifest.size() && manifest[end] == '\r' && end + 1 < manifest.size() &&
        manifest[end + 1] == '\n') {
      line.crlf = true;
      ++end;
    } else if (end < manifest.size() && manifest[end] == '\n') {
      line.crlf = true;
    }
    start = end + 1;
    if (line.text.size() >= 10 && line.text.compare(0, 2, "0x") == 0) {
      line.crc = line.text.substr(2, 8);
      line.path = line.text.substr(10);
    } else {
      line.path = line.text;
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

std::string Lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// Paths are shown to people in UTF-8.
std::string Shown(const std::string& ansi_path) {
  return platform::ToUtf8(platform::FromAnsi(ansi_path));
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

std::vector<std::string> DescribeManifestDifferences(std::string_view unit_made,
                                                     std::string_view package) {
  std::vector<std::string> out;
  if (unit_made == package) return out;
  if (package.empty()) {
    out.push_back("the package's manifest is missing or empty");
    return out;
  }
  const std::vector<ParsedLine> mine = SplitLines(unit_made);
  const std::vector<ParsedLine> theirs = SplitLines(package);
  bool crlf = false, lower_hex = false;
  for (const ParsedLine& line : theirs) {
    crlf |= line.crlf;
    for (char c : line.crc) lower_hex |= (c >= 'a' && c <= 'f');
  }
  if (crlf)
    out.push_back("line ends: the package's lines end with LF or CR LF, the unit's with CR only");
  if (lower_hex)
    out.push_back("hex case: the package writes checksums in lower case, the unit in upper case");

  // Compare by path, ignoring case of the hex digits, then the order.
  std::map<std::string, const ParsedLine*> unit_by_path, package_by_path;
  for (const ParsedLine& line : mine) unit_by_path[line.path] = &line;
  for (const ParsedLine& line : theirs) package_by_path[line.path] = &line;
  for (const ParsedLine& line : mine) {
    auto it = package_by_path.find(line.path);
    if (it == package_by_path.end()) {
      out.push_back("missing line: " + Shown(line.path) + " (checksum 0x" + line.crc + ")");
    } else if (Lower(it->second->crc) != Lower(line.crc)) {
      out.push_back("other checksum: " + Shown(line.path) + " is 0x" + line.crc +
                    ", the package says 0x" + it->second->crc);
    }
  }
  for (const ParsedLine& line : theirs) {
    if (unit_by_path.count(line.path) == 0) {
      out.push_back("extra line: " + Shown(line.path) + " is not a file the unit checks");
    }
  }
  std::vector<std::string> common_mine, common_theirs;
  for (const ParsedLine& line : mine) {
    if (package_by_path.count(line.path)) common_mine.push_back(line.path);
  }
  for (const ParsedLine& line : theirs) {
    if (unit_by_path.count(line.path)) common_theirs.push_back(line.path);
  }
  if (common_mine != common_theirs) {
    out.push_back("other order: the unit lists the files in the order of the card's file system");
  }
  if (out.empty()) out.push_back("the texts differ (other bytes than the lines show)");
  return out;
}
