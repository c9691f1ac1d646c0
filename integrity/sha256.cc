#include "integrity/sha256.h"

#include <openssl/evp.h>

#include <cstdlib>

namespace integrity {

namespace {

// A digest that cannot be set up is a broken library, not a bad package.
void Check(int ok) {
  if (ok != 1) abort();
}

}  // namespace

Sha256::Sha256() : context_(EVP_MD_CTX_new()) {
  if (context_ == nullptr) abort();
  Check(EVP_DigestInit_ex(context_, EVP_sha256(), nullptr));
}

Sha256::~Sha256() {
  EVP_MD_CTX_free(context_);
}

void Sha256::Add(const void* data, size_t size) {
  Check(EVP_DigestUpdate(context_, data, size));
}

Sha256Digest Sha256::Finish() {
  Sha256Digest digest{};
  unsigned int size = 0;
  Check(EVP_DigestFinal_ex(context_, digest.data(), &size));
  // Starts afresh, so the same object can hash another message after Finish.
  Check(EVP_DigestInit_ex(context_, EVP_sha256(), nullptr));
  return digest;
}

std::string HexDigest(const Sha256Digest& digest) {
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (uint8_t byte : digest) {
    // High half first: 0xA7 gives "a" then "7".
    hex += kHex[byte >> 4];
    hex += kHex[byte & 15];
  }
  return hex;
}

bool HashFile(platform::File& file, std::vector<char>& buffer, Sha256Digest* digest) {
  Sha256 sha;
  for (;;) {
    size_t got = 0;
    if (file.Read(buffer.data(), buffer.size(), &got) != platform::Error::kOk) return false;
    if (got == 0) break;
    sha.Add(buffer.data(), got);
  }
  *digest = sha.Finish();
  return true;
}

}  // namespace integrity
