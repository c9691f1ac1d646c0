#pragma once

// What only the package maker does: Ed25519 key pairs and signatures, with
// OpenSSL's libcrypto, in the PEM files `openssl genpkey -algorithm ed25519`
// and `openssl pkey -pubout` write. The unit only verifies (integrity/).

#include <string>
#include <string_view>

namespace signing {

// A new key pair as PEM text: the private key unencrypted (PKCS #8), the
// public key as SubjectPublicKeyInfo. False when the library fails.
bool GenerateKeyPair(std::string* private_pem, std::string* public_pem);

// The raw 64-byte Ed25519 signature of `message` by the private key in
// `private_pem`. False, with the reason in `*error`, for a PEM that holds no
// Ed25519 private key.
bool Sign(std::string_view private_pem, std::string_view message, std::string* signature,
          std::string* error);

// The public key of the private key in `private_pem`, as PEM; false, with
// the reason in `*error`, for a PEM that holds no Ed25519 private key.
bool PublicKeyOf(std::string_view private_pem, std::string* public_pem, std::string* error);

}  // namespace signing
