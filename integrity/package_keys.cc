#include "integrity/package_keys.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include "integrity/crc_gate.h"
#include "platform/text.h"

namespace integrity {

namespace {

// A PEM public key is a few hundred bytes; anything much larger is not one.
constexpr size_t kMaxKeyFileBytes = 64 * 1024;

bool IsPemName(std::u16string_view name) {
  if (name.size() < 4) return false;
  std::u16string suffix(name.substr(name.size() - 4));
  for (char16_t& c : suffix) {
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  }
  return suffix == u".pem";
}

}  // namespace

std::shared_ptr<evp_pkey_st> ParseEd25519PublicKey(std::string_view pem) {
  if (pem.size() > kMaxKeyFileBytes) return nullptr;
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (bio == nullptr) return nullptr;
  EVP_PKEY* key = PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (key == nullptr) return nullptr;
  if (EVP_PKEY_id(key) != EVP_PKEY_ED25519) {
    EVP_PKEY_free(key);
    return nullptr;
  }
  return std::shared_ptr<evp_pkey_st>(key, EVP_PKEY_free);
}

bool VerifyEd25519(evp_pkey_st* key, std::string_view message, std::string_view signature) {
  if (signature.size() != kSignatureBytes) return false;
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  if (context == nullptr) return false;
  // Ed25519 hashes the message itself: no digest is named, and the whole
  // message goes in one call.
  const bool ok =
      EVP_DigestVerifyInit(context, nullptr, nullptr, nullptr, key) == 1 &&
      EVP_DigestVerify(context, reinterpret_cast<const unsigned char*>(signature.data()),
                       signature.size(), reinterpret_cast<const unsigned char*>(message.data()),
                       message.size()) == 1;
  EVP_MD_CTX_free(context);
  return ok;
}

TrustedKeys LoadTrustedKeys(platform::FileSystem& files, std::u16string_view folder) {
  TrustedKeys keys;
  // Keys that cannot all be read refuse every package: to let packages
  // through unchecked, or checked against the keys that happened to be read,
  // would trust what the unit maker did not.
  auto refuse_all = [&](std::string file, std::string reason) {
    keys.required = true;
    keys.keys.clear();
    keys.unusable_file = std::move(file);
    keys.unusable_reason = std::move(reason);
    return keys;
  };
  auto unusable = [&](const std::string& file, const char* reason) {
    if (!keys.unusable_file.empty()) return;
    keys.unusable_file = file;
    keys.unusable_reason = reason;
  };
  std::vector<platform::DirEntry> entries;
  size_t left_out = 0;
  // The unit maker may have made the folder a link: it is listed through it.
  if (const platform::Error error = files.ListThroughLink(folder, &entries, &left_out);
      error != platform::Error::kOk) {
    if (!files.Exists(folder)) return keys;
    return refuse_all(platform::ToUtf8(folder), std::string("the key folder cannot be listed: ") +
                                                    platform::ErrorName(error));
  }
  // Whatever the folder holds says the unit maker meant it to hold keys: a
  // key misnamed ("x.pub", "x.pem "), or saved under a name the unit cannot
  // have, must not switch the signature off.
  keys.required = !entries.empty() || left_out > 0;
  std::string stray = left_out > 0 ? platform::ToUtf8(folder) : "";
  for (const platform::DirEntry& entry : entries) {
    const std::string name = platform::ToUtf8(entry.name);
    if (!IsPemName(entry.name)) {
      if (stray.empty()) stray = name;
      continue;
    }
    if (entry.type != platform::EntryType::kFile) {
      return refuse_all(name, "not a plain file: the key cannot be read");
    }
    std::string pem;
    const ManifestRead read =
        ReadManifest(files, std::u16string(folder) + u"\\" + entry.name, &pem);
    if (read == ManifestRead::kMissing || read == ManifestRead::kUnreadable) {
      return refuse_all(name, "the file cannot be read");
    }
    // Too large to be a key is read enough to know it is none.
    std::shared_ptr<evp_pkey_st> key =
        read == ManifestRead::kRead ? ParseEd25519PublicKey(pem) : nullptr;
    if (key == nullptr) {
      unusable(name, "no Ed25519 public key in PEM");
      continue;
    }
    keys.keys.push_back({name, std::move(key)});
  }
  // Beside a usable key, anything else (a README) is passed over.
  if (keys.required && keys.keys.empty() && keys.unusable_file.empty()) {
    unusable(stray, stray == platform::ToUtf8(folder)
                        ? "the folder holds a name the unit cannot have, and no *.pem key"
                        : "not a *.pem key file, and the folder holds no key");
  }
  return keys;
}

const TrustedKey* FindSigner(const TrustedKeys& keys, std::string_view message,
                             std::string_view signature) {
  for (const TrustedKey& key : keys.keys) {
    if (VerifyEd25519(key.key.get(), message, signature)) return &key;
  }
  return nullptr;
}

}  // namespace integrity
