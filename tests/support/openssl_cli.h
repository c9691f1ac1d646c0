#pragma once

// Keys and signed manifests made with OpenSSL rather than by this project's
// code: in process through its library, as most tests make them, or by the
// openssl and sha256sum command-line tools, as a package maker without this
// project's tools would make them (the tests of that recipe). Each helper
// fails the calling test (ADD_FAILURE) when a step fails.

#include <initializer_list>
#include <string>

#include "tests/support/temp_folder.h"

namespace testing_support {

// Runs `command` with /bin/sh; true when it exits 0.
bool Shell(const std::string& command);

// Makes an Ed25519 key pair: `private_pem` as `openssl genpkey` writes it
// (PKCS #8) and `public_pem` as `openssl pkey -pubout` does.
void MakeEd25519Keys(const std::string& private_pem, const std::string& public_pem);

// Writes SYSTEM/manifest.sha256 as sha256sum would over every plain file
// below `system` (files named manifest.sha256 or manifest.sha256.sig left
// out, links skipped), in byte order of the paths, and signs it with
// `private_pem` into manifest.sha256.sig.
void SignPackageWithOpenssl(const std::string& system, const std::string& private_pem);
// The same by the command-line tools: find, sort, sha256sum and openssl
// pkeyutl.
void SignPackageWithOpensslTools(const std::string& system, const std::string& private_pem);

// Only the signature: manifest.sha256 as it stands, signed again.
void SignManifestWithOpenssl(const std::string& system, const std::string& private_pem);

// Ed25519 key pairs in a temporary folder, removed with it:
// KeyPairs keys({"a", "b"}); keys.Private("a"), keys.Public("a"), and the
// PEM text of a public key, keys.PublicPem("a").
class KeyPairs {
 public:
  explicit KeyPairs(std::initializer_list<const char*> names);

  std::string Private(const std::string& name) const { return folder_.Path(name + ".key"); }
  std::string Public(const std::string& name) const { return folder_.Path(name + ".pub"); }
  std::string PublicPem(const std::string& name) const;
  std::string PrivatePem(const std::string& name) const;

 private:
  TempFolder folder_{"keys"};
};

// Single-quoted for /bin/sh.
std::string ShellQuote(const std::string& text);

}  // namespace testing_support
