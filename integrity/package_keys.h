#pragma once

// The keys a unit trusts to sign packages: every file *.pem in one folder,
// each an Ed25519 public key in PEM as OpenSSL writes it
// (`openssl pkey -pubout`), read through the file system.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.h"

struct evp_pkey_st;

namespace integrity {

// An Ed25519 signature is this long, always.
inline constexpr size_t kSignatureBytes = 64;

struct TrustedKey {
  std::string file;  // the key file's name, UTF-8
  std::shared_ptr<evp_pkey_st> key;
};

struct TrustedKeys {
  // The folder names at least one *.pem: packages must then be signed, and
  // are all refused when `keys` is empty.
  bool required = false;
  std::vector<TrustedKey> keys;  // the usable ones, in listing order
  // The first *.pem that is no usable key, and why (empty when all are).
  std::string unusable_file;
  std::string unusable_reason;
};

// Loads the keys of `folder`. A missing folder, or one without *.pem (the
// suffix in any case), requires nothing. Every entry named *.pem counts,
// but only plain files are read: a link or folder of the name is unusable.
TrustedKeys LoadTrustedKeys(platform::FileSystem& files, std::u16string_view folder);

// Parses one PEM public key; null unless it is Ed25519.
std::shared_ptr<evp_pkey_st> ParseEd25519PublicKey(std::string_view pem);

// True when `signature` is a valid Ed25519 signature of `message` by `key`.
bool VerifyEd25519(evp_pkey_st* key, std::string_view message, std::string_view signature);

// The first trusted key that verifies the signature, or null.
const TrustedKey* FindSigner(const TrustedKeys& keys, std::string_view message,
                             std::string_view signature);

}  // namespace integrity
