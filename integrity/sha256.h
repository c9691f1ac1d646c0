#pragma once

// SHA-256 through OpenSSL's libcrypto, fed in pieces.

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/file_system.h"

struct evp_md_ctx_st;

namespace integrity {

using Sha256Digest = std::array<uint8_t, 32>;

// The digests of files by the unit path they were opened by, as a pass that
// read each file whole recorded them.
using FileDigests = std::map<std::u16string, Sha256Digest>;

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void Add(const void* data, size_t size);
  // The digest of everything added; the object then starts over.
  Sha256Digest Finish();

 private:
  evp_md_ctx_st* context_;
};

// Reads the open `file` to its end through `buffer` (the caller keeps one for
// every file of a walk; it must not be empty) into `*digest`. False when a
// read fails.
[[nodiscard]] bool HashFile(platform::File& file, std::vector<char>& buffer, Sha256Digest* digest);

// 64 lower-case hex digits, as sha256sum writes them.
std::string HexDigest(const Sha256Digest& digest);

}  // namespace integrity
