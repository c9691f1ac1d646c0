// refirm-pack make and show, run in process as a technician would run the
// program: a folder of images and applications made into a package that the
// unit installs in a whole run, signed and unsigned; a version line the unit
// could not use refused before anything is written; what a package holds, in
// words and as JSON; and one vocabulary in the JSON of make, show and verify.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "integrity/version_manifest.h"
#include "tests/support/json_value.h"
#include "tests/support/pack_run.h"
#include "tests/support/signed_unit.h"
#include "tests/support/unit_fixture.h"

namespace {

namespace fs = std::filesystem;
using testing_support::JsonValue;
using testing_support::PackRun;
using testing_support::ReadHostFile;
using testing_support::RunPackHere;
using testing_support::SignedApps;
using testing_support::SigningKeys;
using testing_support::UnitFixture;
using testing_support::WriteHostFile;

// Ends in a slash so that file names can be appended to it directly. UnitFixture takes the result
// as a path relative to the unit's root.
const char kSystem[] = "SD_CARD/SYSTEM/";
// All eight fields are filled: product, version, boot loader, OS, applications, code, model, TRIP
// firmware. Version 2 is above the version 1 that PackMakeUnit installs, and the tests below read
// single fields back out of this line.
const char kLine[] = "VD4|2|b2|o2|a2|X|RA2T10|150";
// The check value of CRC-32/ISO-HDLC and the SHA-256 of the same bytes.
const char kCheckBytes[] = "123456789";
const char kCheckCrc[] = "0xCBF43926";
const char kCheckSha256[] = "15e2b0d3c33891ebb0f1ef609ec419420c20e320ce94c65fbc8c3312448eb225";

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The files below a host folder with their bytes, to tell that nothing changed.
std::map<std::string, std::string> Snapshot(const std::string& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    // Only regular files are recorded, keyed by their full path, so two snapshots compare equal
    // when the same files hold the same bytes. A folder created without a file in it would not
    // show.
    if (entry.is_regular_file()) {
      files[entry.path().string()] = ReadHostFile(entry.path().string());
    }
  }
  return files;
}

// Returns a value, so it cannot use the ASSERT macros, which need a void function. Output that
// does not parse is recorded as a failure and replaced by an empty object, and the caller goes on
// with that instead of dereferencing an empty optional.
JsonValue ParseDocument(const PackRun& run) {
  std::string error;
  std::optional<JsonValue> document = JsonValue::Parse(run.out, &error);
  if (!document) {
    ADD_FAILURE() << error << "\n" << run.Describe();
    return *JsonValue::Parse("{}");
  }
  return *document;
}

// A unit with an older version installed, and on its card the files of a
// package but nothing made for it yet: no version line, no manifests.
class PackMakeUnit {
 public:
  PackMakeUnit() {
    unit_.WriteFile(std::string(kSystem) + "nk.bin", kCheckBytes);
    for (const testing_support::AppFile& app : SignedApps()) {
      unit_.WriteFile(std::string(kSystem) + "App/" + app.path, app.bytes);
    }
    unit_.AddMarker(std::string(kSystem) + "트립체크하지마");
    // The installed version is 1 and kLine carries 2, so the package counts as newer. The whole
    // run ends as "upgraded" and verify answers "go-on" because of this pair.
    unit_.WriteFile("NAND_FLASH/App/version_VD4.ini", "VD4|1|b1|o1|a1|X|RA2T10|140");
    unit_.AddLauncher();
    unit_.WriteFile("dev/DSK1", "1073741824");
    // This overload of copy_file throws when the copy fails, so a library that was not built stops
    // the test here and not somewhere inside the unit's run.
    fs::copy_file(REFIRM_NANDUP_LIBRARY, unit_.Path("Windows/NandUp.so"));
  }
  UnitFixture& unit() { return unit_; }
  std::string System() const { return unit_.Path("SD_CARD/SYSTEM"); }
  // Puts the package folder right after the command: {"make", "--version-line", kLine} becomes
  // make DIR --version-line kLine. The list must therefore hold at least the command, since the
  // insertion point is one past its beginning. It is taken by value, so the caller's list stays as
  // it was and can be used again.
  PackRun Pack(std::vector<std::string> args) {
    args.insert(args.begin() + 1, System());
    return RunPackHere(args);
  }

 private:
  UnitFixture unit_;
};

// The parameter says whether the package is signed: true passes a private key to make and has the
// unit trust that key, false does neither.
class PackMake : public ::testing::TestWithParam<bool> {};

TEST_P(PackMake, AFolderOfFilesBecomesAPackageTheUnitInstalls) {
  const bool signed_package = GetParam();
  PackMakeUnit maker;
  UnitFixture& unit = maker.unit();
  std::vector<std::string> args = {"make", "--version-line", kLine};
  if (signed_package) {
    // The key that signs and the key given to the unit must come from the same pair, here "a" in
    // both calls.
    args.insert(args.end(), {"--key", SigningKeys().Private("a")});
    testing_support::TrustKey(unit, "a");
  }
  const PackRun made = maker.Pack(args);
  ASSERT_EQ(made.exit_code, 0) << made.Describe();
  // The verdict has to be the last line of the output, and the line break in front makes it a
  // whole line and not the tail of a longer one.
  EXPECT_TRUE(made.out.ends_with("\nthe unit would take the package\n")) << made.Describe();
  EXPECT_EQ(unit.ReadFile("SD_CARD/SYSTEM/version_VD4.ini"), kLine);
  // Checked in both directions: the signature file must be there for a signed package and must be
  // absent for an unsigned one.
  EXPECT_EQ(unit.Exists("SD_CARD/SYSTEM/manifest.sha256.sig"), signed_package);
  if (signed_package) {
    EXPECT_TRUE(Contains(made.out, "signature: passes")) << made.Describe();
  }

  // The unit runs on the very folder that make has just written, so nothing between the two steps
  // is set up by hand.
  const testing_support::RunResult run = unit.Run("");
  SCOPED_TRACE(run.Describe());
  // Has to be an ASSERT, because the next line takes element 0 of the "end" events.
  ASSERT_EQ(run.Count("end"), 1);
  EXPECT_EQ(run.Named("end")[0].Str("outcome"), "upgraded");
  EXPECT_EQ(unit.ReadFile("dev/NAND.img"), kCheckBytes);
  for (const testing_support::AppFile& app : SignedApps()) {
    // The TRIP firmware goes to the board, not to stay on the volume.
    if (std::string(app.path) == "W4T_TRIP_ASSISTBOOT.bin") continue;
    // Compared inside EXPECT_TRUE so that a mismatch prints the path alone and not the bytes of
    // both files.
    EXPECT_TRUE(unit.ReadFile(std::string("NAND_FLASH/App/") + app.path) == app.bytes) << app.path;
  }
  EXPECT_EQ(unit.ReadFile("NAND_FLASH/App/version_VD4.ini"), kLine);
}

INSTANTIATE_TEST_SUITE_P(Package, PackMake, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Signed" : "Unsigned"; });

// Each case gets a fresh unit, runs make, and must meet four conditions: exit status 1, its own
// reason on standard error, the words "nothing written", and a package folder that holds the same
// files and bytes as before.
TEST(PackMakeRefusal, WritesNothingForWhatTheUnitCouldNotUse) {
  struct Case {
    const char* name;
    std::vector<std::string> args;  // after make DIR
    bool without_version = false;   // the folder holds no version_VD4.ini
    std::string says;
  };
  // The prefix is 10 bytes, so 91 more make 101, one byte over the 100 that the unit reads.
  const std::string long_line = std::string("VD4|2|b|o|").append(91, 'a');
  // In the case with underscores, the bars give five fields and c_m_t_x gives four more, nine in
  // all: an underscore separates fields there just as a bar does. A line with only "VD4|2" has its
  // product and version, so the message starts with the boot loader.
  const std::vector<Case> cases = {
      {"an empty version field", {"--version-line", "VD4||b|o|a"}, false, "empty: version"},
      {"empty fields", {"--version-line", "VD4|2"}, false, "empty: boot loader, OS, applications"},
      {"a line break", {"--version-line", "VD4|2|b|o|a\r\n"}, false, "line break"},
      {"101 bytes", {"--version-line", long_line}, false, "the unit reads only the first 100"},
      {"nine fields", {"--version-line", "VD4|2|b|o|a|c|m|t|x"}, false, "more than eight fields"},
      {"nine fields by underscores",
       {"--version-line", "VD4|2|b|o|a|c_m_t_x"},
       false,
       "more than eight fields"},
      {"a character CP949 lacks", {"--version-line", "VD4|2|b|o|\xF0\x9F\x98\x80"}, false, "CP949"},
      {"no version line at all", {}, true, "has no version_VD4.ini"},
      {"a public key to sign with",
       {"--version-line", kLine, "--key", SigningKeys().Public("a")},
       false,
       "no Ed25519 private key"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PackMakeUnit maker;
    // The older version file gives make something it could wrongly overwrite, which the snapshot
    // would reveal. It is left out only where its absence is the reason for the refusal, since
    // make without --version-line uses the file already in the folder.
    if (!c.without_version) maker.unit().WriteFile("SD_CARD/SYSTEM/version_VD4.ini", "VD4|1|b|o|a");
    const auto before = Snapshot(maker.System());
    std::vector<std::string> args = {"make"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const PackRun run = maker.Pack(args);
    EXPECT_EQ(run.exit_code, 1) << run.Describe();
    EXPECT_TRUE(Contains(run.err, c.says)) << run.Describe();
    EXPECT_TRUE(Contains(run.err, "nothing written")) << run.Describe();
    EXPECT_EQ(Snapshot(maker.System()), before);
  }
}

// The argument is UTF-8, where 가 takes three bytes, but the file must hold the two bytes of CP949.
// The expected content is thus the 10 bytes up to the last bar and 2 more.
TEST(PackMakeRefusal, KeepsHangulInTheUnitsCodePage) {
  PackMakeUnit maker;
  const PackRun run = maker.Pack({"make", "--version-line", "VD4|2|b|o|가"});
  EXPECT_EQ(run.exit_code, 0) << run.Describe();
  // U+AC00 is 0xB0 0xA1 in CP949.
  EXPECT_EQ(maker.unit().ReadFile("SD_CARD/SYSTEM/version_VD4.ini"), "VD4|2|b|o|\xB0\xA1");
}

// A made, signed package with a marker added after the signing, and two key
// folders: the signer's public key, another one.
class MadePackage : public PackMakeUnit {
 public:
  // The order matters. The base constructor has already put the files and the first marker on the
  // card, make then lists and signs them, and the second marker comes last so that the manifest
  // does not know it. A constructor cannot use ASSERT, hence the EXPECT on the exit status.
  MadePackage() {
    const PackRun made =
        Pack({"make", "--version-line", kLine, "--key", SigningKeys().Private("a")});
    EXPECT_EQ(made.exit_code, 0) << made.Describe();
    unit().AddMarker("SD_CARD/SYSTEM/지우지마");
    // The key folders lie under Temp, outside SD_CARD/SYSTEM, so they are no part of the package
    // and cannot turn up as unlisted files.
    keys_a = unit().Path("Temp/keys-a");
    keys_b = unit().Path("Temp/keys-b");
    WriteHostFile(keys_a + "/a.pem", SigningKeys().PublicPem("a"));
    WriteHostFile(keys_b + "/b.pem", SigningKeys().PublicPem("b"));
  }
  PackRun Show(const std::vector<std::string>& options) {
    std::vector<std::string> args = {"show"};
    args.insert(args.end(), options.begin(), options.end());
    return Pack(args);
  }
  // Sums the same list that PackMakeUnit writes to the card, the TRIP firmware included, so the
  // expected totals follow when the list changes.
  static uint64_t AppBytes() {
    uint64_t bytes = 0;
    for (const testing_support::AppFile& app : SignedApps()) bytes += app.bytes.size();
    return bytes;
  }

  std::string keys_a, keys_b;
};

TEST(PackShow, DescribesWhatThePackageHolds) {
  MadePackage package;
  const PackRun text = package.Show({"--keys", package.keys_a});
  ASSERT_EQ(text.exit_code, 0) << text.Describe();
  // The plain literals are wrapped in std::string because the loop can deduce the type of a braced
  // list only when all its elements have the same one.
  for (const std::string& line : {
           std::string("version_VD4.ini: product VD4, version 2 (boot loader b2, OS o2, "
                       "applications a2), code X, model RA2T10, TRIP firmware 150"),
           std::string("boot loader: none"),
           "OS image: nk.bin, 9 bytes, CRC-32 " + std::string(kCheckCrc) + ", SHA-256 " +
               kCheckSha256,
           "applications: 5 files, " + std::to_string(MadePackage::AppBytes()) +
               " bytes in App, at every level",
           std::string("  its version: 150 (from version_VD4.ini), for the model RA2T10"),
           std::string("signature: passes, signed by a.pem"),
       }) {
    // With a line break on both sides the text must be a complete line of the output, so "boot
    // loader: none" does not match inside a longer line.
    EXPECT_TRUE(Contains(text.out, "\n" + line + "\n")) << line << "\n" << text.Describe();
  }
  EXPECT_TRUE(Contains(text.out, "marker 트립체크하지마: skip the TRIP board")) << text.out;
  EXPECT_TRUE(Contains(text.out, "(listed in manifest.sha256: it counts on a unit with keys too)"))
      << text.out;
  EXPECT_TRUE(Contains(text.out, "marker 지우지마: keep the package")) << text.out;
  EXPECT_TRUE(Contains(text.out, "(not listed in manifest.sha256: a unit with keys ignores it)"))
      << text.out;

  const PackRun json = package.Show({"--keys", package.keys_a, "--json"});
  ASSERT_EQ(json.exit_code, 0) << json.Describe();
  const JsonValue doc = ParseDocument(json);
  // The schema number must be the first member of the document, not merely one of them.
  EXPECT_EQ(doc.Members().front().first, "schema");
  EXPECT_EQ(doc["schema"].Int(), 1);
  EXPECT_EQ(doc["command"].Str(), "show");
  EXPECT_EQ(doc["package"].Str(), package.System());
  const JsonValue& fields = doc["version"]["fields"];
  EXPECT_EQ(fields["product"].Str(), "VD4");
  EXPECT_EQ(fields["version"].Str(), "2");
  EXPECT_EQ(fields["boot_loader"].Str(), "b2");
  EXPECT_EQ(fields["model"].Str(), "RA2T10");
  EXPECT_EQ(fields["trip_firmware"].Str(), "150");
  // Only nk.bin is on the card, so there is one image and no entry for a boot loader. The ASSERT
  // also guards the access to element 0 below.
  ASSERT_EQ(doc["images"].Size(), 1u);
  const JsonValue& image = doc["images"].At(0);
  EXPECT_EQ(image["part"].Str(), "os-image");
  EXPECT_EQ(image["image"]["file"].Str(), "nk.bin");
  EXPECT_EQ(image["image"]["bytes"].Int(), 9);
  EXPECT_EQ(image["image"]["crc32"].Str(), kCheckCrc);
  EXPECT_EQ(image["image"]["sha256"].Str(), kCheckSha256);
  EXPECT_EQ(doc["apps"]["files"].Int(), 5);
  // The total is unsigned and Int() is compared as a signed number, so the cast keeps both sides
  // of the same kind.
  EXPECT_EQ(doc["apps"]["bytes"].Int(), static_cast<int64_t>(MadePackage::AppBytes()));
  EXPECT_EQ(doc["apps"]["trip"]["firmware"]["file"].Str(), "App/W4T_TRIP_ASSISTBOOT.bin");
  EXPECT_EQ(doc["apps"]["trip"]["firmware"]["bytes"].Int(), 4000);
  EXPECT_EQ(doc["apps"]["trip"]["version"].Str(), "150");
  // Without --capacity the member is still present but null. With the option it becomes an object,
  // as the volume test below reads it.
  EXPECT_TRUE(doc["capacity"].IsNull());
  std::map<std::string, bool> markers;
  for (const JsonValue& marker : doc["markers"].Items()) {
    markers[marker["file"].Str()] = marker["listed"].Bool();
  }
  // Ties each marker to its own flag: the one on the card before make is listed, the one added
  // after signing is not.
  EXPECT_EQ(markers, (std::map<std::string, bool>{{"지우지마", false}, {"트립체크하지마", true}}));
  ASSERT_EQ(doc["keys"].Size(), 1u);
  EXPECT_EQ(doc["keys"].At(0)["name"].Str(), "a.pem");
  EXPECT_TRUE(doc["keys"].At(0)["usable"].Bool());
  EXPECT_EQ(doc["signature"]["result"].Str(), "passes");
  EXPECT_EQ(doc["signature"]["key"].Str(), "a.pem");
}

// show describes a package and does not judge it, so the exit status must be 0 in every case here,
// even where the signature fails or the manifest does not parse. The verdict is read from the JSON
// alone.
TEST(PackShow, SaysWhatTheSignatureIsForEachKindOfPackage) {
  struct Case {
    const char* name;
    std::function<void(UnitFixture&)> change;
    std::vector<std::string> options;  // "A" and "B" stand for the key folders
    const char* result;
    const char* problem;  // the first problem's kind, or empty for none
  };
  // A signed package shown without keys is "not-checked", which differs from "unsigned", where
  // both the manifest and its signature are gone. A manifest that does not parse is a result of
  // its own and comes with an empty list of problems.
  const std::vector<Case> cases = {
      {"checked by the signer's key", [](UnitFixture&) {}, {"--keys", "A"}, "passes", ""},
      {"no keys given", [](UnitFixture&) {}, {}, "not-checked", ""},
      {"another key", [](UnitFixture&) {}, {"--keys", "B"}, "fails", "bad-signature"},
      {"a file changed after signing",
       [](UnitFixture& unit) { unit.WriteFile("SD_CARD/SYSTEM/App/한글.dat", "changed"); },
       {"--keys", "A"},
       "fails",
       "changed"},
      {"unsigned",
       [](UnitFixture& unit) {
         unit.Remove("SD_CARD/SYSTEM/manifest.sha256");
         unit.Remove("SD_CARD/SYSTEM/manifest.sha256.sig");
       },
       {},
       "unsigned",
       ""},
      {"a manifest that does not parse",
       [](UnitFixture& unit) { unit.WriteFile("SD_CARD/SYSTEM/manifest.sha256", "junk\n"); },
       {},
       "bad-manifest",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MadePackage package;
    // Must come after the constructor, which makes and signs the package, and before Show, so that
    // the change counts as one made after signing.
    c.change(package.unit());
    std::vector<std::string> options;
    for (const std::string& option : c.options) {
      // The key folders lie inside this case's own unit, so their paths do not exist yet when the
      // table is built. The letters are replaced here, and other options pass through unchanged.
      options.push_back(option == "A" ? package.keys_a : option == "B" ? package.keys_b : option);
    }
    options.push_back("--json");
    const PackRun run = package.Show(options);
    ASSERT_EQ(run.exit_code, 0) << run.Describe();
    const JsonValue doc = ParseDocument(run);
    EXPECT_EQ(doc["signature"]["result"].Str(), c.result) << run.out;
    if (*c.problem != '\0') {
      ASSERT_GE(doc["signature"]["problems"].Size(), 1u) << run.out;
      EXPECT_EQ(doc["signature"]["problems"].At(0)["kind"].Str(), c.problem) << run.out;
    } else {
      EXPECT_EQ(doc["signature"]["problems"].Size(), 0u) << run.out;
    }
  }
}

TEST(PackShow, SaysWhetherTheApplicationsFitAVolume) {
  MadePackage package;
  // Under 1 MiB of applications: the unit wants 1 MiB with one to spare.
  ASSERT_LT(MadePackage::AppBytes(), 1u << 20);
  // The edge lies between 1048576 bytes, which fits exactly, and 1048575, which does not. Zero is
  // a valid capacity that holds nothing, and 1 << 40 needs more than 32 bits, so a narrowed number
  // would be noticed.
  const struct {
    uint64_t capacity;
    bool fits;
  } cases[] = {{1u << 20, true}, {(1u << 20) - 1, false}, {0, false}, {1ull << 40, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.capacity);
    const PackRun run = package.Show({"--capacity", std::to_string(c.capacity), "--json"});
    ASSERT_EQ(run.exit_code, 0) << run.Describe();
    const JsonValue doc = ParseDocument(run);
    EXPECT_EQ(doc["capacity"]["bytes"].Int(), static_cast<int64_t>(c.capacity));
    EXPECT_EQ(doc["capacity"]["need_mib"].Int(), 1);
    EXPECT_EQ(doc["capacity"]["fits"].Bool(), c.fits);
  }
  // A trailing letter, a sign, and a number of 20 digits above the largest 64-bit value,
  // 18446744073709551615. These are errors in the command line and end with status 2, while a
  // package that make refuses ends with 1.
  for (const char* bad : {"12k", "-1", "99999999999999999999"}) {
    const PackRun run = package.Show({"--capacity", bad});
    EXPECT_EQ(run.exit_code, 2) << run.Describe();
    EXPECT_TRUE(Contains(run.err, "--capacity")) << run.Describe();
  }
}

// The same package through make, show and verify: one schema, one spelling
// of a file, `kind` for every finding, the keys given, named version fields.
TEST(PackJson, MakeShowAndVerifyShareOneVocabulary) {
  PackMakeUnit maker;
  const std::string key_folder = maker.unit().Path("Temp/keys");
  WriteHostFile(key_folder + "/a.pem", SigningKeys().PublicPem("a"));
  const PackRun made =
      maker.Pack({"make", "--version-line", kLine, "--key", SigningKeys().Private("a"), "--json"});
  ASSERT_EQ(made.exit_code, 0) << made.Describe();
  const JsonValue make_doc = ParseDocument(made);
  // rfind with position 0 can match only at the very start, so this tests a prefix. It fixes the
  // order of the first two members and the absence of blanks, which the parsed document would not
  // show.
  EXPECT_EQ(made.out.rfind("{\"schema\":1,\"command\":\"make\",", 0), 0u) << made.out;
  EXPECT_EQ(make_doc["exit_status"].Int(), 0);
  std::vector<std::string> written;
  for (const JsonValue& file : make_doc["written"].Items()) written.push_back(file.Str());
  // The order counts as well as the names, with the signature after the manifest it signs.
  // crcNOR.ini is missing because the package holds no boot loader image.
  EXPECT_EQ(written, (std::vector<std::string>{"version_VD4.ini", "crcOS.ini", "crcApp.ini",
                                               "manifest.sha256", "manifest.sha256.sig"}));
  const JsonValue& made_verify = make_doc["verify"];
  EXPECT_EQ(made_verify["verdict"].Str(), "takes");
  EXPECT_EQ(made_verify["signature"]["result"].Str(), "passes");

  // Damaged after it was made: a byte of a listed file, an extra file.
  maker.unit().WriteFile("SD_CARD/SYSTEM/App/Kivelstone/Map.dat", "damaged");
  maker.unit().WriteFile("SD_CARD/SYSTEM/App/extra.txt", "x");
  const PackRun verified =
      maker.Pack({"verify", "--keys", key_folder, "--installed",
                  maker.unit().Path("NAND_FLASH/App/version_VD4.ini"), "--json"});
  // The status is 1 because of the damaged files alone: the version check still says "newer" and
  // "go-on".
  EXPECT_EQ(verified.exit_code, 1) << verified.Describe();
  const JsonValue doc = ParseDocument(verified);
  EXPECT_EQ(verified.out.rfind("{\"schema\":1,\"command\":\"verify\",", 0), 0u) << verified.out;
  EXPECT_EQ(doc["version"]["package"]["version"].Str(), "2");
  EXPECT_EQ(doc["version"]["installed"]["version"].Str(), "1");
  EXPECT_EQ(doc["version"]["decision"].Str(), "newer");
  EXPECT_EQ(doc["version"]["action"].Str(), "go-on");
  ASSERT_EQ(doc["keys"].Size(), 1u);
  EXPECT_EQ(doc["keys"].At(0)["name"].Str(), "a.pem");
  // Both maps are filled across all manifests, keyed by the manifest's name and by the file's
  // path, so the order in which verify reports them does not matter.
  std::map<std::string, std::string> parts, differences;
  for (const JsonValue& manifest : doc["manifests"].Items()) {
    parts[manifest["manifest"].Str()] = manifest["part"].Str();
    for (const JsonValue& difference : manifest["differences"].Items()) {
      differences[difference["file"].Str()] = difference["kind"].Str();
    }
  }
  // verify reports all three manifests, crcNOR.ini too, although make did not write that one.
  EXPECT_EQ(parts,
            (std::map<std::string, std::string>{
                {"crcNOR.ini", "boot-loader"}, {"crcOS.ini", "os-image"}, {"crcApp.ini", "apps"}}));
  // The file by its own name, as the signature's problems name it, though
  // its manifest line carries it lower-cased.
  EXPECT_EQ(differences,
            (std::map<std::string, std::string>{{"App/Kivelstone/Map.dat", "changed"},
                                                {"App/extra.txt", "not-in-manifest"}}));
  std::map<std::string, std::string> problems;
  for (const JsonValue& problem : doc["signature"]["problems"].Items()) {
    // Every problem must carry its reason under `kind`, the same member the manifest differences
    // use. The values may still differ by section: the extra file is "not-in-manifest" there and
    // "unlisted" here.
    EXPECT_FALSE(problem.Has("fault"));
    problems[problem["file"].Str()] = problem["kind"].Str();
  }
  EXPECT_EQ(problems, (std::map<std::string, std::string>{{"App/Kivelstone/Map.dat", "changed"},
                                                          {"App/extra.txt", "unlisted"}}));

  const JsonValue shown = ParseDocument(maker.Pack({"show", "--keys", key_folder, "--json"}));
  // show must find as many signature problems as verify did in the same damaged package, though
  // only verify ends with status 1.
  EXPECT_EQ(shown["signature"]["problems"].Size(), doc["signature"]["problems"].Size());
  EXPECT_EQ(shown["keys"].At(0)["name"].Str(), "a.pem");
}

TEST(PackVerifyVersion, SaysWhenAFieldKeepsALineBreak) {
  PackMakeUnit maker;
  // A line break in --version-line is refused, but here it comes from a file already in the
  // folder. make without that option accepts the file, and verify is left to point out the line
  // break.
  maker.unit().WriteFile("SD_CARD/SYSTEM/version_VD4.ini", "VD4|2|b|o|a|X|RA2T10|150\r\n");
  ASSERT_EQ(maker.Pack({"make"}).exit_code, 0);
  const PackRun text = maker.Pack({"verify"});
  EXPECT_TRUE(Contains(text.out,
                       "note: in version_VD4.ini, the TRIP firmware field \"150\\r\\n\" keeps its "
                       "line break: the unit reads no line end, so the CR and LF bytes are part "
                       "of the field, and it compares them (\"150\" would differ)"))
      << text.Describe();
  const JsonValue doc = ParseDocument(maker.Pack({"verify", "--json"}));
  // The text report escapes the two bytes to make them visible, while the JSON value, once parsed,
  // holds the real CR and LF.
  EXPECT_EQ(doc["version"]["package"]["trip_firmware"].Str(), "150\r\n");
}

// A version manifest over the unit's limit is as good as none, on either
// side, and the reports say why.
TEST(PackVerifyVersion, AVersionFileOverTheLimitIsReadAsNone) {
  PackMakeUnit maker;
  const std::string installed = maker.unit().Path("NAND_FLASH/App/version_VD4.ini");
  // The 27 bytes of a valid line followed by as many line feeds as the limit allows bytes, so the
  // file is over by the length of the line. Its start would still parse, which shows that size
  // alone decides.
  const std::string over = std::string(kLine) + std::string(kMaxVersionFileBytes, '\n');
  // make has to run while both version files are still small. The installed one is replaced first
  // and the package's own only later, so each report has a single cause.
  ASSERT_EQ(maker.Pack({"make", "--version-line", kLine}).exit_code, 0);
  maker.unit().WriteFile("NAND_FLASH/App/version_VD4.ini", over);
  const PackRun no_installed = maker.Pack({"verify", "--installed", installed});
  // An oversized installed file does not stop the package: it counts as nothing installed, and
  // verify ends with 0.
  EXPECT_EQ(no_installed.exit_code, 0) << no_installed.Describe();
  EXPECT_TRUE(Contains(no_installed.out, "installed: " + installed +
                                             " is too large (more than 4096 bytes): the unit "
                                             "reads it as no installed manifest"))
      << no_installed.Describe();

  maker.unit().WriteFile("SD_CARD/SYSTEM/version_VD4.ini", over);
  // On the package's side the same size is a reason to refuse, so verify ends with 1. show, run
  // next on the same folder, reports the refusal but still ends with 0.
  const PackRun refused = maker.Pack({"verify"});
  EXPECT_EQ(refused.exit_code, 1) << refused.Describe();
  EXPECT_TRUE(Contains(refused.out,
                       "version_VD4.ini: too large (more than 4096 bytes); the unit "
                       "shows"))
      << refused.Describe();
  const PackRun shown = maker.Pack({"show"});
  EXPECT_EQ(shown.exit_code, 0) << shown.Describe();
  EXPECT_TRUE(Contains(shown.out,
                       "version_VD4.ini: too large (more than 4096 bytes); the unit "
                       "refuses the package"))
      << shown.Describe();
}

}  // namespace
