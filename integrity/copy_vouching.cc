/*
 * Decides whether a copied file holds the bytes its package lists for it, by the SHA-256 digests
 * of a signed listing or the CRC lines of a manifest. Signed and ByManifest each prepare what
 * their check needs, and Vouches picks the check by kind_. The signed check refuses a file that is
 * not listed, while the manifest check lets it pass.
 */
#include "integrity/copy_vouching.h"

#include "integrity/crc32.h"
#include "integrity/crc_manifest.h"
#include "integrity/sha256.h"
#include "platform/codepage.h"
#include "platform/text.h"
#include "platform/unit_root.h"

namespace integrity {
namespace {

// The copies are read as just written, from the cache: a small buffer does.
constexpr size_t kChunk = 1 << 18;

}  // namespace

CopyVouching CopyVouching::Signed(const SignedListing& listing, std::string listed_folder) {
  CopyVouching vouching;
  vouching.kind_ = Kind::kSigned;
  vouching.listing_ = &listing;
  // Only the address is kept, so the listing must outlive this object.
  vouching.listed_folder_ = std::move(listed_folder);
  return vouching;
}

CopyVouching CopyVouching::ByManifest(const InstallLayout& layout,
                                      const std::vector<ListedFile>& lines) {
  CopyVouching vouching;
  vouching.kind_ = Kind::kManifest;
  for (const ListedFile& line : lines) vouching.lines_.emplace(line.path, line.crc);
  vouching.apps_prefix_ = platform::ToAnsi(layout.package_apps) + "\\";
  vouching.kivelstone_prefix_ = platform::ToAnsi(layout.package_kivelstone) + "\\";
  const std::u16string_view kivelstone = layout.package_kivelstone;
  // With no backslash, rfind gives npos, and npos + 1 wraps to 0, so the whole string is the name.
  vouching.kivelstone_name_ =
      platform::FoldedUnitName(kivelstone.substr(kivelstone.rfind(u'\\') + 1));
  return vouching;
}

bool CopyVouching::Vouches(std::u16string_view relative, platform::File& copy) {
  if (kind_ == Kind::kNothing) return true;
  if (kind_ == Kind::kSigned) {
    std::string path = listed_folder_ + "/";
    // Listed paths use '/': with listed_folder_ "app", the relative path "x\y.bin" is looked up as
    // "app/x/y.bin".
    for (const char c : platform::ToUtf8(relative)) path += c == '\\' ? '/' : c;
    const Sha256Digest* listed = listing_->Find(path);
    if (listed == nullptr) return false;
    buffer_.resize(kChunk);
    Sha256Digest digest;
    return HashFile(copy, buffer_, &digest) && digest == *listed;
  }
  // A manifest lists the files directly in the apps folder and directly in
  // its Kivelstone folder, found as the unit finds names.
  std::string listed;
  const size_t split = relative.find(u'\\');
  if (split == std::u16string_view::npos) {
    listed = ManifestPath(apps_prefix_, relative);
  } else if (relative.find(u'\\', split + 1) == std::u16string_view::npos &&
             platform::FoldedUnitName(relative.substr(0, split)) == kivelstone_name_) {
    listed = ManifestPath(kivelstone_prefix_, relative.substr(split + 1));
  } else {
    // Deeper paths such as "a\b\c.bin", and those in other folders, pass without being read.
    return true;
  }
  const auto [first, last] = lines_.equal_range(listed);
  if (first == last) return true;
  uint32_t crc = 0;
  if (Crc32OfOpenFile(copy, &crc) != platform::Error::kOk) return false;
  // Where a path has several lines, one matching checksum is enough.
  for (auto line = first; line != last; ++line) {
    if (line->second == crc) return true;
  }
  return false;
}

}  // namespace integrity
