// Tests of refirm-pack's signed packages, its commands run in process: what
// `sign` writes checks with openssl and sha256sum alone, `keygen` makes keys
// openssl uses, and `verify` with keys judges as the unit does, naming every
// problem.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/json_value.h"
#include "tests/support/openssl_cli.h"
#include "tests/support/pack_run.h"
#include "tests/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using testing_support::PackRun;
using testing_support::ShellQuote;

// The match is of raw bytes and case-sensitive, so it works on UTF-8 text as it stands. An empty
// part would match any text, so the expected words must not be empty.
bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// A temporary folder holding a package in SYSTEM (an OS image, applications
// at three levels, Korean names among them) and, beside it, key pairs made
// with OpenSSL: "a" and "b".
class SignedPack : public ::testing::Test {
 protected:
  // Six files are written, then `manifests` adds crcOS.ini and crcApp.ini, which makes eight.
  // There is no boot loader, so crcNOR.ini is not made. The package is left unsigned: a test that
  // needs a signature runs `sign` or `make` itself.
  void SetUp() override {
    Write("version_VD4.ini", "VD4|2|b2|o2|a2");
    Write("nk.bin", std::string(70000, 'k'));
    Write("App/Main.exe", "main");
    Write("App/한글.dat", "hangul");
    Write("App/Kivelstone/Map.dat", "map");
    Write("App/Kivelstone/깊은/지도.bin", "deep");
    // A fatal failure here makes GoogleTest skip the test body, so no test runs on a package
    // without its CRC manifests.
    ASSERT_EQ(Pack({"manifests", System()}).exit_code, 0);
  }
  std::string System() const { return base_.Path("SYSTEM"); }
  // Writes into the package without touching the CRC manifests or the signature. A test that
  // writes after `manifests` or `sign` therefore makes them out of date, which is how the tests
  // below spoil a package.
  void Write(const std::string& relative, const std::string& bytes) {
    testing_support::WriteHostFile(System() + "/" + relative, bytes);
  }
  PackRun Pack(const std::vector<std::string>& args) { return testing_support::RunPackHere(args); }
  // The built program, whose own the usage errors are.
  PackRun Program(const std::vector<std::string>& args) {
    return testing_support::RunPack(args, base_.path());
  }

  // The keys are made once, before the first test of the suite, and freed after the last, so the
  // tests share them. A test must treat the key files as read-only, or it would change what later
  // tests see.
  static void SetUpTestSuite() { keys_ = new testing_support::KeyPairs({"a", "b"}); }
  static void TearDownTestSuite() { delete keys_; }

  static testing_support::KeyPairs* keys_;
  // GoogleTest builds a new fixture object for each test, so each starts in a folder of its own,
  // whatever the one before wrote or removed.
  testing_support::TempFolder base_{"pack-sign"};
};

testing_support::KeyPairs* SignedPack::keys_ = nullptr;

TEST_F(SignedPack, SignOutputChecksWithOpensslAndSha256sum) {
  const PackRun sign = Pack({"sign", System(), "--key", keys_->Private("a")});
  ASSERT_EQ(sign.exit_code, 0) << sign.Describe();
  // The eight are the six files SetUp writes plus crcOS.ini and crcApp.ini. The signed manifest
  // and its signature are not counted.
  EXPECT_TRUE(Contains(sign.out, "(8 files)")) << sign.Describe();
  const std::string system = ShellQuote(System());
  // With -rawin openssl takes the manifest's own bytes as the message, not a digest made
  // beforehand. The signature must therefore cover manifest.sha256 exactly as it stands on the
  // disk.
  EXPECT_TRUE(testing_support::Shell(
      "openssl pkeyutl -verify -pubin -inkey " + ShellQuote(keys_->Public("a")) + " -rawin -in " +
      system + "/manifest.sha256 -sigfile " + system + "/manifest.sha256.sig > /dev/null"));
  // The paths in the manifest are relative to SYSTEM, so the shell changes into it first. --strict
  // makes a badly formed line an error, where sha256sum would otherwise just warn and go on.
  EXPECT_TRUE(
      testing_support::Shell("cd " + system + " && sha256sum --quiet --strict -c manifest.sha256"));
  // Listed in byte order, as `LC_ALL=C sort` orders them.
  const std::string manifest = testing_support::ReadHostFile(System() + "/manifest.sha256");
  // The two spaces before and the line feed after pin a whole path field. In bytes, 'K' (0x4B)
  // comes before 'M' (0x4D), that before the first UTF-8 byte of 한 (0xED), and the 'A' of App
  // (0x41) before the 'c' of crcApp.ini (0x63).
  EXPECT_LT(manifest.find("  App/Kivelstone/깊은/지도.bin\n"), manifest.find("  App/Main.exe\n"));
  EXPECT_LT(manifest.find("  App/Main.exe\n"), manifest.find("  App/한글.dat\n"));
  EXPECT_LT(manifest.find("  App/한글.dat\n"), manifest.find("  crcApp.ini\n"));

  // The key that does not fit is given first, so verify has to go on to the second one, and its
  // report must name the key that did fit by its file name.
  const PackRun verify =
      Pack({"verify", System(), "--key", keys_->Public("b"), "--key", keys_->Public("a")});
  EXPECT_EQ(verify.exit_code, 0) << verify.Describe();
  EXPECT_TRUE(Contains(verify.out, "signature: passes, signed by a.pub")) << verify.Describe();
}

TEST_F(SignedPack, KeygenMakesKeysOpensslUses) {
  const std::string private_pem = base_.Path("mine.pem");
  const std::string public_pem = base_.Path("mine.pub");
  ASSERT_EQ(Pack({"keygen", private_pem, public_pem}).exit_code, 0);
  // The mask drops everything but the permission bits, and equality is asked for: reading and
  // writing for the owner (0600), with no bit for group or others.
  EXPECT_EQ(fs::status(private_pem).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  // openssl signs with our private key; we verify with our public key.
  testing_support::SignPackageWithOpensslTools(System(), private_pem);
  // Passing here shows that the two files keygen wrote are halves of one pair, since openssl used
  // the first and verify uses the second.
  const PackRun verify = Pack({"verify", System(), "--key", public_pem});
  EXPECT_EQ(verify.exit_code, 0) << verify.Describe();
  // A second keygen over the same files is refused, leaving the key alone.
  const std::string key = testing_support::ReadHostFile(private_pem);
  // The public path is a new one, so the existing private file alone must be enough for the
  // refusal. The status is 1, that of a command that failed, not 2, that of a wrong command line.
  EXPECT_EQ(Pack({"keygen", private_pem, base_.Path("other.pub")}).exit_code, 1);
  EXPECT_EQ(testing_support::ReadHostFile(private_pem), key);
}

TEST_F(SignedPack, VerifyNamesEveryProblemAndRefuses) {
  // The changes must come after this signing: the signed manifest then still describes the old
  // package, and verify can name one changed, one unlisted and one missing file.
  ASSERT_EQ(Pack({"sign", System(), "--key", keys_->Private("a")}).exit_code, 0);
  Write("App/한글.dat", "changed");
  Write("App/Kivelstone/깊은/추가.bin", "extra");
  fs::remove(System() + "/App/Main.exe");
  fs::create_directories(base_.Path("keys"));
  // The folder of trusted keys holds b's public half alone, while the package was signed with a.
  // That gives the bad signature, the fourth problem beside the three files.
  testing_support::WriteHostFile(base_.Path("keys/b.pem"), keys_->PublicPem("b"));
  const PackRun run = Pack({"verify", System(), "--keys", base_.Path("keys")});
  EXPECT_EQ(run.exit_code, 1) << run.Describe();
  // The advice depends on the cause: with no trusted key behind the signature, making the package
  // again would not help, so the text asks for another key. The next test expects the other
  // advice.
  const char* const next =
      "the unit would refuse the package\nnext: sign the package with a key whose public half the "
      "unit trusts";
  // The words are looked for one by one, so a failure names the missing one, and their order in
  // the report is left open.
  for (const char* words : {"bad-signature: manifest.sha256.sig", "missing: App/Main.exe",
                            "changed: App/한글.dat", "unlisted: App/Kivelstone/깊은/추가.bin",
                            "signature: fails", "4 signature problems\n", next}) {
    EXPECT_TRUE(Contains(run.out, words)) << words << "\n" << run.Describe();
  }
}

// A file changed after signing and the CRC manifests made again: only the
// signature tells, so the counts and the closing lines must carry it, and a
// check without keys must say that it did not look.
TEST_F(SignedPack, VerifyCountsTheSignatureAndSaysWhenItIsNotChecked) {
  ASSERT_EQ(Pack({"sign", System(), "--key", keys_->Private("a")}).exit_code, 0);
  Write("App/Main.exe", "changed since");
  // The new run brings crcApp.ini into line with the changed Main.exe, so the CRC check has
  // nothing to report. The signed manifest is not touched and still holds the old hashes of both
  // files.
  ASSERT_EQ(Pack({"manifests", System()}).exit_code, 0);

  const PackRun keyed = Pack({"verify", System(), "--key", keys_->Public("a")});
  EXPECT_EQ(keyed.exit_code, 1) << keyed.Describe();
  const char* const next =
      "the unit would refuse the package\nnext: if the files named above are as they should be, "
      "make the package again";
  // Two signature problems: Main.exe and the rewritten crcApp.ini. crcOS.ini was rewritten as well
  // but, with nk.bin unchanged, has the same bytes and so the same hash. The CRC part counts 0
  // changed files.
  for (const char* words : {"  changed: App/Main.exe: ", "  changed: crcApp.ini: ",
                            "0 changed files", "2 signature problems\n", next}) {
    EXPECT_TRUE(Contains(keyed.out, words)) << words << "\n" << keyed.Describe();
  }
  const PackRun json = Pack({"verify", System(), "--key", keys_->Public("a"), "--json"});
  // The closing brace in the expected text pins the count as the last member of its JSON object.
  EXPECT_TRUE(Contains(json.out, "\"signature-problem\":2}")) << json.Describe();

  const PackRun unkeyed = Pack({"verify", System()});
  // The same package that was refused with a key exits with 0 here, as its CRC manifests match.
  // The report must therefore say that the signature was not checked, or the pass could be taken
  // for more than it is.
  EXPECT_EQ(unkeyed.exit_code, 0) << unkeyed.Describe();
  EXPECT_TRUE(Contains(unkeyed.out,
                       "signature: the package is signed (manifest.sha256); not checked: give "
                       "--keys FOLDER"))
      << unkeyed.Describe();
  const PackRun unkeyed_json = Pack({"verify", System(), "--json"});
  EXPECT_TRUE(Contains(unkeyed_json.out, "\"signature\":{\"result\":\"not-checked\""))
      << unkeyed_json.Describe();
}

// The release counter: written by make and signed with the package, reported
// by show and verify, and held against a floor as a unit with keys holds it.
TEST_F(SignedPack, TheReleaseCounterIsSignedAndHeldAgainstTheFloor) {
  // One `make` writes the counter, the CRC manifests and the signature. The counter has to be on
  // the disk before the signed manifest is made, or the manifest could not list it, as the next
  // checks require.
  const PackRun made =
      Pack({"make", System(), "--release-counter", "3", "--key", keys_->Private("a")});
  ASSERT_EQ(made.exit_code, 0) << made.Describe();
  EXPECT_EQ(testing_support::ReadHostFile(System() + "/release_VD4.ini"), "3\n");
  EXPECT_TRUE(Contains(testing_support::ReadHostFile(System() + "/manifest.sha256"),
                       "  release_VD4.ini\n"));
  EXPECT_TRUE(Contains(made.out, "release counter: 3 (release_VD4.ini, listed in manifest.sha256)"))
      << made.Describe();
  // `show` is given no key, so it reports the counter and that the manifest lists it without
  // judging the signature.
  const PackRun shown = Pack({"show", System()});
  EXPECT_TRUE(
      Contains(shown.out, "release counter: 3 (release_VD4.ini, listed in manifest.sha256)\n"))
      << shown.Describe();

  struct Case {
    std::vector<std::string> options;
    int exit_code;
    std::string words;
    const char* floor_result;  // in the JSON report; null: none
  };
  const std::string key = keys_->Public("a");
  // The floor is inclusive: counter 3 passes floors 0 and 3 and fails 4. The largest floor,
  // 4294967295 (2 to the 32nd, less 1), also tests the advice, which must not ask for a counter
  // above what 32 bits hold. Without a key the floor 4 is ignored and the status stays 0.
  const std::vector<Case> cases = {
      {{"--key", key},
       0,
       "release counter: 3 (release_VD4.ini, listed in manifest.sha256)\n",
       nullptr},
      {{"--key", key, "--floor", "3"},
       0,
       "release counter 3 is at or above the unit's floor 3: the unit goes on to the version "
       "decision\n",
       "takes"},
      {{"--key", key, "--floor", "0"}, 0, "at or above the unit's floor 0", "takes"},
      {{"--key", key, "--floor", "4"},
       1,
       "release counter 3 is below the unit's floor 4: the unit refuses the package (rollback), "
       "whatever the markers and the answers\n",
       "refuses"},
      {{"--key", key, "--floor", "4294967295"},
       1,
       "the unit would refuse the package\nnext: a unit whose floor is 4294967295 takes only a "
       "release counter of 4294967295 or more: make the package again with --release-counter "
       "4294967295 --key PRIVATE.pem (to let units go back to an older version, keep the counter",
       "refuses"},
      {{"--floor", "4"},
       0,
       "release counter: 3 (release_VD4.ini, listed in manifest.sha256); units without keys "
       "ignore it, and keep no floor (--floor 4)\n",
       "ignored"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"verify", System()};
    args.insert(args.end(), c.options.begin(), c.options.end());
    SCOPED_TRACE(testing::PrintToString(c.options));
    const PackRun run = Pack(args);
    EXPECT_EQ(run.exit_code, c.exit_code) << run.Describe();
    EXPECT_TRUE(Contains(run.out, c.words)) << c.words << "\n" << run.Describe();
    // The text and the JSON run differ in this option alone and read the same package, so both
    // must give the same verdict and status.
    args.push_back("--json");
    const PackRun json = Pack(args);
    const std::optional<testing_support::JsonValue> document =
        testing_support::JsonValue::Parse(json.out);
    // This has to be fatal, because the document is dereferenced on the next lines.
    ASSERT_TRUE(document) << json.Describe();
    const testing_support::JsonValue& counter = (*document)["release_counter"];
    EXPECT_EQ(counter["counter"].Int(), 3);
    EXPECT_EQ(counter["listed"].Str(), "ok");
    // The first option tells whether the case has a key, so a new case with a key must put --key
    // first.
    EXPECT_EQ(counter["judged"].Str(), c.options[0] == "--key" ? "checked" : "ignored");
    // Null stands for a case without --floor, where the report must hold a JSON null and not a
    // result.
    if (c.floor_result == nullptr) {
      EXPECT_TRUE(counter["floor_result"].IsNull());
    } else {
      EXPECT_EQ(counter["floor_result"].Str(), c.floor_result);
    }
    EXPECT_EQ((*document)["exit_status"].Int(), c.exit_code);
  }
}

// On a unit with keys a counter counts only as the signed manifest vouches
// for it: any other counter file refuses the package, whatever the floor.
TEST_F(SignedPack, ACounterTheSignatureDoesNotVouchForIsRefused) {
  // `spoil` runs on a package just signed without a counter. `signature_fails` chooses the closing
  // advice: make the whole package again, or write the counter again and sign.
  struct Case {
    const char* name;
    std::function<void()> spoil;
    std::string words;
    // A listed file changed fails the signature itself, which names it.
    bool signature_fails;
  };
  const std::string signed_counter = System() + "/release_VD4.ini";
  const std::vector<Case> cases = {
      {"added after signing", [&] { Write("release_VD4.ini", "9\n"); },
       "release counter: 9 (release_VD4.ini, not listed in manifest.sha256); the unit refuses",
       false},
      {"changed after signing",
       [&] {
         // The signature made by the loop lists no counter file, so the package is made again with
         // counter 2 first. Only then does writing 9 count as changing a listed file and not as
         // adding one.
         ASSERT_EQ(Pack({"make", System(), "--release-counter", "2", "--key", keys_->Private("a")})
                       .exit_code,
                   0);
         Write("release_VD4.ini", "9\n");
       },
       "release counter: 9 (release_VD4.ini, changed since manifest.sha256 listed it); the unit "
       "refuses",
       true},
      {"signed malformed",
       [&] {
         // Signing after the malformed text is written gives it a correct hash in the signed
         // manifest. The signature holds, and the refusal can come from the content alone.
         Write("release_VD4.ini", "+9\n");
         ASSERT_EQ(Pack({"sign", System(), "--key", keys_->Private("a")}).exit_code, 0);
       },
       "release counter: release_VD4.ini is malformed (it must hold the number alone in decimal "
       "digits, with no sign, blank or leading zero, then nothing, LF or CR LF, listed in "
       "manifest.sha256); the unit refuses",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(Pack({"sign", System(), "--key", keys_->Private("a")}).exit_code, 0);
    c.spoil();
    const PackRun run = Pack({"verify", System(), "--key", keys_->Public("a")});
    EXPECT_EQ(run.exit_code, 1) << run.Describe();
    EXPECT_TRUE(Contains(run.out, c.words)) << c.words << "\n" << run.Describe();
    // The advice must be the last thing printed, so the end of the output is compared, not just
    // searched.
    EXPECT_TRUE(run.out.ends_with(
        c.signature_fails ? "next: if the files named above are as they should be, make the "
                            "package again (refirm-pack make DIR, with --key PRIVATE.pem when it "
                            "is signed); if not, copy the package onto the card again\n"
                          : "next: write the release counter again and sign the package: "
                            "refirm-pack make DIR --release-counter N --key PRIVATE.pem\n"))
        << run.Describe();
    const PackRun shown = Pack({"show", System()});
    EXPECT_TRUE(Contains(shown.out, "; units with keys refuse the package\n")) << shown.Describe();
    // Without this the next round's `sign` would list the leftover counter, and that case would
    // start from another package.
    fs::remove(signed_counter);
  }
}

// A signature over CRC manifests the unit refuses makes a package no unit
// takes: sign names each such manifest and signs nothing, unless forced.
TEST_F(SignedPack, SignRefusesCrcManifestsTheUnitWouldRefuse) {
  struct Case {
    const char* name;
    std::function<void()> spoil;
    std::string words;
  };
  const std::vector<Case> cases = {
      {"stale", [&] { Write("App/Main.exe", "changed since"); }, "crcApp.ini is out of date"},
      {"missing", [&] { fs::remove(System() + "/crcOS.ini"); }, "crcOS.ini is missing"},
      {"unreadable",
       [&] {
         // A folder takes the manifest's name, so the name exists but cannot be read as a file.
         // The file has to be removed first, since a folder cannot be renamed over a plain file.
         fs::create_directory(System() + "/crcApp.ini.d");
         fs::remove(System() + "/crcApp.ini");
         fs::rename(System() + "/crcApp.ini.d", System() + "/crcApp.ini");
       },
       "crcApp.ini cannot be read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Restores the starting point: the CRC manifests are made again for the files as they now are,
    // including the Main.exe that the first case changed.
    ASSERT_EQ(Pack({"manifests", System()}).exit_code, 0);
    c.spoil();
    const PackRun refused = Pack({"sign", System(), "--key", keys_->Private("a")});
    EXPECT_EQ(refused.exit_code, 1) << refused.Describe();
    EXPECT_TRUE(Contains(refused.err, c.words)) << refused.Describe();
    // A refusal must leave no signed manifest behind. This holds as a check because the end of the
    // loop removes the one the forced run makes.
    EXPECT_FALSE(fs::exists(System() + "/manifest.sha256"));
    const PackRun forced = Pack({"sign", System(), "--key", keys_->Private("a"), "--force"});
    EXPECT_EQ(forced.exit_code, 0) << forced.Describe();
    EXPECT_TRUE(fs::exists(System() + "/manifest.sha256"));
    fs::remove(System() + "/manifest.sha256");
    fs::remove(System() + "/manifest.sha256.sig");
    // remove_all also takes away the folder the last case puts in the manifest's place, and does
    // no harm where it is a file.
    fs::remove_all(System() + "/crcApp.ini");
  }
}

TEST_F(SignedPack, RefusesWhatItCannotSignOrCheck) {
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string words;  // in the standard error
  };
  // Status 2 means the command line cannot be used and 1 that the command ran and failed: a key
  // path that does not exist gives 2, a readable file with the wrong half of a key gives 1. The
  // counter 4294967296 is the first number past 32 bits.
  const std::vector<Case> cases = {
      {{"sign", System()}, 2, "sign needs one --key"},
      {{"sign", System(), "--key"}, 2, "option '--key' needs a value"},
      {{"keygen", base_.Path("x.pem")}, 2, "keygen needs PRIVATE.pem and PUBLIC.pem"},
      {{"sign", System(), "--key", keys_->Public("a")}, 1, "no Ed25519 private key"},
      // A key path that names nothing usable is the command line's fault.
      {{"sign", System(), "--key", base_.Path("none.pem")},
       2,
       "cannot read the key '" + base_.Path("none.pem") + "' (--key): No such file or directory"},
      {{"make", System(), "--key", base_.path()}, 2, "(--key): not a plain file"},
      {{"verify", System(), "--keys", base_.Path("nosuchdir")},
       2,
       "cannot use the keys folder '" + base_.Path("nosuchdir") + "' (--keys): No such file"},
      {{"show", System(), "--keys", keys_->Public("a")}, 2, "(--keys): not a folder"},
      // show has --keys alone: --key is not taken for it.
      {{"show", System(), "--key", keys_->Public("a")},
       2,
       "unknown option '--key' (did you mean '--keys'?)"},
      {{"verify", System(), "--key", keys_->Private("a")}, 1, "no Ed25519 public key"},
      // A number the unit could not compare, never read as another one.
      {{"make", System(), "--release-counter", "03"},
       2,
       "--release-counter needs a whole number from 0 to 4294967295 in decimal digits, without a "
       "sign or a leading zero, not '03'"},
      {{"make", System(), "--release-counter", "4294967296"}, 2, "not '4294967296'"},
      {{"verify", System(), "--floor", "-1"}, 2, "--floor needs a whole number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.words);
    // The expected status also picks the runner: usage errors are tested on the built program, the
    // others in process.
    const PackRun run = c.exit_code == 2 ? Program(c.args) : Pack(c.args);
    EXPECT_EQ(run.exit_code, c.exit_code) << run.Describe();
    EXPECT_TRUE(Contains(run.err, c.words)) << run.Describe();
  }
  // None of the refused commands may have signed anything, though several of them name a complete
  // package.
  EXPECT_FALSE(fs::exists(System() + "/manifest.sha256"));
}

}  // namespace
