/*
 * Fills a UnitFixture with an installed old version and a newer package signed with openssl. The
 * image, applications and keys are made on first use and shared by the whole test program, so a
 * test can compare what was installed with the same bytes. After changing the package, a test
 * calls SignPackage again to bring the manifests and the signature up to date.
 */
#include "tests/support/signed_unit.h"

#include <filesystem>

#include "app/paths.h"
#include "integrity/crc_manifest.h"
#include "platform/file_system.h"
#include "platform/unit_root.h"
#include "tests/support/pattern_bytes.h"

namespace testing_support {

const std::string& SignedOsImage() {
  static const std::string* image = new std::string(PatternBytes(70001, 5));
  return *image;
}

const std::vector<AppFile>& SignedApps() {
  static const std::vector<AppFile>* apps =
      new std::vector<AppFile>{{"Main.exe", "#!/bin/sh\n# the new launcher\n"},
                               {"W4T_TRIP_ASSISTBOOT.bin", PatternBytes(4000, 6)},
                               {"한글.dat", "hangul"},
                               {"Kivelstone/Map.dat", PatternBytes(20000, 7)},
                               {"Kivelstone/깊은/지도.bin", "deeper than the CRC manifest"}};
  return *apps;
}

KeyPairs& SigningKeys() {
  // The object is kept for the life of the program, so the key that signs a package and the PEM
  // that TrustKey installs come from the same pair.
  static KeyPairs* keys = new KeyPairs({"a", "b"});
  return *keys;
}

void TrustKey(UnitFixture& unit, const std::string& key) {
  unit.WriteFile("Windows/PackageKeys/" + key + ".pem", SigningKeys().PublicPem(key));
}

void WriteCrcManifests(UnitFixture& unit) {
  platform::UnitRoot root(unit.root());
  platform::PosixFileSystem files(root);
  // Without an OS image no crcOS.ini is written, and one already there stays as it was.
  if (unit.Exists("SD_CARD/SYSTEM/nk.bin")) {
    unit.WriteFile("SD_CARD/SYSTEM/crcOS.ini", ImageManifestLine(files, paths::kOsImage));
  }
  unit.WriteAppManifest();
}

void SignPackage(UnitFixture& unit, const std::string& key) {
  // The CRC manifests lie below SYSTEM and are hashed into the signed manifest, so they must be
  // written before signing.
  WriteCrcManifests(unit);
  SignPackageWithOpenssl(unit.Path("SD_CARD/SYSTEM"), SigningKeys().Private(key));
}

void PrepareSignedPackage(UnitFixture& unit) {
  const std::string system = "SD_CARD/SYSTEM/";
  unit.WriteFile(system + "version_VD4.ini", kSignedNewVersion);
  unit.WriteFile(system + "nk.bin", SignedOsImage());
  for (const AppFile& app : SignedApps()) unit.WriteFile(system + "App/" + app.path, app.bytes);
  unit.AddMarker(system + "트립체크하지마");
  // Comes after the last package file is in place, as a file added later would be missing from the
  // signed manifest.
  SignPackage(unit);
  TrustKey(unit, "a");

  unit.WriteFile("NAND_FLASH/App/version_VD4.ini", kSignedOldVersion);
  unit.AddLauncher();
  unit.WriteFile("NAND_FLASH/App/Old.exe", "an application of the old version");
  unit.WriteFile("dev/DSK1", "1073741824");
  // copy_file throws if the target exists, so a unit can be prepared this way only once.
  std::filesystem::copy_file(REFIRM_NANDUP_LIBRARY, unit.Path("Windows/NandUp.so"));
}

}  // namespace testing_support
