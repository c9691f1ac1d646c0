/*
 * Builds shell command lines for openssl and sha256sum and runs them, so that tests get keys and
 * signatures from outside tools. Paths go through ShellQuote before they enter a command, and
 * Shell turns a non-zero status into a test failure without throwing, so the calling test goes on.
 * KeyPairs makes its files on construction and reads them back as PEM text on request.
 */
#include "tests/support/openssl_cli.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/support/pack_run.h"

namespace testing_support {

bool Shell(const std::string& command) {
  const int status = std::system(command.c_str());
  if (status != 0) ADD_FAILURE() << "failed (" << status << "): " << command;
  return status == 0;
}

std::string ShellQuote(const std::string& text) {
  std::string quoted = "'";
  // A quote cannot stand inside single quotes, so it closes them, is escaped and opens them again:
  // it's becomes 'it'\''s'.
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

void MakeEd25519Keys(const std::string& private_pem, const std::string& public_pem) {
  Shell("openssl genpkey -algorithm ed25519 -out " + ShellQuote(private_pem) +
        " && openssl pkey -in " + ShellQuote(private_pem) + " -pubout -out " +
        ShellQuote(public_pem));
}

void SignPackageWithOpenssl(const std::string& system, const std::string& private_pem) {
  // The shell creates manifest.sha256 as the pipeline starts, so find has to leave it out or it
  // would be hashed half-made. Newlines become NULs for xargs -0, which keeps paths with spaces
  // whole.
  Shell("cd " + ShellQuote(system) +
        " && find . -type f ! -name manifest.sha256 ! -name manifest.sha256.sig"
        " | sed 's|^\\./||' | LC_ALL=C sort | tr '\\n' '\\0'"
        " | xargs -0 sha256sum > manifest.sha256");
  SignManifestWithOpenssl(system, private_pem);
}

void SignManifestWithOpenssl(const std::string& system, const std::string& private_pem) {
  Shell("openssl pkeyutl -sign -inkey " + ShellQuote(private_pem) + " -rawin -in " +
        ShellQuote(system + "/manifest.sha256") + " -out " +
        ShellQuote(system + "/manifest.sha256.sig"));
}

KeyPairs::KeyPairs(std::initializer_list<const char*> names) {
  for (const char* name : names) MakeEd25519Keys(Private(name), Public(name));
}

std::string KeyPairs::PublicPem(const std::string& name) const {
  return ReadHostFile(Public(name));
}

std::string KeyPairs::PrivatePem(const std::string& name) const {
  return ReadHostFile(Private(name));
}

}  // namespace testing_support
