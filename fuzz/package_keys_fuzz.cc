// A key file in the unit's folder of trusted keys, as any bytes may be put
// there: parsed alone, and loaded from the folder beside a usable key.

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "fuzz/oracle.h"
#include "integrity/package_keys.h"
#include "tests/support/memory_file_system.h"

namespace {

// The paths written below spell this folder out in full, so a change here must be made there as
// well.
constexpr char16_t kFolder[] = u"\\Windows\\PackageKeys";

// The length goes in as the room in the buffer and comes back as the bytes written, so both the
// call's result and the length are checked. The raw bytes let two separately allocated keys be
// compared by value.
std::array<uint8_t, 32> RawKey(EVP_PKEY* key) {
  std::array<uint8_t, 32> raw{};
  size_t length = raw.size();
  Require(EVP_PKEY_get_raw_public_key(key, raw.data(), &length) == 1 && length == raw.size(),
          "an Ed25519 key has 32 raw bytes");
  return raw;
}

std::string PublicPem(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  Require(bio != nullptr && PEM_write_bio_PUBKEY(bio, key) == 1, "a key is written as PEM");
  char* bytes = nullptr;
  // The pointer leads into the BIO's own memory, so the bytes are copied into the string before
  // BIO_free releases them.
  const long length = BIO_get_mem_data(bio, &bytes);
  std::string pem(bytes, static_cast<size_t>(length));
  BIO_free(bio);
  return pem;
}

// The key that signs: made once, its public half trusted beside the fuzzed
// file.
struct Signer {
  // The pair is random, so a saved input meets another signer in each process. Once reset() has
  // run, `key` owns the pair, and the two calls after it merely borrow the pointer.
  Signer() {
    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    EVP_PKEY* made = nullptr;
    Require(context != nullptr && EVP_PKEY_keygen_init(context) == 1 &&
                EVP_PKEY_keygen(context, &made) == 1,
            "an Ed25519 key is made");
    EVP_PKEY_CTX_free(context);
    key.reset(made, EVP_PKEY_free);
    pem = PublicPem(made);
    raw = RawKey(made);
  }

  // Ed25519 hashes the message itself, so no digest is named, and it signs in a single
  // EVP_DigestSign call rather than in pieces.
  std::string Sign(std::string_view message) const {
    std::string signature(integrity::kSignatureBytes, '\0');
    size_t length = signature.size();
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    Require(context != nullptr &&
                EVP_DigestSignInit(context, nullptr, nullptr, nullptr, key.get()) == 1 &&
                EVP_DigestSign(context, reinterpret_cast<unsigned char*>(signature.data()), &length,
                               reinterpret_cast<const unsigned char*>(message.data()),
                               message.size()) == 1 &&
                length == signature.size(),
            "a message is signed");
    EVP_MD_CTX_free(context);
    return signature;
  }

  std::shared_ptr<EVP_PKEY> key;
  std::string pem;
  std::array<uint8_t, 32> raw;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const Signer signer;
  const std::string_view pem(reinterpret_cast<const char*>(data), size);

  // This result, null for an unusable key, decides what the folder checks below expect: the key
  // count, the unusable file and the signer.
  const std::shared_ptr<evp_pkey_st> parsed = integrity::ParseEd25519PublicKey(pem);
  if (parsed != nullptr) {
    Require(EVP_PKEY_id(parsed.get()) == EVP_PKEY_ED25519, "a key taken is Ed25519");
    const std::shared_ptr<evp_pkey_st> again =
        integrity::ParseEd25519PublicKey(PublicPem(parsed.get()));
    Require(again != nullptr && RawKey(again.get()) == RawKey(parsed.get()),
            "a key taken, written as PEM and parsed again is the same key");
  }

  // The fuzzed file sorts first in the folder; a file of another suffix is
  // never read.
  testing_support::MemoryFileSystem files;
  // The capitals in b.PEM require the suffix to match in any case. c.txt repeats a.pem's bytes, so
  // reading it would turn a count of 2 into 3 when the key is usable.
  files.WriteFile(u"\\Windows\\PackageKeys\\a.pem", pem);
  files.WriteFile(u"\\Windows\\PackageKeys\\b.PEM", signer.pem);
  files.WriteFile(u"\\Windows\\PackageKeys\\c.txt", pem);
  const integrity::TrustedKeys keys = integrity::LoadTrustedKeys(files, kFolder);
  Require(keys.required, "a folder with *.pem requires a signature");
  Require(keys.keys.size() == (parsed != nullptr ? 2u : 1u), "every usable key file is loaded");
  // back() needs at least one key, which the count check before it ensures.
  Require(keys.keys.back().file == "b.PEM", "the usable key beside it is loaded");
  Require(keys.unusable_file == (parsed != nullptr ? "" : "a.pem"),
          "an unusable key file is named");

  const std::string signature = signer.Sign(pem);
  const integrity::TrustedKey* found = integrity::FindSigner(keys, pem, signature);
  // When the fuzzed file holds the signer's own public key, both files fit the signature and the
  // first, a.pem, must be the one found.
  const bool same_key = parsed != nullptr && RawKey(parsed.get()) == signer.raw;
  Require(found != nullptr && found->file == (same_key ? "a.pem" : "b.PEM"),
          "the signature is found to be by the trusted key that made it");
  std::string forged = signature;
  // Flipping one bit always changes the byte, and the remainder keeps the index in range: with 64
  // signature bytes, an input of 70 bytes changes byte 6.
  forged[size % forged.size()] ^= 0x01;
  Require(integrity::FindSigner(keys, pem, forged) == nullptr, "a changed signature is refused");
  return 0;
}
