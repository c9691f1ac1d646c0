#pragma once

#include "integrity/crc_gate.h"
#include "integrity/package_signature.h"

// Every fixed path, device and name of the tool. They are compiled in: no
// configuration file, setting or command line changes them.

namespace paths {

// The upgrade package on the card.
inline constexpr char16_t kCard[] = u"\\SD_CARD";
inline constexpr char16_t kPackage[] = u"\\SD_CARD\\SYSTEM";
inline constexpr char16_t kBootImage[] = u"\\SD_CARD\\SYSTEM\\Ostrane_Boot.bin";
inline constexpr char16_t kOsImage[] = u"\\SD_CARD\\SYSTEM\\nk.bin";
inline constexpr char16_t kOsImageCopy[] = u"\\SD_CARD\\nk.bin";
inline constexpr char16_t kPackageApps[] = u"\\SD_CARD\\SYSTEM\\App";
inline constexpr char16_t kPackageKivelstone[] = u"\\SD_CARD\\SYSTEM\\App\\Kivelstone";
inline constexpr char16_t kPackageTripFirmware[] =
    u"\\SD_CARD\\SYSTEM\\App\\W4T_TRIP_ASSISTBOOT.bin";
inline constexpr char16_t kPackageVersion[] = u"\\SD_CARD\\SYSTEM\\version_VD4.ini";
inline constexpr char16_t kPackageCrcNor[] = u"\\SD_CARD\\SYSTEM\\crcNOR.ini";
inline constexpr char16_t kPackageCrcOs[] = u"\\SD_CARD\\SYSTEM\\crcOS.ini";
inline constexpr char16_t kPackageCrcApp[] = u"\\SD_CARD\\SYSTEM\\crcApp.ini";
inline constexpr char16_t kPackageManifest[] = u"\\SD_CARD\\SYSTEM\\manifest.sha256";
inline constexpr char16_t kPackageSignature[] = u"\\SD_CARD\\SYSTEM\\manifest.sha256.sig";
// The package's release counter (integrity/release_counter.h).
inline constexpr char16_t kPackageReleaseCounter[] = u"\\SD_CARD\\SYSTEM\\release_VD4.ini";
inline constexpr char16_t kCardTool[] = u"\\SD_CARD\\Upgrade.exe";
inline constexpr char16_t kPackageTool[] = u"\\SD_CARD\\SYSTEM\\Upgrade.exe";

// Marker files: any file or folder of the name; the content is never read.
inline constexpr char16_t kKeepMarker[] = u"\\SD_CARD\\SYSTEM\\지우지마";     // keep the package
inline constexpr char16_t kNoCrcMarker[] = u"\\SD_CARD\\SYSTEM\\체크하지마";  // no CRC gate
inline constexpr char16_t kNoTripMarker[] =
    u"\\SD_CARD\\SYSTEM\\트립체크하지마";                                     // skip the TRIP board
inline constexpr char16_t kForceMarker[] = u"\\SD_CARD\\SYSTEM\\업그레이드";  // force the upgrade

// On the unit.
inline constexpr char16_t kNand[] = u"\\NAND_FLASH";
inline constexpr char16_t kNandApps[] = u"\\NAND_FLASH\\App";
inline constexpr char16_t kNandKivelstone[] = u"\\NAND_FLASH\\App\\Kivelstone";
inline constexpr char16_t kLauncher[] = u"\\NAND_FLASH\\App\\Main.exe";
inline constexpr char16_t kNandSettings[] = u"\\NAND_FLASH\\App\\Settings";
inline constexpr char16_t kNandGcCache[] = u"\\NAND_FLASH\\App\\gccache.dat";
inline constexpr char16_t kNandScCache[] = u"\\NAND_FLASH\\App\\sccache.dat";
inline constexpr char16_t kNandTouch[] = u"\\NAND_FLASH\\touch.dat";
inline constexpr char16_t kNandVersion[] = u"\\NAND_FLASH\\App\\version_VD4.ini";
inline constexpr char16_t kNandTripFirmware[] = u"\\NAND_FLASH\\App\\W4T_TRIP_ASSISTBOOT.bin";
inline constexpr char16_t kBackup[] = u"\\_Temp";
inline constexpr char16_t kBackupGcCache[] = u"\\_Temp\\gccache.dat";
inline constexpr char16_t kBackupScCache[] = u"\\_Temp\\sccache.dat";
inline constexpr char16_t kBackupTouch[] = u"\\_Temp\\touch.dat";
inline constexpr char16_t kTemp[] = u"\\Temp";
inline constexpr char16_t kDeviceCrcNor[] = u"\\Temp\\crcNOR.ini";
inline constexpr char16_t kDeviceCrcOs[] = u"\\Temp\\crcOS.ini";
inline constexpr char16_t kDeviceCrcApp[] = u"\\Temp\\crcApp.ini";
// On a unit that trusts a key, the package files used outside the copy are
// staged here (the unit's temporary folder, in memory on the unit) while
// their digests are taken, and used from here.
inline constexpr char16_t kStagedBootImage[] = u"\\Temp\\Ostrane_Boot.bin";
inline constexpr char16_t kStagedOsImage[] = u"\\Temp\\nk.bin";
inline constexpr char16_t kStagedTripFirmware[] = u"\\Temp\\W4T_TRIP_ASSISTBOOT.bin";
// The package files a completed flashing step took off the card, with their
// listed digests (the signed manifest's format), kept across power cuts
// until the install completes.
inline constexpr char16_t kTakenByBootStep[] = u"\\_Temp\\boot-loader.taken";
inline constexpr char16_t kTakenByOsStep[] = u"\\_Temp\\os-image.taken";
// Consecutive failed installs of one package: "COUNT PACKAGE-DIGEST\n".
inline constexpr char16_t kFailedInstalls[] = u"\\_Temp\\failed-installs";
// An install that completed, kept until the card is clean and the release
// floor raised: "FILES BYTES CARD VERSION-DIGEST[ COUNTER]\n" (the
// package's applications, "clean" or "keep", the SHA-256 of its version
// manifest, on a unit with keys its release counter), then the bytes
// recorded as the installed version.
inline constexpr char16_t kCompletedInstall[] = u"\\_Temp\\completed-install";
// The highest release counter installed, in two copies
// (integrity/release_floor.h).
inline constexpr char16_t kReleaseFloor[] = u"\\_Temp\\release-floor";
inline constexpr char16_t kReleaseFloorCopy[] = u"\\_Temp\\release-floor.2";
// The unit's history: the run log of each of the last runs, one file per
// run named by its number ("000042.log"), outside the application volume so
// that its re-creation keeps them; at its end a run leaves its log on the
// card under the same name, beside the package, never in it.
inline constexpr char16_t kRunHistory[] = u"\\_Temp\\runs";
inline constexpr char16_t kCardRuns[] = u"\\SD_CARD\\refirm-runs";
// The public keys the unit trusts to sign packages: every *.pem here.
inline constexpr char16_t kPackageKeys[] = u"\\Windows\\PackageKeys";
inline constexpr char16_t kClickSound[] = u"\\Windows\\CLICK.wav";
// File names that every recursive delete spares.
inline constexpr char16_t kGcCacheName[] = u"gccache.dat";
inline constexpr char16_t kScCacheName[] = u"sccache.dat";

// Devices, libraries and names.
inline constexpr char16_t kBoardDevice[] = u"GDS1:";
inline constexpr char16_t kTripPort[] = u"COM3:";
inline constexpr char16_t kNandStore[] = u"DSK1:";
inline constexpr char16_t kNandPartition[] = u"part00";
inline constexpr char16_t kNorLibrary[] = u"NorUp.dll";
inline constexpr char16_t kNandLibrary[] = u"NandUp.dll";
inline constexpr char16_t kAppName[] = u"APP_UPGRADE";     // instance lock and window title
inline constexpr char16_t kViewerWindow[] = u"QUILLVIEW";  // closed before the upgrade

// The package's parts and manifests as the CRC gate checks them.
inline constexpr integrity::GatePaths kGatePaths{
    kBootImage,    kOsImage,       kPackageApps,  kPackageKivelstone, kPackageCrcNor,
    kPackageCrcOs, kPackageCrcApp, kDeviceCrcNor, kDeviceCrcOs,       kDeviceCrcApp,
};

// The package's signed manifest, its signature, and the files that must be
// listed in it.
inline constexpr integrity::SignedPackagePaths kSignedPaths{
    kPackage,
    kPackageManifest,
    kPackageSignature,
    kPackageApps,
    {kPackageVersion, kPackageCrcNor, kPackageCrcOs, kPackageCrcApp, kBootImage, kOsImage},
};

}  // namespace paths
