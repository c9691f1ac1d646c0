/*
 * Turns the manifest text into entries in one forward pass, stopping at the first fault.
 * ParseSignedManifest cuts the text at line feeds, checks each line's fixed layout, decodes the
 * digest through HexValue and hands the rest of the line to PathFault. A line becomes an entry
 * only after it has passed all of these checks and the test for duplicates.
 */
#include "integrity/signed_manifest.h"

#include <set>

#include "platform/text.h"

namespace integrity {

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;  // upper case too: sha256sum writes lower case
}

// Why `path` cannot name a file below SYSTEM, or null.
const char* PathFault(std::string_view path) {
  if (path.empty()) return "an empty path";
  for (char c : path) {
    if (c == '\\') return "a backslash in the path";
    if (c == '\0') return "a NUL in the path";
    // The cast matters where char is signed: UTF-8 bytes from 0x80 up would be negative and count
    // as control characters. A CR before the LF ends up here too, so CRLF text is refused.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return "a control character in the path";
  }
  size_t start = 0;
  for (;;) {
    const size_t end = path.find('/', start);
    // For the last name `end` is npos, and substr cuts the huge count down to what is left. "a/"
    // gives "a" and then an empty name, which is refused.
    const std::string_view name = path.substr(start, end - start);
    if (name.empty()) return "an empty name in the path";
    if (name == "." || name == "..") return "a . or .. in the path";
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  // Bytes that are no UTF-8 do not survive the round trip.
  if (platform::ToUtf8(platform::FromUtf8(path)) != path) return "a path that is no UTF-8";
  return nullptr;
}

}  // namespace

bool ParseSignedManifest(std::string_view text, std::vector<SignedEntry>* entries,
                         SignedManifestError* error) {
  entries->clear();
  *error = {};
  // Every refusal after this point goes through here, so a caller never sees the entries read
  // before the fault.
  auto fail = [&](size_t line, const char* reason) {
    entries->clear();
    *error = {line, reason};
    return false;
  };
  if (text.size() >= kMaxSignedManifestBytes) return fail(0, "the manifest is too large");
  if (text.empty()) return fail(0, "the manifest lists no file");
  // Holds views into `text`, not copies, so `text` must stay alive and unchanged during the parse.
  std::set<std::string_view> seen;
  size_t number = 0;
  size_t start = 0;
  while (start < text.size()) {
    ++number;
    const size_t end = text.find('\n', start);
    if (end == std::string_view::npos) return fail(number, "the last line has no line feed");
    const std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (line.size() > kMaxSignedLineBytes) return fail(number, "the line is too long");
    // 67 is 64 digits, two spaces and at least one byte of path. The size is tested first so that
    // the indexing here and in the digest loop stays inside the line.
    if (line.size() < 67 || line[64] != ' ' || line[65] != ' ') {
      return fail(number, "the line is not a digest, two spaces and a path");
    }
    SignedEntry entry;
    for (size_t i = 0; i < 32; ++i) {
      const int high = HexValue(line[2 * i]);
      const int low = HexValue(line[2 * i + 1]);
      if (high < 0 || low < 0) return fail(number, "the digest is not 64 lower-case hex digits");
      entry.digest[i] = static_cast<uint8_t>(high << 4 | low);
    }
    const std::string_view path = line.substr(66);
    if (const char* fault = PathFault(path)) return fail(number, fault);
    if (!seen.insert(path).second) return fail(number, "the path is listed twice");
    entry.path = path;
    entries->push_back(std::move(entry));
  }
  return true;
}

}  // namespace integrity
