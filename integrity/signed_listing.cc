/*
 * Keeps the signed entries in manifest order beside a map from each folded path to its entry's
 * index. Make builds both, and FindEntry folds the path it is asked for through the same Folded
 * helper, so the two sides must keep using one folding. ListedPath prepares a unit path for these
 * lookups.
 */
#include "integrity/signed_listing.h"

#include <utility>

#include "platform/text.h"
#include "platform/unit_root.h"

namespace integrity {

namespace {

std::string Folded(std::string_view path) {
  return platform::FoldedUnitName(platform::FromUtf8(path));
}

}  // namespace

bool SignedListing::Make(std::vector<SignedEntry> entries, std::string key, SignedListing* listing,
                         std::string* clash) {
  SignedListing made;
  made.key_ = std::move(key);
  for (size_t i = 0; i < entries.size(); ++i) {
    if (!made.by_folded_path_.emplace(Folded(entries[i].path), i).second) {
      *clash = entries[i].path;
      return false;
    }
  }
  // Moved only after the loop, which still reads the paths; the order is unchanged, so the stored
  // indices stay right. On a clash `*listing` is untouched.
  made.entries_ = std::move(entries);
  *listing = std::move(made);
  return true;
}

const SignedEntry* SignedListing::FindEntry(std::string_view path) const {
  const auto found = by_folded_path_.find(Folded(path));
  return found == by_folded_path_.end() ? nullptr : &entries_[found->second];
}

const Sha256Digest* SignedListing::Find(std::string_view path) const {
  const SignedEntry* entry = FindEntry(path);
  return entry == nullptr ? nullptr : &entry->digest;
}

std::string ListedPath(std::u16string_view package, std::u16string_view unit_path) {
  // The backslash test stops package "\A" from claiming "\AB\c"; the size test leaves out the
  // package folder itself.
  if (unit_path.size() <= package.size() + 1 || unit_path.substr(0, package.size()) != package ||
      unit_path[package.size()] != u'\\') {
    return "";
  }
  std::u16string relative(unit_path.substr(package.size() + 1));
  for (char16_t& c : relative) {
    if (c == u'\\') c = u'/';
  }
  return platform::ToUtf8(relative);
}

}  // namespace integrity
