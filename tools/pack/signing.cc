/*
 * Makes Ed25519 key pairs and signatures with OpenSSL and passes keys in and out as PEM text in
 * memory, without touching files. Signing and deriving a public key both begin by parsing the
 * private PEM into a key object, and the parser turns away other key types with a reason. Whatever
 * is written as PEM goes to a memory BIO first and is then copied out into the caller's string.
 * The library's objects are held by smart pointers that carry the matching free function, so the
 * early returns release them. Callers must test the returned bool before they use an output, since
 * a failed call may have changed it.
 */
#include "tools/pack/signing.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>

namespace signing {

namespace {

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Bio = std::unique_ptr<BIO, decltype(&BIO_free)>;

// The pointer BIO_get_mem_data gives belongs to the BIO, so the bytes are copied while the BIO is
// alive. An empty BIO counts as a failure, since no PEM text is empty.
bool BioText(BIO* bio, std::string* text) {
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  if (size <= 0) return false;
  text->assign(data, static_cast<size_t>(size));
  return true;
}

constexpr char kNoPrivateKey[] =
    "no Ed25519 private key in PEM (an unencrypted one, as openssl genpkey writes it)";

// The Ed25519 private key in `pem`; null, with the reason in `*error`, when
// there is none.
Key ReadPrivateKey(std::string_view pem, std::string* error) {
  // The BIO reads straight from the caller's bytes without a copy, so pem must stay valid until
  // the key is parsed. The length is passed because a string_view need not end in a zero.
  Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
  if (bio == nullptr) {
    *error = "out of memory";
    // The deleter is a plain function pointer, so a null Key still has to be given one; a
    // default-constructed Key would not compile.
    return Key(nullptr, EVP_PKEY_free);
  }
  Key key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr), EVP_PKEY_free);
  // The PEM reader accepts other private keys as well, so the type is checked after parsing: an
  // RSA key parses without error and is refused here with the same message as plain garbage.
  if (key == nullptr || EVP_PKEY_id(key.get()) != EVP_PKEY_ED25519) {
    *error = kNoPrivateKey;
    return Key(nullptr, EVP_PKEY_free);
  }
  return key;
}

}  // namespace

bool GenerateKeyPair(std::string* private_pem, std::string* public_pem) {
  Key key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), EVP_PKEY_free);
  if (key == nullptr) return false;
  Bio private_bio(BIO_new(BIO_s_mem()), BIO_free);
  Bio public_bio(BIO_new(BIO_s_mem()), BIO_free);
  // The chain stops at the first failure, so both PEMs are written in memory before either output
  // string is set. The null cipher and passphrase arguments are what leave the private key
  // unencrypted.
  return private_bio != nullptr && public_bio != nullptr &&
         PEM_write_bio_PrivateKey(private_bio.get(), key.get(), nullptr, nullptr, 0, nullptr,
                                  nullptr) == 1 &&
         PEM_write_bio_PUBKEY(public_bio.get(), key.get()) == 1 &&
         BioText(private_bio.get(), private_pem) && BioText(public_bio.get(), public_pem);
}

bool Sign(std::string_view private_pem, std::string_view message, std::string* signature,
          std::string* error) {
  const Key key = ReadPrivateKey(private_pem, error);
  if (key == nullptr) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                  EVP_MD_CTX_free);
  // The size is read and written by EVP_DigestSign: it goes in as the room in the buffer and comes
  // back as the length used. The string must have its 64 bytes before the call, and the length is
  // compared again afterwards.
  size_t size = 64;
  signature->assign(size, '\0');
  // Ed25519 hashes the message itself: no digest, one call.
  if (context == nullptr ||
      EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature->data()), &size,
                     reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1 ||
      size != 64) {
    *error = "the library could not sign";
    return false;
  }
  return true;
}

// The private key object carries its public half, so the PEM can be written from it without a
// second input file.
bool PublicKeyOf(std::string_view private_pem, std::string* public_pem, std::string* error) {
  const Key key = ReadPrivateKey(private_pem, error);
  if (key == nullptr) return false;
  Bio bio(BIO_new(BIO_s_mem()), BIO_free);
  if (bio == nullptr || PEM_write_bio_PUBKEY(bio.get(), key.get()) != 1 ||
      !BioText(bio.get(), public_pem)) {
    *error = "the library could not write the public key";
    return false;
  }
  return true;
}

}  // namespace signing
