// Tests of signed packages below the dialog: the parser of manifest.sha256
// on hostile input, the trusted keys, and the verdict on packages signed by
// the openssl and sha256sum command-line tools.

#include "integrity/package_signature.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/paths.h"
#include "integrity/crc_gate.h"
#include "integrity/package_keys.h"
#include "integrity/signed_listing.h"
#include "integrity/signed_manifest.h"
#include "platform/file_system.h"
#include "platform/text.h"
#include "platform/unit_root.h"
#include "tests/support/faulty_file_system.h"
#include "tests/support/openssl_cli.h"
#include "tests/support/pack_run.h"
#include "tests/support/pattern_bytes.h"
#include "tests/support/unit_fixture.h"

namespace {

using integrity::SignatureFault;
using testing_support::UnitFixture;

// Well formed for the parser: 64 lower-case hex digits. No test relies on it being the digest of a
// real file.
const std::string kDigest(64, 'a');

// Builds a line as sha256sum writes it in text mode: the digest, two blanks, the path, a line
// feed. It adds 67 bytes to the path, which the length cases below count on.
std::string Line(const std::string& path) {
  return kDigest + "  " + path + "\n";
}

// ---- The parser ----

struct BadManifest {
  const char* name;
  std::string text;
  size_t line;  // of the fault; 0 for the whole text
};

TEST(SignedManifestParser, RefusesEveryMalformedText) {
  // The NUL cases are built with care. The digest is 10 + 1 + 53 = 64 characters long, so its
  // length is right and the NUL alone is wrong. The path passes its length of 3, since a string
  // made from a plain literal would stop at the NUL. The over-long line exceeds the limit by the
  // 66 bytes of digest and blanks.
  const std::vector<BadManifest> cases = {
      {"empty", "", 0},
      {"no final line feed", Line("a") + kDigest + "  b", 2},
      {"one space", kDigest + " a\n", 1},
      {"binary mark", kDigest + " *a\n", 1},
      {"tab", kDigest + "\ta\n", 1},
      {"upper-case digest", std::string(64, 'A') + "  a\n", 1},
      {"short digest", std::string(63, 'a') + "  a\n", 1},
      {"NUL in digest", std::string(10, 'a') + '\0' + std::string(53, 'a') + "  a\n", 1},
      {"empty path", kDigest + "  \n", 1},
      {"CR LF", kDigest + "  a\r\n", 1},
      {"parent", Line("a") + Line("App/../../etc"), 2},
      {"dot", Line("./a"), 1},
      {"absolute", Line("/etc/passwd"), 1},
      {"empty name", Line("App//a"), 1},
      {"trailing slash", Line("App/"), 1},
      {"backslash", Line("App\\a"), 1},
      {"NUL in path", Line(std::string("a\0b", 3)), 1},
      {"control character", Line("a\x1b"), 1},
      {"no UTF-8", Line("App/\xbf\xec.bin"), 1},
      {"duplicate", Line("App/a") + Line("b") + Line("App/a"), 3},
      {"over-long line", Line(std::string(integrity::kMaxSignedLineBytes, 'x')), 1},
      {"blank line", Line("a") + "\n", 2},
  };
  for (const BadManifest& c : cases) {
    std::vector<integrity::SignedEntry> entries;
    integrity::SignedManifestError error;
    EXPECT_FALSE(integrity::ParseSignedManifest(c.text, &entries, &error)) << c.name;
    EXPECT_EQ(error.line, c.line) << c.name;
    EXPECT_FALSE(error.reason.empty()) << c.name;
    // Entries read before the fault must not be handed out either: "duplicate" has two good lines
    // ahead of the bad one and still has to leave the list empty.
    EXPECT_TRUE(entries.empty()) << c.name;
  }
}

// The counterpart of the refusals: Korean names, blanks inside a path and a line of the greatest
// length are all accepted. The last path has the limit less 66 bytes, so that digest, two blanks
// and path make up exactly the limit, with the line feed not counted.
TEST(SignedManifestParser, ReadsLinesAsSha256sumWritesThem) {
  const std::string text =
      "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855  version_VD4.ini\n" +
      Line("App/Kivelstone/지도/맵.dat") + Line("App/a b  c.txt") +
      Line(std::string(integrity::kMaxSignedLineBytes - 66, 'x'));
  std::vector<integrity::SignedEntry> entries;
  integrity::SignedManifestError error;
  ASSERT_TRUE(integrity::ParseSignedManifest(text, &entries, &error)) << error.reason;
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0].path, "version_VD4.ini");
  // Turning the parsed bytes back into hex shows that no digit was lost or swapped; a digest of
  // one repeated letter could not show that.
  EXPECT_EQ(integrity::HexDigest(entries[0].digest),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(entries[1].path, "App/Kivelstone/지도/맵.dat");
  // Two blanks inside the path stay part of it: the separator is the pair right after the digest,
  // not a later one.
  EXPECT_EQ(entries[2].path, "App/a b  c.txt");
}

// A manifest cut short anywhere inside a line must not pass as a shorter one. The first line is 68
// bytes long, so a cut at 68 parses and cuts at 67 or 69 do not. Some cuts fall within a Korean
// character.
TEST(SignedManifestParser, EveryCutOfAManifestParsesOnlyAtALineEnd) {
  const std::string text = Line("a") + Line("App/한글.bin") + Line("App/Kivelstone/b");
  for (size_t size = 0; size <= text.size(); ++size) {
    std::vector<integrity::SignedEntry> entries;
    integrity::SignedManifestError error;
    // The test on size comes first because the empty cut has no last character to look at; it
    // counts as a refusal, as in the "empty" case above.
    const bool at_line_end = size > 0 && text[size - 1] == '\n';
    EXPECT_EQ(integrity::ParseSignedManifest(text.substr(0, size), &entries, &error), at_line_end)
        << size;
  }
}

// The limit itself is already too much: a text of exactly that many bytes is refused.
TEST(SignedManifestParser, RefusesATextOfItsLimit) {
  std::string text;
  while (text.size() < integrity::kMaxSignedManifestBytes) {
    // The size so far serves as the name. It grows with each line, so no path repeats and the
    // refusal cannot come from a duplicate.
    text += Line("App/" + std::to_string(text.size()));
  }
  text.resize(integrity::kMaxSignedManifestBytes);
  text.back() = '\n';
  std::vector<integrity::SignedEntry> entries;
  integrity::SignedManifestError error;
  EXPECT_FALSE(integrity::ParseSignedManifest(text, &entries, &error));
  EXPECT_EQ(error.line, 0u);
}

// ---- Keys and packages on a host folder ----

// Key pairs made once with OpenSSL: "a" and "b" (Ed25519), and by the openssl
// tool "ec" (a P-256 key: PEM, public, but no Ed25519).
class SignedPackage : public ::testing::Test {
 protected:
  // Runs once for all tests of the suite, since making keys starts outside commands. The key pairs
  // have to exist before the command for "ec" is put together, because Key() and PublicKey() go
  // through keys_.
  static void SetUpTestSuite() {
    keys_ = new testing_support::KeyPairs({"a", "b"});
    testing_support::Shell("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out " +
                           Key("ec") + " && openssl pkey -in " + Key("ec") + " -pubout -out " +
                           PublicKey("ec"));
  }
  static void TearDownTestSuite() { delete keys_; }

  static std::string Key(const std::string& name) { return keys_->Private(name); }
  static std::string PublicKey(const std::string& name) { return keys_->Public(name); }

  // A test starts with a whole but unsigned package and "a" as the one trusted key. Tests that
  // need a signature make it themselves, after any change that the manifest should include.
  void SetUp() override {
    WritePackage();
    Trust("a");
  }

  // Version and CRC manifests of any content (only their digests count here), an OS
  // image and applications at three levels.
  void WritePackage() {
    // Also called by the tampering test to put changed or removed files back. It overwrites these
    // files but takes away none that a test has added.
    unit_.WriteFile("SD_CARD/SYSTEM/version_VD4.ini", "[VERSION]\r\n");
    unit_.WriteFile("SD_CARD/SYSTEM/crcOS.ini", "os manifest\r");
    unit_.WriteFile("SD_CARD/SYSTEM/crcApp.ini", "app manifest\r");
    // Longer than the CRC pass's buffer.
    unit_.WriteFile("SD_CARD/SYSTEM/nk.bin", testing_support::PatternBytes(6'000'000));
    unit_.WriteFile("SD_CARD/SYSTEM/App/Main.exe", "main");
    unit_.WriteFile("SD_CARD/SYSTEM/App/한글.dat", "hangul");
    unit_.WriteFile("SD_CARD/SYSTEM/App/Kivelstone/Map.dat", "map");
    unit_.WriteFile("SD_CARD/SYSTEM/App/Kivelstone/깊은/지도.bin", "deep");
  }

  // Puts the public half of the pair into the unit's key folder as a *.pem, so that packages
  // signed with the private half verify.
  void Trust(const std::string& name) {
    unit_.WriteFile("Windows/PackageKeys/" + name + ".pem", keys_->PublicPem(name));
  }
  std::string System() const { return unit_.Path("SD_CARD/SYSTEM"); }

  // As the unit's gate judges: the signature, then the files.
  integrity::SignatureVerdict Judge(platform::FileSystem& files,
                                    const integrity::FileDigests& read = {},
                                    const integrity::SignedListing& taken = {}) {
    // Carries the listing from the first step to the second: the signature check fills it, and the
    // files are then held against it.
    integrity::SignedListing listing;
    const integrity::SignatureVerdict verdict = integrity::CheckManifestSignature(
        files, paths::kSignedPaths, integrity::LoadTrustedKeys(files, paths::kPackageKeys),
        &listing);
    // A package that fails the signature check returns here, before any of its files is judged.
    // AForgedManifestIsRefusedHavingReadNothingElse depends on this order.
    if (!verdict.passed()) return verdict;
    // The digests in "read" stand in for reading those files again; "taken" holds entries of files
    // that an unfinished install took off the card. Both are empty by default, so that the files
    // on the card decide alone.
    return integrity::JudgePackageFiles(files, paths::kSignedPaths, listing, read, taken);
  }
  integrity::SignatureVerdict Judge() { return Judge(files_); }

  static testing_support::KeyPairs* keys_;
  // The order of these three members matters: root_ is built from unit_ and files_ from root_, and
  // members are initialized in the order they are declared.
  UnitFixture unit_;
  platform::UnitRoot root_{unit_.root()};
  platform::PosixFileSystem files_{root_};
};

testing_support::KeyPairs* SignedPackage::keys_ = nullptr;

struct KeyFolder {
  const char* name;
  std::map<std::string, std::string> files;  // name -> key name, or "=" + content
  // Whether the unit demands a signature at all. True with no usable key is the closed state, in
  // which no package passes.
  bool required;
  size_t usable;
  // The file, or the folder, that the refusal names; empty if there is nothing to report. It can
  // be set beside a usable key, as in "junk beside a key".
  std::string unusable_file;
};

// Whatever the folder holds counts: a folder that holds anything but no
// usable key refuses every package, naming what it holds; beside a usable
// key, what is no *.pem is passed over.
TEST_F(SignedPackage, TrustsEveryUsableEd25519PemOfTheFolder) {
  // A missing folder and an empty one both mean that no signature is required. The suffix counts
  // in any case, as "B.PEM" shows, but "a.pem " with a blank at its end is no *.pem. For a name
  // the unit cannot have, the folder is named in its place.
  const std::vector<KeyFolder> cases = {
      {"no folder", {}, false, 0, ""},
      {"an empty folder", {}, false, 0, ""},
      {"two keys", {{"a.pem", "a"}, {"B.PEM", "b"}}, true, 2, ""},
      {"a README beside a key", {{"a.pem", "a"}, {"README.txt", "=keys"}}, true, 1, ""},
      {"a key named .pub beside a key", {{"a.pem", "a"}, {"b.pub", "b"}}, true, 1, ""},
      {"only a key named .pub", {{"a.pub", "a"}}, true, 0, "a.pub"},
      {"only a key whose name ends in a blank", {{"a.pem ", "a"}}, true, 0, "a.pem "},
      {"only a README", {{"README.txt", "=keys"}}, true, 0, "README.txt"},
      {"only a key under a name the unit cannot have",
       {{"a.pem\r", "a"}},
       true,
       0,
       "\\Windows\\PackageKeys"},
      {"no Ed25519", {{"ec.pem", "ec"}}, true, 0, "ec.pem"},
      {"a private key", {{"a.pem", "=private"}}, true, 0, "a.pem"},
      {"junk beside a key", {{"0.pem", "=junk"}, {"a.pem", "a"}}, true, 1, "0.pem"},
      {"empty", {{"a.pem", "="}}, true, 0, "a.pem"},
  };
  for (const KeyFolder& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the last case left and, in the first round, the a.pem that SetUp put there.
    unit_.Remove("Windows/PackageKeys");
    if (std::string(c.name) != "no folder") unit_.MakeFolder("Windows/PackageKeys");
    for (const auto& [name, what] : c.files) {
      // "=private" has to be tested before the general "=" form, which would otherwise write the
      // plain word "private" into the file. A lone "=" gives an empty file.
      std::string content = what == "=private" ? keys_->PrivatePem("a")
                            : what[0] == '='   ? what.substr(1)
                                               : keys_->PublicPem(what);
      unit_.WriteFile("Windows/PackageKeys/" + name, content);
    }
    const integrity::TrustedKeys keys = integrity::LoadTrustedKeys(files_, paths::kPackageKeys);
    EXPECT_EQ(keys.required, c.required);
    EXPECT_EQ(keys.keys.size(), c.usable);
    EXPECT_EQ(keys.unusable_file, c.unusable_file);
    // The package carries no manifest here, yet the fault expected first is the missing usable
    // key: the keys are judged before the package's own files.
    if (c.required && c.usable == 0) {
      const integrity::SignatureVerdict verdict =
          integrity::JudgePackageSignature(files_, paths::kSignedPaths, keys);
      ASSERT_FALSE(verdict.passed());
      EXPECT_EQ(verdict.problems[0].fault, SignatureFault::kNoUsableKey);
      EXPECT_EQ(verdict.problems[0].file, c.unusable_file);
    }
  }
}

// The unit maker may make the key folder a link to a folder: it is listed
// through the link. Otherwise the keys fail closed: a key folder that is
// there but cannot be listed, or a *.pem in it that cannot be read, refuses
// every package, naming the folder (as its unit path) or the file.
struct KeyFolderKind {
  const char* name;
  // Lays the key folder out; may make a call of the file system fail.
  std::function<void(UnitFixture&, testing_support::FaultyFileSystem&)> make;
  // These three expected values mean the same as in KeyFolder.
  bool required;
  size_t usable;
  std::string unusable_file;
};

TEST_F(SignedPackage, KeysFailClosedUnlessTheFolderAndEveryPemCanBeRead) {
  using Op = testing_support::FaultyFileSystem::Op;
  const std::string folder = "Windows/PackageKeys";
  const std::string refused_folder = "\\Windows\\PackageKeys";
  // Makes the key folder itself a link. The loop below has removed the folder by then; a link
  // cannot be created over an existing one.
  const auto link = [](UnitFixture& u, const std::string& target) {
    std::filesystem::create_symlink(u.Path(target), u.Path("Windows/PackageKeys"));
  };
  // Lays out a good a.pem and lets "b" put something at the path of b.pem. Writing a.pem first
  // also creates the folder that "b" needs.
  const auto trust_a_and = [](UnitFixture& u, const std::function<void(const std::string&)>& b) {
    u.WriteFile("Windows/PackageKeys/a.pem", keys_->PublicPem("a"));
    b(u.Path("Windows/PackageKeys/b.pem"));
  };
  // The last three cases draw the line. A b.pem that cannot be read, such as a FIFO or a folder,
  // leaves no usable key although a.pem is good. Junk that can be read is merely no key: it is
  // named, and a.pem still counts.
  const std::vector<KeyFolderKind> cases = {
      {"a link to a folder of keys",
       [&](UnitFixture& u, auto&) {
         u.WriteFile("Keys/a.pem", keys_->PublicPem("a"));
         link(u, "Keys");
       },
       true, 1, ""},
      {"a link to a folder without keys",
       [&](UnitFixture& u, auto&) {
         u.MakeFolder("Keys");
         link(u, "Keys");
       },
       false, 0, ""},
      {"a link to nothing", [&](UnitFixture& u, auto&) { link(u, "Gone"); }, true, 0,
       refused_folder},
      {"a link to a key file",
       [&](UnitFixture& u, auto&) {
         u.WriteFile("Keys/a.pem", keys_->PublicPem("a"));
         link(u, "Keys/a.pem");
       },
       true, 0, refused_folder},
      {"a plain file", [&](UnitFixture& u, auto&) { u.WriteFile(folder, keys_->PublicPem("a")); },
       true, 0, refused_folder},
      {"a folder that cannot be listed",
       [&](UnitFixture& u, testing_support::FaultyFileSystem& files) {
         u.WriteFile("Windows/PackageKeys/a.pem", keys_->PublicPem("a"));
         // The first listing fails, so the good key inside is never seen. That must not look like
         // an empty folder, which would require no signature.
         files.FailNth(Op::kList, 1, platform::Error::kAccessDenied);
       },
       true, 0, refused_folder},
      {"a key that cannot be opened",
       [&](UnitFixture& u, testing_support::FaultyFileSystem& files) {
         u.WriteFile("Windows/PackageKeys/a.pem", keys_->PublicPem("a"));
         files.FailNth(Op::kOpenRead, 1, platform::Error::kAccessDenied);
       },
       true, 0, "a.pem"},
      {"a key whose read fails",
       [&](UnitFixture& u, testing_support::FaultyFileSystem& files) {
         u.WriteFile("Windows/PackageKeys/a.pem", keys_->PublicPem("a"));
         files.FailNth(Op::kRead, 1, platform::Error::kIo);
       },
       true, 0, "a.pem"},
      {"a FIFO named .pem beside a key",
       [&](UnitFixture& u, auto&) {
         // A plain open of a FIFO for reading waits until a writer comes, and none does here, so a
         // loader that opened it that way would hang the test.
         trust_a_and(u, [](const std::string& b) { ASSERT_EQ(mkfifo(b.c_str(), 0644), 0); });
       },
       true, 0, "b.pem"},
      {"a folder named .pem beside a key",
       [&](UnitFixture& u, auto&) {
         trust_a_and(u, [](const std::string& b) { std::filesystem::create_directory(b); });
       },
       true, 0, "b.pem"},
      {"junk named .pem beside a key",
       [&](UnitFixture& u, auto&) {
         trust_a_and(u, [](const std::string& b) { testing_support::WriteHostFile(b, "junk"); });
       },
       true, 1, "b.pem"},
  };
  for (const KeyFolderKind& c : cases) {
    SCOPED_TRACE(c.name);
    unit_.Remove("Keys");
    // remove_all takes away a link itself and not what it points to, so it suits each layout:
    // folder, link, dangling link or plain file.
    std::filesystem::remove_all(unit_.Path(folder));
    // A new wrapper for each case starts the count of calls afresh, so that "the first open" means
    // the first of this case, and no planned failure carries over.
    testing_support::FaultyFileSystem files(files_);
    c.make(unit_, files);
    const integrity::TrustedKeys keys = integrity::LoadTrustedKeys(files, paths::kPackageKeys);
    EXPECT_EQ(keys.required, c.required);
    EXPECT_EQ(keys.keys.size(), c.usable);
    EXPECT_EQ(keys.unusable_file, c.unusable_file);
    // A reason is given exactly when a file or folder is named.
    EXPECT_EQ(keys.unusable_reason.empty(), c.unusable_file.empty()) << keys.unusable_reason;
    if (c.required && c.usable == 0) {
      // Judged through the plain file system, not the failing one: the refusal has to come from
      // the loaded keys alone.
      const integrity::SignatureVerdict verdict =
          integrity::JudgePackageSignature(files_, paths::kSignedPaths, keys);
      ASSERT_FALSE(verdict.passed());
      EXPECT_EQ(verdict.problems[0].fault, SignatureFault::kNoUsableKey);
      EXPECT_EQ(verdict.problems[0].file, c.unusable_file);
    }
  }
}

// The link points to a proper public key that would be trusted as a plain file, so being a link is
// the sole reason for the refusal. The folder may be a link; a key in it may not.
TEST_F(SignedPackage, ALinkNamedPemIsAnUnusableKey) {
  unit_.Remove("Windows/PackageKeys/a.pem");
  std::filesystem::create_symlink(PublicKey("a"), unit_.Path("Windows/PackageKeys/a.pem"));
  const integrity::TrustedKeys keys = integrity::LoadTrustedKeys(files_, paths::kPackageKeys);
  EXPECT_TRUE(keys.required);
  EXPECT_TRUE(keys.keys.empty());
  const integrity::SignatureVerdict verdict = Judge();
  ASSERT_FALSE(verdict.passed());
  EXPECT_EQ(verdict.problems[0].fault, SignatureFault::kNoUsableKey);
  EXPECT_EQ(verdict.problems[0].file, "a.pem");
}

TEST_F(SignedPackage, PassesWhatOpensslAndSha256sumSigned) {
  testing_support::SignPackageWithOpensslTools(System(), Key("a"));
  Trust("b");  // listed before a.pem or after: the one that verifies is named
  const integrity::SignatureVerdict verdict = Judge();
  // The message after << is evaluated only if the check fails, so problems[0] is not touched when
  // the verdict passes and may have no problems.
  EXPECT_TRUE(verdict.passed()) << verdict.problems[0].reason;
  EXPECT_EQ(verdict.key, "a.pem");
}

// The unit finds the package's files ignoring case; the manifest lists the
// names the card gives them.
TEST_F(SignedPackage, ListsTheCardsOwnNamesWhateverTheirCase) {
  // The renames come before the signing, so that the manifest is made from the new names.
  std::filesystem::rename(System() + "/App", System() + "/APP");
  std::filesystem::rename(System() + "/version_VD4.ini", System() + "/VERSION_VD4.INI");
  testing_support::SignPackageWithOpenssl(System(), Key("a"));
  const integrity::SignatureVerdict verdict = Judge();
  EXPECT_TRUE(verdict.passed()) << verdict.problems[0].file;
}

// The CRC pass records the SHA-256 of each file it reads, from the same
// reads; the verdict takes those and reads only the others.
TEST_F(SignedPackage, EachFileOfTheCrcPassIsOpenedOnce) {
  testing_support::SignPackageWithOpenssl(System(), Key("a"));
  // No failure is planned here; the wrapper serves for its log of calls. The CRC pass and the
  // verdict share it, so the counts below cover both.
  testing_support::FaultyFileSystem counted(files_);
  integrity::FileDigests digests;
  ASSERT_TRUE(integrity::WriteUnitManifests(
      counted, paths::kGatePaths, [] {}, &digests));
  // The file in the fourth folder level, the version manifest and the CRC manifests are not among
  // the digests, so the verdict has to open those itself.
  EXPECT_EQ(digests.size(), 4u);  // nk.bin, Main.exe, 한글.dat, Map.dat
  const integrity::SignatureVerdict verdict = Judge(counted, digests);
  EXPECT_TRUE(verdict.passed()) << verdict.problems[0].reason;
  std::map<std::string, int> opens;
  for (const std::string& call : counted.Log()) {
    // Finding the prefix at position 0 means that the call starts with it; the prefix is 10
    // characters long, and the rest is the path.
    if (call.rfind("open-read ", 0) == 0) ++opens[call.substr(10)];
  }
  for (const char* file : {"nk.bin", "App\\Main.exe", "App\\한글.dat", "App\\Kivelstone\\Map.dat",
                           "App\\Kivelstone\\깊은\\지도.bin", "version_VD4.ini", "crcApp.ini"}) {
    // Looking up a path never opened yields 0, so the check catches a file that was skipped as
    // well as one opened twice.
    EXPECT_EQ(opens[std::string("\\SD_CARD\\SYSTEM\\") + file], 1) << file;
  }

  // A digest of the pass stands for the file: a wrong one is a change.
  digests[paths::kOsImage][0] ^= 1;
  // The files on the card are as signed; the altered bit is in the recorded digest alone, which
  // shows that it is used in place of the file.
  const integrity::SignatureVerdict changed = Judge(files_, digests);
  ASSERT_FALSE(changed.passed());
  EXPECT_EQ(changed.problems[0].fault, SignatureFault::kChanged);
  EXPECT_EQ(changed.problems[0].file, "nk.bin");
}

struct Tampering {
  const char* name;
  std::function<void(UnitFixture&)> change;
  SignatureFault fault;
  std::string file;
};

TEST_F(SignedPackage, RefusesEveryTamperingAndNamesTheFirstFile) {
  const std::string system = "SD_CARD/SYSTEM/";
  // Cases that alter the manifest without signing it again end as a bad signature. To reach the
  // parser's refusal, the junk manifest is signed with the trusted key, since the signature is
  // judged before the lines are.
  const std::vector<Tampering> cases = {
      {"changed deep file",
       [&](UnitFixture& u) { u.WriteFile(system + "App/Kivelstone/깊은/지도.bin", "DEEP"); },
       SignatureFault::kChanged, "App/Kivelstone/깊은/지도.bin"},
      {"extra Korean file", [&](UnitFixture& u) { u.WriteFile(system + "App/새파일.txt", "new"); },
       SignatureFault::kUnlisted, "App/새파일.txt"},
      {"missing file", [&](UnitFixture& u) { u.Remove(system + "App/한글.dat"); },
       SignatureFault::kMissing, "App/한글.dat"},
      {"link in App",
       [&](UnitFixture& u) {
         // The target is a listed file of the package. The link is still refused under its own
         // name, not accepted for what it points to.
         std::filesystem::create_symlink("Main.exe", u.Path(system + "App/link.exe"));
       },
       SignatureFault::kUnlisted, "App/link.exe"},
      {"new version manifest unlisted",
       [&](UnitFixture& u) { u.WriteFile(system + "crcNOR.ini", "nor\r"); },
       SignatureFault::kUnlisted, "crcNOR.ini"},
      {"edited manifest",
       [&](UnitFixture& u) {
         std::string text = u.ReadFile(system + "manifest.sha256");
         // Swaps one hex digit for another, so the manifest stays well formed and nothing but the
         // signature can refuse it.
         text[0] = text[0] == '0' ? '1' : '0';
         u.WriteFile(system + "manifest.sha256", text);
       },
       SignatureFault::kBadSignature, "manifest.sha256.sig"},
      {"short signature",
       [&](UnitFixture& u) {
         u.WriteFile(system + "manifest.sha256.sig",
                     u.ReadFile(system + "manifest.sha256.sig").substr(0, 63));
       },
       SignatureFault::kBadSignature, "manifest.sha256.sig"},
      {"other key",
       [&](UnitFixture& u) {
         // A valid signature by a key pair that the unit does not trust; SetUp trusted "a" alone.
         testing_support::SignManifestWithOpenssl(u.Path("SD_CARD/SYSTEM"), Key("b"));
       },
       SignatureFault::kBadSignature, "manifest.sha256.sig"},
      {"no signature", [&](UnitFixture& u) { u.Remove(system + "manifest.sha256.sig"); },
       SignatureFault::kNoSignature, "manifest.sha256.sig"},
      {"unsigned",
       [&](UnitFixture& u) {
         u.Remove(system + "manifest.sha256");
         u.Remove(system + "manifest.sha256.sig");
       },
       SignatureFault::kNoManifest, "manifest.sha256"},
      {"manifest over its limit, refused unread",
       [&](UnitFixture& u) {
         std::filesystem::resize_file(u.Path(system + "manifest.sha256"),
                                      integrity::kMaxSignedManifestBytes + 1);
       },
       SignatureFault::kBadManifest, "manifest.sha256"},
      {"junk manifest, signed",
       [&](UnitFixture& u) {
         u.WriteFile(system + "manifest.sha256", kDigest + "  ../../Windows/x\n");
         testing_support::SignManifestWithOpenssl(u.Path("SD_CARD/SYSTEM"), Key("a"));
       },
       SignatureFault::kBadManifest, "manifest.sha256"},
  };
  for (const Tampering& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::SignPackageWithOpenssl(System(), Key("a"));
    // The signed package has to pass before the change, which ties the refusal to this case and
    // shows that the last case was fully undone.
    ASSERT_TRUE(Judge().passed());
    c.change(unit_);
    const integrity::SignatureVerdict verdict = Judge();
    ASSERT_FALSE(verdict.passed());
    // Compares names rather than enum values, so that a failure prints readable text; the
    // std::string makes it a comparison of characters, not of pointers.
    EXPECT_EQ(integrity::SignatureFaultName(verdict.problems[0].fault),
              std::string(integrity::SignatureFaultName(c.fault)));
    EXPECT_EQ(verdict.problems[0].file, c.file);
    // The package as it was.
    for (const char* extra : {"App/link.exe", "App/새파일.txt", "crcNOR.ini"}) {
      // Added files have to go by name, as WritePackage leaves them alone and the next signing
      // would list them as part of the package. Most cases added none of them.
      unit_.Remove(system + extra);
    }
    WritePackage();
  }
}

// A refusal of a package whose manifest is not signed as the unit requires
// reads the manifest and its signature, and nothing else of the package.
TEST_F(SignedPackage, AForgedManifestIsRefusedHavingReadNothingElse) {
  testing_support::SignPackageWithOpenssl(System(), Key("a"));
  std::string forged = unit_.ReadFile("SD_CARD/SYSTEM/manifest.sha256");
  // Adds 20000 lines of at most 83 bytes, under 1.7 MB in all. The text has to stay within the
  // manifest's limit, or the fault would be a bad manifest instead of a bad signature.
  for (int i = 0; i < 20000; ++i) forged += Line("App/forged/" + std::to_string(i));
  unit_.WriteFile("SD_CARD/SYSTEM/manifest.sha256", forged);
  testing_support::FaultyFileSystem counted(files_);
  const integrity::SignatureVerdict verdict = Judge(counted);
  ASSERT_FALSE(verdict.passed());
  EXPECT_EQ(verdict.problems[0].fault, SignatureFault::kBadSignature);
  for (const std::string& call : counted.Log()) {
    if (call.find("SD_CARD") == std::string::npos) continue;  // the keys
    // The match covers the manifest and its signature, whose name starts with the manifest's.
    EXPECT_TRUE(call.find("manifest.sha256") != std::string::npos) << call;
  }
}

// A long listing is judged in one walk of the package: each folder is
// listed once, whatever the number of lines.
TEST_F(SignedPackage, ALongListingIsJudgedInOneWalk) {
  testing_support::SignPackageWithOpenssl(System(), Key("a"));
  std::string manifest = unit_.ReadFile("SD_CARD/SYSTEM/manifest.sha256");
  for (int i = 0; i < 3000; ++i) manifest += Line("App/Kivelstone/gone-" + std::to_string(i));
  unit_.WriteFile("SD_CARD/SYSTEM/manifest.sha256", manifest);
  // The added lines made the old signature void; without a new one the verdict would stop before
  // it looks at any file.
  testing_support::SignManifestWithOpenssl(System(), Key("a"));
  testing_support::FaultyFileSystem counted(files_);
  const integrity::SignatureVerdict verdict = Judge(counted);
  // One problem for each of the 3000 files that do not exist, and none for the files that do.
  ASSERT_EQ(verdict.problems.size(), 3000u);
  EXPECT_EQ(verdict.problems[0].fault, SignatureFault::kMissing);
  EXPECT_EQ(verdict.problems[0].file, "App/Kivelstone/gone-0");
  std::map<std::string, int> lists;
  for (const std::string& call : counted.Log()) {
    if (call.rfind("list ", 0) == 0) ++lists[call];
  }
  // Once to open it (through its path, as this file system opens folders),
  // once to walk it.
  for (const auto& [call, count] : lists) EXPECT_LE(count, 2) << call;
}

// A step of an unfinished install took a listed file off the card: the next
// start accepts its absence only when the step's record holds the digest the
// listing gives it.
TEST_F(SignedPackage, AFileTakenOffByAStepPassesOnlyWithItsListedDigest) {
  testing_support::SignPackageWithOpenssl(System(), Key("a"));
  integrity::SignedListing listing;
  ASSERT_TRUE(integrity::CheckManifestSignature(
                  files_, paths::kSignedPaths,
                  integrity::LoadTrustedKeys(files_, paths::kPackageKeys), &listing)
                  .passed());
  // A copy of the entry as the signed manifest gives it, the measure for the records below.
  const integrity::SignedEntry listed = *listing.FindEntry("nk.bin");
  unit_.Remove("SD_CARD/SYSTEM/nk.bin");
  integrity::SignedEntry other = listed;
  // One flipped bit makes this the record of a different image under the same name.
  other.digest[0] ^= 1;
  struct Case {
    const char* name;
    std::vector<integrity::SignedEntry> taken;
    bool passes;
  } cases[] = {
      {"recorded as listed", {listed}, true},
      {"recorded in another case", {{"NK.BIN", listed.digest}}, true},
      {"another image recorded", {other}, false},
      {"no record", {}, false},
  };
  // A record in another case passes, as the unit ignores case in names. A record with a wrong
  // digest is worth no more than none: the file counts as missing in both cases.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    integrity::SignedListing taken;
    std::string clash;
    ASSERT_TRUE(integrity::SignedListing::Make(c.taken, "", &taken, &clash));
    const integrity::SignatureVerdict verdict = Judge(files_, {}, taken);
    EXPECT_EQ(verdict.passed(), c.passes);
    if (!c.passes) {
      ASSERT_FALSE(verdict.problems.empty());
      EXPECT_EQ(verdict.problems[0].fault, SignatureFault::kMissing);
      EXPECT_EQ(verdict.problems[0].file, "nk.bin");
    }
  }
}

// The walk reaches folders deeper than the host's longest path, as the copy
// does: nothing there escapes the listing.
TEST_F(SignedPackage, AFileDeeperThanTheLongestHostPathMustBeListed) {
  // Signed before the deep folders are made, so the file at their end is not in the manifest.
  testing_support::SignPackageWithOpenssl(System(), Key("a"));
  const std::string name(200, 'd');
  // The folders are made step by step through descriptors, because a single path to the deepest
  // one would be too long for the host's calls.
  int at = open(unit_.Path("SD_CARD/SYSTEM/App").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(at, 0);
  std::string listed = "App";
  for (int level = 0; level < 24; ++level) {  // 24 x 201 bytes: beyond PATH_MAX
    ASSERT_EQ(mkdirat(at, name.c_str(), 0755), 0);
    const int next = openat(at, name.c_str(), O_RDONLY | O_DIRECTORY);
    // The parent is closed once its child is open, so the descent holds one descriptor between
    // levels instead of 24.
    close(at);
    ASSERT_GE(next, 0);
    at = next;
    listed += "/" + name;
  }
  const int file = openat(at, "deep.exe", O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(file, 0);
  ASSERT_EQ(write(file, "x", 1), 1);
  close(file);
  close(at);
  // Guards the premise of the test: 3 + 24 x 201 = 4827 bytes for the path below SYSTEM alone,
  // against 4096 for PATH_MAX on Linux.
  ASSERT_GT(listed.size(), size_t{PATH_MAX});
  const integrity::SignatureVerdict verdict = Judge();
  ASSERT_FALSE(verdict.passed());
  EXPECT_EQ(verdict.problems[0].fault, SignatureFault::kUnlisted);
  EXPECT_EQ(verdict.problems[0].file, listed + "/deep.exe");
}

}  // namespace
