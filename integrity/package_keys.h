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
  // The folder holds anything, or cannot be read: packages must then be
  // signed, and are all refused when `keys` is empty.
  bool required = false;
  std::vector<TrustedKey> keys;  // the usable ones, in listing order
  // Why a key cannot be used (empty when all can): the first *.pem that is
  // no usable key, or what refuses every package (the key file that cannot
  // be read, the folder, as its unit path, that cannot be listed, or, in a
  // folder without a *.pem, the first thing it holds).
  std::string unusable_file;
  std::string unusable_reason;
};

// Loads the keys of `folder`, listed through a link there: every *.pem (the
// suffix in any case) that holds an Ed25519 public key. A missing folder, or
// an empty one, requires nothing. The keys fail closed: a folder that is
// there but cannot be listed (a file, a link to nothing, a folder that may
// not be read), or a *.pem in it that cannot be read (anything but a plain
// file, a read that fails), refuses every package: required, and no keys.
// So does a folder that holds anything at all (a file of another name, a
// folder, a link, a name the unit cannot have) but no usable key: what the
// unit maker put there was meant as a key. A *.pem that is read but holds no
// Ed25519 public key is only unusable itself, and beside a usable key
// anything that is no *.pem is passed over.
TrustedKeys LoadTrustedKeys(platform::FileSystem& files, std::u16string_view folder);

// Parses one PEM public key; null unless it is Ed25519.
std::shared_ptr<evp_pkey_st> ParseEd25519PublicKey(std::string_view pem);

// True when `signature` is a valid Ed25519 signature of `message` by `key`.
bool VerifyEd25519(evp_pkey_st* key, std::string_view message, std::string_view signature);

// The first trusted key that verifies the signature, or null.
const TrustedKey* FindSigner(const TrustedKeys& keys, std::string_view message,
                             std::string_view signature);

}  // namespace integrity
