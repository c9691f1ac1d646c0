// The signed manifest of a package (manifest.sha256), as any bytes on a card
// may hold it.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/oracle.h"
#include "integrity/signed_listing.h"
#include "integrity/signed_manifest.h"

namespace {

// The manifest as sha256sum writes it for these entries.
std::string Print(const std::vector<integrity::SignedEntry>& entries) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (const integrity::SignedEntry& entry : entries) {
    for (const uint8_t byte : entry.digest) {
      text += kHex[byte >> 4];
      text += kHex[byte & 0x0F];
    }
    text += "  " + entry.path + "\n";
  }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<integrity::SignedEntry> entries;
  integrity::SignedManifestError error;
  if (!integrity::ParseSignedManifest(text, &entries, &error)) {
    Require(entries.empty(), "a refused manifest gives no entry");
    Require(!error.reason.empty(), "a refused manifest says why");
    Require(error.line <= static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) + 1,
            "the faulty line is one of the text's");
    return 0;
  }
  // The format has one spelling for each list of files: a manifest taken is
  // exactly what its entries print as.
  Require(Print(entries) == text, "a manifest taken prints back byte for byte");
  std::set<std::string> paths;
  for (const integrity::SignedEntry& entry : entries) {
    Require(paths.insert(entry.path).second, "no path is listed twice");
    Require(entry.path.find('\\') == std::string::npos, "no path holds a backslash");
    Require(entry.path != ".." && !entry.path.starts_with("../") &&
                entry.path.find("/../") == std::string::npos && !entry.path.ends_with("/.."),
            "no path leads out of the package");
  }

  // The listing finds every entry as the unit finds names, or refuses two
  // that are one path to the unit.
  std::set<std::string> folded;
  bool clashes = false;
  for (const integrity::SignedEntry& entry : entries) {
    std::string name = entry.path;
    for (char& c : name) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    clashes |= !folded.insert(name).second;
  }
  integrity::SignedListing listing;
  std::string clash;
  const bool made = integrity::SignedListing::Make(entries, "key", &listing, &clash);
  Require(made == !clashes, "a listing is refused exactly for two paths one to the unit");
  if (!made) return 0;
  for (const integrity::SignedEntry& entry : entries) {
    std::string upper = entry.path;
    for (char& c : upper) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    const integrity::Sha256Digest* found = listing.Find(upper);
    Require(found != nullptr && *found == entry.digest, "every entry is found in any case");
  }
  return 0;
}
