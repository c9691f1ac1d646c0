#pragma once

// The signed manifest of a package, SYSTEM\manifest.sha256, in the format
// sha256sum writes and checks: one line per file, 64 lower-case hex digits,
// two spaces, the file's path relative to SYSTEM with '/' between names,
// UTF-8, each line ended by LF. Parsing is pure and refuses, rather than
// repairs, anything else.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "integrity/sha256.h"

namespace integrity {

// A signed manifest of this size or more is no manifest of a package; a
// larger one is refused unread, before any signature is checked. A package
// of 100,000 files lists them in under 9 MB (about 88 bytes a line).
inline constexpr size_t kMaxSignedManifestBytes = 32u << 20;
// A longer line (its LF not counted) is refused.
inline constexpr size_t kMaxSignedLineBytes = 4096;

struct SignedEntry {
  std::string path;  // as listed: UTF-8, '/' between names
  Sha256Digest digest;
};

struct SignedManifestError {
  size_t line = 0;  // 1-based; 0 for the whole text
  std::string reason;
};

// Parses a whole manifest into `entries`, in the order listed. False, with
// the first fault in `*error`, for an empty text, a line not in the format,
// a missing final LF, a path that is empty, holds an empty name, "." or
// "..", a backslash, a NUL, a control character or bytes that are no UTF-8,
// and a path listed twice.
bool ParseSignedManifest(std::string_view text, std::vector<SignedEntry>* entries,
                         SignedManifestError* error);

}  // namespace integrity
