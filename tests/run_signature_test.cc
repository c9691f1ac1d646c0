// Whole runs of the built tool on signed packages, each package signed by
// the openssl and sha256sum command-line tools rather than by this
// project's code: what a trusted key lets through is installed, and every
// other package is refused at the gate with nothing flashed or installed.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/messages.h"
#include "app/paths.h"
#include "integrity/crc_manifest.h"
#include "platform/file_system.h"
#include "platform/text.h"
#include "platform/unit_root.h"
#include "tests/support/openssl_cli.h"
#include "tests/support/pattern_bytes.h"
#include "tests/support/signed_unit.h"
#include "tests/support/unit_fixture.h"

namespace {

using testing_support::JsonLine;
using testing_support::RunResult;
using testing_support::UnitFixture;

using testing_support::AppFile;
using testing_support::SignedApps;

// Runs a parameterised test over a table of package variations. For each row a fresh unit gets a
// correctly signed package, the row's change alters its keys, manifest, signature or files, and
// the tool then runs once on the result. The row's expected signature result picks the branch:
// "ok" or no signature event must end in a complete install, and any other value must end in a
// refusal that leaves the unit as it was.
const char kSystem[] = "SD_CARD/SYSTEM/";
const char* const kOldVersion = testing_support::kSignedOldVersion;

testing_support::KeyPairs& Keys() {
  return testing_support::SigningKeys();
}

// The signing helper takes this full path, while the fixture's own calls take paths relative to
// the unit root, built from kSystem with its trailing slash.
std::string System(const UnitFixture& unit) {
  return unit.Path("SD_CARD/SYSTEM");
}

struct SignedRun {
  const char* name;
  // Called unconditionally, so a row without a change needs a function that does nothing; calling
  // an empty std::function would throw.
  std::function<void(UnitFixture&)> change;  // after PrepareSignedPackage
  const char* result;                        // the signature event's; null: no such event
  const char* key;  // the event's: the key that verified the signature, "" for none
  const char* file;
  const char* detail;  // the end event's, and the last line's cause
};

// An absent field reads as "", so a row writes "" for a key or file that the event leaves out.
std::string Field(const JsonLine& line, const std::string& name) {
  return line.Has(name) ? line.Str(name) : "";
}

// The last line a stream printed.
std::string LastLine(const std::string& text) {
  std::string trimmed = text;
  while (!trimmed.empty() && trimmed.back() == '\n') trimmed.pop_back();
  // With no newline left, rfind gives npos, and npos + 1 wraps to 0, so the whole text is
  // returned. "a\nb\n" is trimmed to "a\nb" and gives "b"; without the trimming the result would
  // be empty.
  return trimmed.substr(trimmed.rfind('\n') + 1);
}

class RunSignature : public ::testing::TestWithParam<SignedRun> {};

TEST_P(RunSignature, InstallsOrRefusesAtTheGate) {
  const SignedRun& c = GetParam();
  UnitFixture unit;
  testing_support::PrepareSignedPackage(unit);
  c.change(unit);
  // Both branches expect exactly one message box, so the script holds more taps than a correct run
  // needs.
  const RunResult run = unit.Run("tap 1 1\ntap 1 1\ntap 1 1\n");
  SCOPED_TRACE(run.Describe());
  EXPECT_TRUE(run.log_errors.empty());

  const auto signature = run.Named("signature");
  if (c.result == nullptr) {
    EXPECT_TRUE(signature.empty());
  } else {
    // An ASSERT, because the lines below index the first event and must not run on an empty list.
    ASSERT_EQ(signature.size(), 1u);
    EXPECT_EQ(signature[0].Str("result"), c.result);
    EXPECT_EQ(Field(signature[0], "key"), c.key);
    EXPECT_EQ(Field(signature[0], "file"), c.file);
    // Compares two booleans: a reason must be present for every result but "ok", and absent for
    // "ok".
    EXPECT_EQ(Field(signature[0], "reason").empty(), std::string(c.result) == "ok");
  }

  std::vector<std::string> texts;
  for (const JsonLine& m : run.Named("message")) texts.push_back(m.Str("text"));
  if (c.result == nullptr || std::string(c.result) == "ok") {
    EXPECT_EQ(run.how, "reboot");
    EXPECT_EQ(LastLine(run.out), "refirm: upgraded (left out: trip:marker)");
    EXPECT_EQ(texts, std::vector<std::string>{platform::ToUtf8(messages::kCompleted)});
    // Compared inside EXPECT_TRUE so that a mismatch does not print whole binary images.
    EXPECT_TRUE(unit.ReadFile("dev/NAND.img") == testing_support::SignedOsImage());
    for (const AppFile& app : SignedApps()) {
      // The install takes the TRIP board's firmware off the unit.
      if (std::string(app.path) == "W4T_TRIP_ASSISTBOOT.bin") continue;
      EXPECT_TRUE(unit.ReadFile(std::string("NAND_FLASH/App/") + app.path) == app.bytes)
          << app.path;
    }
    // The older version's file must be gone: the install replaces the application folder's
    // contents instead of adding to them.
    EXPECT_FALSE(unit.Exists("NAND_FLASH/App/Old.exe"));
    // Every application was read back, the deepest too: against the signed
    // listing when the signature held.
    const auto verify = run.Named("verify");
    ASSERT_EQ(verify.size(), 1u);
    EXPECT_EQ(verify[0].Str("result"), "ok");
    EXPECT_EQ(verify[0].Str("manifest"),
              c.result != nullptr ? "\\SD_CARD\\SYSTEM\\manifest.sha256" : "\\Temp\\crcApp.ini");
    // Counts every packaged application, including the TRIP firmware that the loop above skips.
    EXPECT_EQ(verify[0].Int("verified"), static_cast<int64_t>(SignedApps().size()));
    return;
  }
  // Refused by the gate, before anything was written; the terminal says
  // what failed and, last, why the package was refused and its first cause.
  EXPECT_NE(run.err.find(std::string("  ") + c.result + ": " + c.file + ": "), std::string::npos);
  EXPECT_EQ(LastLine(run.out), std::string("refirm: refused: the package is not signed as the unit "
                                           "requires (") +
                                   c.detail + ")");
  const auto end = run.Named("end");
  ASSERT_EQ(end.size(), 1u);
  EXPECT_EQ(end[0].Str("detail"), c.detail);
  EXPECT_EQ(run.how, "cancel");
  EXPECT_EQ(texts, std::vector<std::string>{platform::ToUtf8(messages::kCrcFailed)});
  EXPECT_EQ(unit.LauncherRuns(), 1);
  // From here on, the unit must still hold its old version and the card its package, which shows
  // that the refusal came before any flashing, copying or clearing.
  EXPECT_FALSE(unit.Exists("dev/NAND.img"));
  EXPECT_EQ(unit.ReadFile("NAND_FLASH/App/version_VD4.ini"), kOldVersion);
  EXPECT_TRUE(unit.Exists("NAND_FLASH/App/Old.exe"));
  EXPECT_FALSE(unit.Exists("NAND_FLASH/App/한글.dat"));
  EXPECT_TRUE(unit.Exists("SD_CARD/SYSTEM/nk.bin"));
  EXPECT_FALSE(unit.Exists("_Temp/touch.dat"));
}

void Nothing(UnitFixture&) {}

void Unsign(UnitFixture& unit) {
  unit.Remove(std::string(kSystem) + "manifest.sha256");
  unit.Remove(std::string(kSystem) + "manifest.sha256.sig");
}

const SignedRun kRuns[] = {
    {"Signed", Nothing, "ok", "a.pem", "", ""},
    {"SecondTrustedKey",
     [](UnitFixture& unit) {
       // Key a stays in place, so this also shows that the event names the key that matched, not
       // just the first one present.
       testing_support::TrustKey(unit, "b");
       testing_support::SignManifestWithOpenssl(System(unit), Keys().Private("b"));
     },
     "ok", "b.pem", "", ""},
    {"NoKeysUnsigned",
     [](UnitFixture& unit) {
       // With no key folder the signature check does not take place, so the unsigned package
       // installs and its read-back uses the CRC listing.
       unit.Remove("Windows/PackageKeys");
       Unsign(unit);
     },
     nullptr, "", "", ""},
    {"Unsigned", Unsign, "no-manifest", "", "manifest.sha256", "not signed"},
    {"UnknownKey",
     [](UnitFixture& unit) {
       testing_support::SignManifestWithOpenssl(System(unit), Keys().Private("b"));
     },
     "bad-signature", "", "manifest.sha256.sig", "no key verifies the signature"},
    {"NoUsableKey",
     [](UnitFixture& unit) { unit.WriteFile("Windows/PackageKeys/a.pem", Keys().PrivatePem("a")); },
     "no-usable-key", "", "a.pem", "no usable key: a.pem"},
    {"FileChangedWithItsCrcManifestsMadeAgain",
     [](UnitFixture& unit) {
       // The CRC manifests are rebuilt to agree with the changed file, so only the signed digest
       // can expose it.
       unit.WriteFile(std::string(kSystem) + "App/Kivelstone/Map.dat", "other map");
       testing_support::WriteCrcManifests(unit);
     },
     "changed", "a.pem", "App/Kivelstone/Map.dat", "changed: App/Kivelstone/Map.dat"},
    {"ExtraFileInApp",
     [](UnitFixture& unit) {
       unit.WriteFile(std::string(kSystem) + "App/Kivelstone/깊은/추가.exe", "extra");
     },
     "unlisted", "a.pem", "App/Kivelstone/깊은/추가.exe",
     "not listed: App/Kivelstone/깊은/추가.exe"},
    {"MissingFile",
     [](UnitFixture& unit) {
       unit.Remove(std::string(kSystem) + "App/한글.dat");
       testing_support::WriteCrcManifests(unit);
     },
     "missing", "a.pem", "App/한글.dat", "missing: App/한글.dat"},
    {"EditedManifest",
     [](UnitFixture& unit) {
       const std::string path = std::string(kSystem) + "manifest.sha256";
       std::string text = unit.ReadFile(path);
       // Swaps the first character for another hex digit, so the line keeps its form and the
       // refusal comes from the signature, not from parsing.
       text[0] = text[0] == '0' ? '1' : '0';
       unit.WriteFile(path, text);
     },
     "bad-signature", "", "manifest.sha256.sig", "no key verifies the signature"},
    {"ShortenedSignature",
     [](UnitFixture& unit) {
       const std::string path = std::string(kSystem) + "manifest.sha256.sig";
       unit.WriteFile(path, unit.ReadFile(path).substr(0, 60));
     },
     "bad-signature", "", "manifest.sha256.sig", "no key verifies the signature"},
    {"SwappedOsImage",
     [](UnitFixture& unit) {
       unit.WriteFile(std::string(kSystem) + "nk.bin", testing_support::PatternBytes(70001, 9));
       testing_support::WriteCrcManifests(unit);
     },
     "changed", "a.pem", "crcOS.ini", "changed: crcOS.ini"},  // listed before nk.bin
    {"JunkManifest",
     [](UnitFixture& unit) {
       // The explicit length keeps the two trailing NUL bytes: 4 letters, CR, LF and 2 NULs make
       // 8. Without it the string would end at the first NUL.
       unit.WriteFile(std::string(kSystem) + "manifest.sha256", std::string("junk\r\n\0\0", 8));
       // Signed again with the trusted key so that the signature holds and the run gets as far as
       // parsing the manifest; hence the event still names a.pem.
       testing_support::SignManifestWithOpenssl(System(unit), Keys().Private("a"));
     },
     "bad-manifest", "a.pem", "manifest.sha256",
     "the signed manifest cannot be used: line 1: the line is not a digest, two spaces and a "
     "path"},  // signed, however junk
    {"NoCheckMarkerUnsigned",
     [](UnitFixture& unit) {
       Unsign(unit);
       // This marker switches off the CRC gate, but it must not excuse a missing signature while
       // the unit holds keys.
       unit.AddMarker("SD_CARD/SYSTEM/체크하지마");
     },
     "no-manifest", "", "manifest.sha256", "not signed"},
};

INSTANTIATE_TEST_SUITE_P(Packages, RunSignature, ::testing::ValuesIn(kRuns),
                         [](const ::testing::TestParamInfo<SignedRun>& info) {
                           // Becomes part of the test's name, so each row's name must be unique
                           // and made of letters and digits.
                           return std::string(info.param.name);
                         });

}  // namespace
