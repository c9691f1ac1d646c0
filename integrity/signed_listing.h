#pragma once

// What a package's signed manifest lists, once a trusted key's signature of
// it held: the SHA-256 of each file by its listed path. Every later use of a
// package file (flashing, sending, installing, recording the version) is
// held against this, never against an earlier read of the card.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "integrity/sha256.h"
#include "integrity/signed_manifest.h"

namespace integrity {

class SignedListing {
 public:
  SignedListing() = default;

  // The listing of parsed entries, signed by `key` (the key file's name).
  // False, naming the second path in `*clash`, when two listed paths are one
  // path to the unit (they differ only in the case of ASCII letters).
  static bool Make(std::vector<SignedEntry> entries, std::string key, SignedListing* listing,
                   std::string* clash);

  // The digest listed for `path` (UTF-8, '/' between names, relative to
  // SYSTEM), found as the unit finds names: ASCII letters in any case.
  // Null when it is not listed.
  const Sha256Digest* Find(std::string_view path) const;
  // The entry as listed, for its spelling; null when not listed.
  const SignedEntry* FindEntry(std::string_view path) const;

  // Every entry, in the manifest's order.
  const std::vector<SignedEntry>& entries() const { return entries_; }
  const std::string& key() const { return key_; }

 private:
  std::vector<SignedEntry> entries_;
  std::map<std::string, size_t> by_folded_path_;
  std::string key_;
};

// The listed form of the unit path `unit_path` below the package folder
// `package` ("\SD_CARD\SYSTEM\App\a.exe" -> "App/a.exe"), in UTF-8; empty
// when the path is not below it.
std::string ListedPath(std::u16string_view package, std::u16string_view unit_path);

}  // namespace integrity
