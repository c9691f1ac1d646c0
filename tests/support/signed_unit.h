#pragma once

// A unit that trusts a signing key and a package signed with it, made with
// OpenSSL rather than by this project's code:
//
//   UnitFixture unit;
//   testing_support::PrepareSignedPackage(unit);
//   unit.WriteFile("SD_CARD/SYSTEM/App/extra.txt", "x");
//   testing_support::SignPackage(unit);  // signed again, as it now stands

#include <string>
#include <vector>

#include "tests/support/openssl_cli.h"
#include "tests/support/unit_fixture.h"

namespace testing_support {

inline constexpr char kSignedOldVersion[] = "VD4|1|b1|o1|a1";
inline constexpr char kSignedNewVersion[] = "VD4|2|b2|o2|a2";

struct AppFile {
  const char* path;  // below App/
  std::string bytes;
};

// The package's OS image and applications: at three levels, with the TRIP
// firmware and names in Hangul.
const std::string& SignedOsImage();
const std::vector<AppFile>& SignedApps();

// Key pairs "a" and "b", made once per test program.
KeyPairs& SigningKeys();
// The unit trusts `key`'s public key.
void TrustKey(UnitFixture& unit, const std::string& key);
// The package's CRC manifests as the unit makes them of what it holds now.
void WriteCrcManifests(UnitFixture& unit);
// Makes the CRC manifests and the signed manifest of the package as it
// stands, signed by `key`.
void SignPackage(UnitFixture& unit, const std::string& key = "a");

// A unit with an older version installed (its launcher, an old
// application, a 1 GiB volume, the OS flashing library) and a package of a
// newer one: the OS image, the applications, CRC manifests and the TRIP
// board's skip marker; signed by key "a", which the unit trusts.
void PrepareSignedPackage(UnitFixture& unit);

}  // namespace testing_support
