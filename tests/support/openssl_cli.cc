/*
 * Makes Ed25519 keys, hashes the files of a folder into a manifest and signs it, through libcrypto
 * or by shell commands. The steps hand their results on as files: a key pair must be on disk
 * before anything signs with it, and the signature covers the manifest as read back from disk.
 * Failed OpenSSL calls and commands are noted with ADD_FAILURE, which does not stop the test.
 */
#include "tests/support/openssl_cli.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

#include "tests/support/pack_run.h"

namespace testing_support {

namespace {

namespace fs = std::filesystem;

struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;

// Writes a PEM file through `write`; false after a failure of the test.
template <typename Write>
bool WritePem(const std::string& path, mode_t mode, Write write) {
  FILE* file = fopen(path.c_str(), "we");
  // The mode is set before any key bytes go out, so a private key is not written under a looser
  // mode left by the umask. The PEM writers return 1 on success.
  bool ok = file != nullptr && chmod(path.c_str(), mode) == 0 && write(file) == 1;
  // Buffered bytes may reach the disk only at fclose, so a full disk can show up here first.
  if (file != nullptr && fclose(file) != 0) ok = false;
  if (!ok) ADD_FAILURE() << "cannot write the key " << path;
  return ok;
}

Key ReadPrivateKey(const std::string& path) {
  FILE* file = fopen(path.c_str(), "re");
  // With no callback or password given, an encrypted key would make OpenSSL ask at the terminal;
  // MakeEd25519Keys writes its keys unencrypted.
  Key key(file != nullptr ? PEM_read_PrivateKey(file, nullptr, nullptr, nullptr) : nullptr);
  if (file != nullptr) fclose(file);
  if (key == nullptr) ADD_FAILURE() << "no private key in " << path;
  return key;
}

std::string Sha256Hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr);
  std::string hex;
  char two[3];
  for (unsigned int i = 0; i < size; ++i) {
    snprintf(two, sizeof two, "%02x", digest[i]);
    hex += two;
  }
  return hex;
}

}  // namespace

bool Shell(const std::string& command) {
  // This is the wait status, not the exit code: on Linux a command that exits 1 is reported as
  // 256.
  const int status = std::system(command.c_str());
  if (status != 0) ADD_FAILURE() << "failed (" << status << "): " << command;
  return status == 0;
}

std::string ShellQuote(const std::string& text) {
  std::string quoted = "'";
  // A quote ends the quoted part, follows as an escaped quote and opens a new part: it's becomes
  // 'it'\''s'.
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

void MakeEd25519Keys(const std::string& private_pem, const std::string& public_pem) {
  const Key key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
  if (key == nullptr) {
    ADD_FAILURE() << "the library made no Ed25519 key";
    return;
  }
  WritePem(private_pem, 0600, [&](FILE* file) {
    return PEM_write_PrivateKey(file, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  });
  WritePem(public_pem, 0644, [&](FILE* file) { return PEM_write_PUBKEY(file, key.get()); });
}

void SignPackageWithOpenssl(const std::string& system, const std::string& private_pem) {
  // As find . -type f lists them: plain files at every level, links neither
  // followed nor listed.
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(system)) {
    const std::string name = entry.path().filename();
    // is_regular_file follows links, so links need a test of their own; the iterator by default
    // does not enter linked folders.
    if (entry.is_regular_file() && !entry.is_symlink() && name != "manifest.sha256" &&
        name != "manifest.sha256.sig") {
      names.push_back(fs::relative(entry.path(), system));
    }
  }
  // Whole relative paths are compared, so a.txt comes before a/b, as '.' is 0x2e and '/' is 0x2f.
  std::sort(names.begin(), names.end());  // bytes, as LC_ALL=C sort
  std::string manifest;
  for (const std::string& name : names) {
    manifest += Sha256Hex(ReadHostFile(system + "/" + name)) + "  " + name + "\n";
  }
  WriteHostFile(system + "/manifest.sha256", manifest);
  SignManifestWithOpenssl(system, private_pem);
}

void SignPackageWithOpensslTools(const std::string& system, const std::string& private_pem) {
  // The shell may create manifest.sha256 while find still runs, so it has to be excluded even in a
  // new package. Newlines become NULs so that xargs keeps names with spaces whole.
  Shell("cd " + ShellQuote(system) +
        " && find . -type f ! -name manifest.sha256 ! -name manifest.sha256.sig"
        " | sed 's|^\\./||' | LC_ALL=C sort | tr '\\n' '\\0'"
        " | xargs -0 sha256sum > manifest.sha256");
  Shell("openssl pkeyutl -sign -inkey " + ShellQuote(private_pem) + " -rawin -in " +
        ShellQuote(system + "/manifest.sha256") + " -out " +
        ShellQuote(system + "/manifest.sha256.sig"));
}

void SignManifestWithOpenssl(const std::string& system, const std::string& private_pem) {
  const Key key = ReadPrivateKey(private_pem);
  if (key == nullptr) return;
  const std::string manifest = ReadHostFile(system + "/manifest.sha256");
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                  EVP_MD_CTX_free);
  unsigned char signature[64];
  size_t size = sizeof signature;
  // Ed25519 takes no separate digest, hence the null type, and signs the whole message in one
  // call. size goes in as the buffer's room and comes out as the signature's length.
  if (context == nullptr ||
      EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestSign(context.get(), signature, &size,
                     reinterpret_cast<const unsigned char*>(manifest.data()),
                     manifest.size()) != 1) {
    ADD_FAILURE() << "the library could not sign " << system << "/manifest.sha256";
    return;
  }
  WriteHostFile(system + "/manifest.sha256.sig",
                std::string(reinterpret_cast<const char*>(signature), size));
}

KeyPairs::KeyPairs(std::initializer_list<const char*> names) {
  for (const char* name : names) MakeEd25519Keys(Private(name), Public(name));
}

// A name whose key file does not exist gives empty text, not a test failure.
std::string KeyPairs::PublicPem(const std::string& name) const {
  return ReadHostFile(Public(name));
}

std::string KeyPairs::PrivatePem(const std::string& name) const {
  return ReadHostFile(Private(name));
}

}  // namespace testing_support
