// Tests of the release counter and the unit's floor below the sequence: the
// counter file's format on hostile input, the counter as a signed listing
// vouches for it, and the floor's two copies under damage and power cuts.

#include "integrity/release_floor.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/paths.h"
#include "integrity/release_counter.h"
#include "integrity/sha256.h"
#include "integrity/signed_listing.h"
#include "platform/error.h"
#include "tests/support/faulty_file_system.h"
#include "tests/support/memory_file_system.h"

namespace {

using integrity::CounterVerdict;
using integrity::FloorCopy;
using integrity::FloorRaise;
using testing_support::FaultyFileSystem;
using testing_support::MemoryFileSystem;
using Op = FaultyFileSystem::Op;

// ---- The counter file ----

TEST(ReleaseCounterFormat, ReadsTheDecimalWithNoLineEndLfOrCrLf) {
  // 4294967295 is 2^32 - 1, the largest value a uint32_t holds, so it must still parse;
  // 4294967296, one more, is among the refused texts of the next test.
  const std::vector<std::pair<std::string, uint32_t>> cases = {
      {"0", 0},
      {"0\n", 0},
      {"7", 7},
      {"7\r\n", 7},
      {"10\n", 10},
      {"4294967295", 4294967295u},
      {"4294967295\r\n", 4294967295u},
      {"1000000000\n", 1000000000u},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    // 99 is no case's expected value, so a parser that returned true without storing its result
    // would fail the comparison.
    uint32_t counter = 99;
    ASSERT_TRUE(integrity::ParseReleaseCounter(text, &counter));
    EXPECT_EQ(counter, expected);
  }
  // The writer's output must be accepted by the parser. 65536 needs 17 bits: a number cut to 16 on
  // the way would read back as 0.
  for (const uint32_t counter : {0u, 1u, 65536u, 4294967295u}) {
    uint32_t read = 99;
    ASSERT_TRUE(integrity::ParseReleaseCounter(integrity::ReleaseCounterText(counter), &read));
    EXPECT_EQ(read, counter);
  }
  // The round trip would also pass with CR LF or no line end; this pins the written form to digits
  // and one LF.
  EXPECT_EQ(integrity::ReleaseCounterText(12), "12\n");
}

TEST(ReleaseCounterFormat, RefusesEveryOtherText) {
  // At most one line end may follow the digits, and a lone CR is not one. 42949672950 is the
  // largest value with one more digit, so the range check has to hold on that step too.
  const std::vector<std::string> cases = {
      "",
      "\n",
      "\r\n",
      "00",
      "007\n",
      "+7",
      "-1",
      " 7",
      "7 ",
      "7\t\n",
      "7\n\n",
      "7\r",
      "7\n\r",
      "\n7",
      "0x10",
      "1e3",
      "7.0",
      "4294967296",
      "9999999999",
      "18446744073709551617",  // 2^64 + 1: wraps a 64-bit sum to 1
      "42949672950",
      std::string("7\0", 2),
      std::string("\0007", 2),
      "\xef\xbb\xbf\x37",  // a byte order mark and 7
      "\xd9\xa7",          // an Arabic-Indic seven
      "seven",
  };
  for (const std::string& text : cases) {
    // PrintToString quotes and escapes the text, so the empty string, control bytes and the
    // embedded NUL can be told apart in a failure message.
    SCOPED_TRACE(testing::PrintToString(text));
    uint32_t counter = 99;
    EXPECT_FALSE(integrity::ParseReleaseCounter(text, &counter));
    // A refused text leaves the caller's value alone. ReadReleaseCounter differs: there every
    // verdict other than kOk must set the counter to 0.
    EXPECT_EQ(counter, 99u);
  }
}

// ---- The counter of a package ----

constexpr char16_t kPackage[] = u"\\SD_CARD\\SYSTEM";
constexpr char16_t kCounter[] = u"\\SD_CARD\\SYSTEM\\release_VD4.ini";

// Hashes the exact bytes, line end included, so a test can list a digest of other bytes than those
// it puts on the card.
integrity::Sha256Digest DigestOf(const std::string& bytes) {
  integrity::Sha256 sha;
  sha.Add(bytes.data(), bytes.size());
  return sha.Finish();
}

// Uses EXPECT_TRUE because gtest's ASSERT macros cannot be used in a function that returns a
// value; a refused listing is reported, and the test goes on.
integrity::SignedListing Listing(std::vector<integrity::SignedEntry> entries) {
  integrity::SignedListing listing;
  std::string clash;
  EXPECT_TRUE(integrity::SignedListing::Make(std::move(entries), "maker.pem", &listing, &clash));
  return listing;
}

// The two optionals vary independently, pairing what is on the card with what was signed. An empty
// string is a present but empty file, which is not the same case as no file.
struct CounterCase {
  const char* name;
  std::optional<std::string> file;    // on the card; nothing: no file
  std::optional<std::string> listed;  // the bytes the listing vouches for; nothing: unlisted
  CounterVerdict verdict;
  uint32_t counter;
};

// Only kOk may yield a number. In the "changed" row the card's "9\n" would parse well, yet the
// counter must be 0 because the listing vouches for "5\n".
TEST(ReleaseCounterRead, CountsOnlyWhatTheListingVouchesFor) {
  // Far more digits than a counter can have. With a matching digest the file is malformed, with
  // another digest it is changed: the mismatch decides even when the file is too large.
  const std::string large(100000, '7');
  const std::vector<CounterCase> cases = {
      {"no file, unlisted", std::nullopt, std::nullopt, CounterVerdict::kAbsent, 0},
      {"listed", "5\n", "5\n", CounterVerdict::kOk, 5},
      {"listed, the largest", "4294967295", "4294967295", CounterVerdict::kOk, 4294967295u},
      {"listed and gone", std::nullopt, "5\n", CounterVerdict::kMissing, 0},
      {"unlisted", "5\n", std::nullopt, CounterVerdict::kUnlisted, 0},
      {"changed", "9\n", "5\n", CounterVerdict::kChanged, 0},
      {"listed, malformed", "05\n", "05\n", CounterVerdict::kMalformed, 0},
      {"listed, empty", "", "", CounterVerdict::kMalformed, 0},
      {"listed, too large", large, large, CounterVerdict::kMalformed, 0},
      {"too large, changed", large, large + "7", CounterVerdict::kChanged, 0},
  };
  for (const CounterCase& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryFileSystem files;
    files.WriteFile(u"\\SD_CARD\\SYSTEM\\version_VD4.ini", "VD4|2.0|b|o|a");
    if (c.file) files.WriteFile(kCounter, *c.file);
    std::vector<integrity::SignedEntry> entries = {{"version_VD4.ini", DigestOf("VD4|2.0|b|o|a")}};
    // The digest covers the listed bytes, not the card's; where the two differ, the row expects
    // kChanged.
    if (c.listed) entries.push_back({"release_VD4.ini", DigestOf(*c.listed)});
    const integrity::SignedListing listing = Listing(entries);
    uint32_t counter = 99;
    // The streamed message is evaluated only when the comparison fails; it then reads the counter
    // again to print the verdict by name.
    EXPECT_EQ(integrity::ReadReleaseCounter(files, kPackage, kCounter, &listing, &counter),
              c.verdict)
        << integrity::CounterVerdictName(
               integrity::ReadReleaseCounter(files, kPackage, kCounter, &listing, &counter));
    EXPECT_EQ(counter, c.counter);
  }
}

// With a null listing there is nothing to compare against, so a present file is judged by its
// format alone and is not called unlisted.
TEST(ReleaseCounterRead, WithoutAListingTheFileIsOnlyParsed) {
  MemoryFileSystem files;
  uint32_t counter = 99;
  EXPECT_EQ(integrity::ReadReleaseCounter(files, kPackage, kCounter, nullptr, &counter),
            CounterVerdict::kAbsent);
  EXPECT_EQ(counter, 0u);
  files.WriteFile(kCounter, "12\r\n");
  EXPECT_EQ(integrity::ReadReleaseCounter(files, kPackage, kCounter, nullptr, &counter),
            CounterVerdict::kOk);
  EXPECT_EQ(counter, 12u);
  // The counter still holds 12 from the read before, so this also shows that a refused file leaves
  // no stale number behind.
  files.WriteFile(kCounter, std::string(1 << 20, '1'));
  EXPECT_EQ(integrity::ReadReleaseCounter(files, kPackage, kCounter, nullptr, &counter),
            CounterVerdict::kMalformed);
  EXPECT_EQ(counter, 0u);
}

TEST(ReleaseCounterRead, ReadsTheFileOnceAndNamesAFailedRead) {
  MemoryFileSystem disk;
  disk.WriteFile(kCounter, "3\n");
  const integrity::SignedListing listing = Listing({{"release_VD4.ini", DigestOf("3\n")}});
  {
    FaultyFileSystem files(disk);
    uint32_t counter = 0;
    EXPECT_EQ(integrity::ReadReleaseCounter(files, kPackage, kCounter, &listing, &counter),
              CounterVerdict::kOk);
    EXPECT_EQ(counter, 3u);
    // A single open means the digest and the number come from the same bytes; with a second one,
    // the file could change between the check and the parse.
    int opens = 0;
    for (const std::string& call : files.Log()) opens += call.starts_with("open") ? 1 : 0;
    EXPECT_EQ(opens, 1);
  }
  // Each pass wraps the disk anew, so the count of calls starts over and the first open or the
  // first read fails. The file is there, hence kUnreadable and not kMissing.
  for (const Op op : {Op::kOpenRead, Op::kRead}) {
    FaultyFileSystem files(disk);
    files.FailNth(op, 1, platform::Error::kIo);
    uint32_t counter = 99;
    EXPECT_EQ(integrity::ReadReleaseCounter(files, kPackage, kCounter, &listing, &counter),
              CounterVerdict::kUnreadable);
    EXPECT_EQ(counter, 0u);
  }
  // A folder of the name is no counter.
  MemoryFileSystem folder;
  ASSERT_EQ(folder.CreateDirectory(u"\\SD_CARD"), platform::Error::kOk);
  ASSERT_EQ(folder.CreateDirectory(kPackage), platform::Error::kOk);
  ASSERT_EQ(folder.CreateDirectory(kCounter), platform::Error::kOk);
  uint32_t counter = 99;
  EXPECT_EQ(integrity::ReadReleaseCounter(folder, kPackage, kCounter, &listing, &counter),
            CounterVerdict::kUnreadable);
}

// ---- The floor ----

TEST(ReleaseFloorCopy, HoldsTheNumberAndItsCrc) {
  // A literal pins the stored layout. Writer and parser could change together and still pass the
  // round trip below, while copies already stored would no longer parse.
  EXPECT_EQ(integrity::FloorCopyText(0), "0 f4dbdf21\n");
  for (const uint32_t floor : {0u, 7u, 4294967295u}) {
    const std::string text = integrity::FloorCopyText(floor);
    uint32_t read = 99;
    ASSERT_TRUE(integrity::ParseFloorCopy(text, &read));
    EXPECT_EQ(read, floor);
    EXPECT_LE(text.size(), integrity::kMaxFloorCopyBytes);
    // Every byte changed, and every cut short, is damage.
    for (size_t i = 0; i < text.size(); ++i) {
      // 0x01 turns '7' into '6', still a digit, which the CRC must catch. 0x20 turns a hex 'f'
      // into 'F', the same value in another spelling, which must be refused too. 0x80 leaves
      // ASCII.
      for (const char delta : {'\x01', '\x20', '\x80'}) {
        std::string damaged = text;
        damaged[i] = static_cast<char>(damaged[i] ^ delta);
        EXPECT_FALSE(integrity::ParseFloorCopy(damaged, &read)) << damaged;
      }
      // The longest cut drops only the LF, so the line end is required here, while the counter
      // file may omit it.
      EXPECT_FALSE(integrity::ParseFloorCopy(text.substr(0, i), &read));
    }
    EXPECT_FALSE(integrity::ParseFloorCopy(text + "\n", &read));
  }
  // A fresh 99 shows that refused copies leave the output alone; inside the loop, the variable
  // already holds the parsed floor.
  uint32_t read = 99;
  EXPECT_FALSE(integrity::ParseFloorCopy("7 " + std::string(8, 'A') + "\n", &read));
  EXPECT_FALSE(integrity::ParseFloorCopy("07 00000000\n", &read));
  EXPECT_EQ(read, 99u);
}

constexpr char16_t kFirst[] = u"\\_Temp\\release-floor";
constexpr char16_t kSecond[] = u"\\_Temp\\release-floor.2";

// The folder is synced at once. Otherwise LoseUnsyncedChanges could take the folder itself away,
// and a test would no longer measure whether the copies were durable.
std::unique_ptr<MemoryFileSystem> Unit() {
  auto disk = std::make_unique<MemoryFileSystem>();
  EXPECT_EQ(disk->CreateDirectory(u"\\_Temp"), platform::Error::kOk);
  EXPECT_EQ(disk->Sync(u"\\_Temp"), platform::Error::kOk);
  return disk;
}

// `copies` is what the read found before any repair, first copy at index 0. `fault` means the
// floor is unknown, which is not the same as a floor of 0.
struct FloorCase {
  const char* name;
  std::optional<std::string> first, second;  // nothing: no copy
  bool fault;
  uint32_t floor;
  std::array<FloorCopy, 2> copies;
};

TEST(ReleaseFloorRead, TakesTheHigherGoodCopyAndRepairsTheOther) {
  const std::string two = integrity::FloorCopyText(2), five = integrity::FloorCopyText(5);
  // Well formed, but the CRC does not belong to the number, so its 5 must never count, not even
  // beside a good copy of 2.
  const std::string damaged = "5 00000000\n";
  using C = FloorCopy;
  // Two good copies may differ, as after a raise stopped halfway: with 5 and 2 the floor is 5 and
  // the 2 is rewritten. No copies at all is floor 0 without a fault, but a damaged copy without a
  // good one is a fault.
  const std::vector<FloorCase> cases = {
      {"none", std::nullopt, std::nullopt, false, 0, {C::kMissing, C::kMissing}},
      {"both", five, five, false, 5, {C::kGood, C::kGood}},
      {"new first, old second", five, two, false, 5, {C::kGood, C::kGood}},
      {"old first, new second", two, five, false, 5, {C::kGood, C::kGood}},
      {"first only", five, std::nullopt, false, 5, {C::kGood, C::kMissing}},
      {"second only", std::nullopt, five, false, 5, {C::kMissing, C::kGood}},
      {"first damaged", damaged, two, false, 2, {C::kDamaged, C::kGood}},
      {"second cut short", two, "5 f", false, 2, {C::kGood, C::kDamaged}},
      {"second empty", five, "", false, 5, {C::kGood, C::kDamaged}},
      {"both damaged", damaged, "", true, 0, {C::kDamaged, C::kDamaged}},
      {"one damaged, one missing", std::nullopt, damaged, true, 0, {C::kMissing, C::kDamaged}},
  };
  for (const FloorCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto disk = Unit();
    if (c.first) disk->WriteFile(kFirst, *c.first);
    if (c.second) disk->WriteFile(kSecond, *c.second);
    integrity::ReleaseFloor floor(*disk, kFirst, kSecond);
    const integrity::FloorReading reading = floor.Read();
    EXPECT_EQ(reading.fault, c.fault);
    EXPECT_EQ(reading.floor, c.floor);
    EXPECT_EQ(reading.copies, c.copies);
    // With both copies missing the floor is 0, yet no file is written for it; with a fault, the
    // damaged bytes stay in place.
    if (c.fault || (!c.first && !c.second)) {
      // Nothing is made up: what was there stays as it was.
      EXPECT_EQ(disk->ReadFile(kFirst), c.first);
      EXPECT_EQ(disk->ReadFile(kSecond), c.second);
    } else {
      EXPECT_EQ(disk->ReadFile(kFirst), integrity::FloorCopyText(c.floor));
      EXPECT_EQ(disk->ReadFile(kSecond), integrity::FloorCopyText(c.floor));
      // Repaired durably: a power cut now keeps both.
      disk->LoseUnsyncedChanges();
      EXPECT_EQ(disk->ReadFile(kSecond), integrity::FloorCopyText(c.floor));
      EXPECT_EQ(disk->ReadFile(kFirst), integrity::FloorCopyText(c.floor));
    }
    // A second read finds nothing left to repair, and after a fault it still attempts no repair.
    const integrity::FloorReading second_reading = floor.Read();
    EXPECT_EQ(second_reading.floor, c.floor);
    EXPECT_EQ(second_reading.repaired, (std::array<bool, 2>{}));
  }
}

TEST(ReleaseFloorRead, AnUnreadableCopyIsTakenFromTheOtherAndNamed) {
  const auto disk = Unit();
  disk->WriteFile(kFirst, integrity::FloorCopyText(4));
  disk->WriteFile(kSecond, integrity::FloorCopyText(4));
  {
    FaultyFileSystem files(*disk);
    // The stored bytes are intact and only the read fails. It hits the first copy, as copies[0]
    // shows; the floor comes from the second, and the first is written again.
    files.FailNth(Op::kRead, 1, platform::Error::kIo);
    integrity::ReleaseFloor floor(files, kFirst, kSecond);
    const integrity::FloorReading reading = floor.Read();
    EXPECT_FALSE(reading.fault);
    EXPECT_EQ(reading.floor, 4u);
    EXPECT_EQ(reading.copies[0], FloorCopy::kUnreadable);
    EXPECT_TRUE(reading.repaired[0]);
    EXPECT_EQ(floor.Describe(reading), "floor 4; \\_Temp\\release-floor: unreadable, repaired");
  }
  {
    // Neither copy readable: a fault, never floor 0.
    FaultyFileSystem files(*disk);
    // The two failing opens are those of the two copies. Their errors differ, but both copies must
    // be described as unreadable.
    files.FailNth(Op::kOpenRead, 1, platform::Error::kAccessDenied);
    files.FailNth(Op::kOpenRead, 2, platform::Error::kIo);
    integrity::ReleaseFloor floor(files, kFirst, kSecond);
    const integrity::FloorReading reading = floor.Read();
    EXPECT_TRUE(reading.fault);
    EXPECT_EQ(floor.Describe(reading),
              "floor unknown; \\_Temp\\release-floor: unreadable; \\_Temp\\release-floor.2: "
              "unreadable");
  }
  {
    // A repair that fails still gives the floor, and says so.
    disk->WriteFile(kSecond, "");
    FaultyFileSystem files(*disk);
    // The repair of the emptied second copy fails at its replace. The floor of 4 is already known
    // from the first copy, so the read is no fault.
    files.FailNth(Op::kReplace, 1, platform::Error::kNoSpace);
    integrity::ReleaseFloor floor(files, kFirst, kSecond);
    const integrity::FloorReading reading = floor.Read();
    EXPECT_EQ(reading.floor, 4u);
    EXPECT_FALSE(reading.repaired[1]);
    EXPECT_EQ(floor.Describe(reading),
              "floor 4; \\_Temp\\release-floor.2: damaged, not repaired (no space)");
  }
  EXPECT_EQ(disk->ReadFile(kFirst), integrity::FloorCopyText(4));
}

// Raise(0) on a blank unit writes nothing, because no copies already read as 0. After 3 is raised,
// both a lower 2 and an equal 3 are kept.
TEST(ReleaseFloorRaise, RaisesBothCopiesAndNeverLowers) {
  const auto disk = Unit();
  integrity::ReleaseFloor floor(*disk, kFirst, kSecond);
  EXPECT_EQ(floor.Raise(0), FloorRaise::kKept);
  EXPECT_FALSE(floor.Read().fault);
  EXPECT_FALSE(disk->Exists(kFirst));
  EXPECT_EQ(floor.Raise(3), FloorRaise::kRaised);
  EXPECT_EQ(floor.Raise(2), FloorRaise::kKept);
  EXPECT_EQ(floor.Raise(3), FloorRaise::kKept);
  // The test never syncs here, so both copies survive only if Raise made them durable itself.
  disk->LoseUnsyncedChanges();
  EXPECT_EQ(disk->ReadFile(kFirst), integrity::FloorCopyText(3));
  EXPECT_EQ(disk->ReadFile(kSecond), integrity::FloorCopyText(3));
  EXPECT_FALSE(disk->Exists(u"\\_Temp\\release-floor.new"));
  EXPECT_EQ(floor.Raise(4294967295u), FloorRaise::kRaised);
  EXPECT_EQ(floor.Read().floor, 4294967295u);

  // A floor that cannot be read is not written over.
  const auto damaged = Unit();
  damaged->WriteFile(kFirst, "3 00000000\n");
  damaged->WriteFile(kSecond, "");
  // With the old floor unknown, 9 might be lower than it, so Raise must refuse and leave both
  // copies untouched.
  EXPECT_EQ(integrity::ReleaseFloor(*damaged, kFirst, kSecond).Raise(9), FloorRaise::kFault);
  EXPECT_EQ(damaged->ReadFile(kFirst), "3 00000000\n");
  EXPECT_EQ(damaged->ReadFile(kSecond), "");

  // A failed write says so; the floor then is the old one or the new one.
  for (const int nth : {1, 2}) {
    SCOPED_TRACE(nth);
    const auto failing = Unit();
    // Set up on the plain disk, so that these writes do not count toward the nth replace of the
    // wrapper below.
    integrity::ReleaseFloor(*failing, kFirst, kSecond).Raise(2);
    FaultyFileSystem files(*failing);
    files.FailNth(Op::kReplace, nth, platform::Error::kIo);
    platform::Error error = platform::Error::kOk;
    EXPECT_EQ(integrity::ReleaseFloor(files, kFirst, kSecond).Raise(7, &error),
              FloorRaise::kFailed);
    EXPECT_EQ(error, platform::Error::kIo);
    // When the first replace fails, no copy has changed and the floor is 2. When the second fails,
    // the first copy already holds 7 and the higher one wins.
    EXPECT_EQ(integrity::ReleaseFloor(*failing, kFirst, kSecond).Read().floor, nth == 1 ? 2u : 7u);
  }
}

// A power cut at every mutating call of a raise, and of the repair a read
// makes after one: the next read gives the old floor or the new one, never
// a fault and never lower.
TEST(ReleaseFloorRaise, APowerCutAnywhereLeavesTheOldOrTheNewFloor) {
  // 0 stands for a unit with no copies, so the cut hits their creation; 2 makes the raise replace
  // existing ones.
  for (const uint32_t old_floor : {0u, 2u}) {
    int mutations = 0;
    {
      const auto disk = Unit();
      if (old_floor != 0) integrity::ReleaseFloor(*disk, kFirst, kSecond).Raise(old_floor);
      // An uncut raise is counted first, so the loop below reaches each mutating call even if the
      // number of steps changes.
      FaultyFileSystem counting(*disk);
      ASSERT_EQ(integrity::ReleaseFloor(counting, kFirst, kSecond).Raise(5), FloorRaise::kRaised);
      mutations = counting.Mutations();
    }
    // Two copies need at least two mutating calls; a smaller count would leave the loop with
    // almost nothing to test.
    ASSERT_GE(mutations, 2);
    // The ends are included: cut 0 lets no change through, and the last pass lets every counted
    // call through.
    for (int cut = 0; cut <= mutations; ++cut) {
      SCOPED_TRACE("old floor " + std::to_string(old_floor) + ", power cut after " +
                   std::to_string(cut) + " of " + std::to_string(mutations));
      const auto disk = Unit();
      if (old_floor != 0) integrity::ReleaseFloor(*disk, kFirst, kSecond).Raise(old_floor);
      {
        FaultyFileSystem files(*disk);
        files.CutPowerAfter(cut);
        // The result is ignored because it depends on where the cut falls; only what a later read
        // finds matters.
        integrity::ReleaseFloor(files, kFirst, kSecond).Raise(5);
      }
      disk->LoseUnsyncedChanges();
      const integrity::FloorReading first = integrity::ReleaseFloor(*disk, kFirst, kSecond).Read();
      EXPECT_FALSE(first.fault);
      EXPECT_TRUE(first.floor == old_floor || first.floor == 5u) << first.floor;
      // The first read may have repaired a copy. The second must agree with it, and both files
      // must match, so that losing either one later cannot bring the older floor back.
      EXPECT_EQ(integrity::ReleaseFloor(*disk, kFirst, kSecond).Read().floor, first.floor);
      EXPECT_EQ(disk->ReadFile(kFirst), disk->ReadFile(kSecond));
    }
  }
}

TEST(ReleaseFloorRead, APowerCutInARepairKeepsTheFloor) {
  // Builds a new disk for each cut, with a good first copy and a second one cut short within its
  // CRC.
  const auto make = [] {
    auto disk = Unit();
    disk->WriteFile(kFirst, integrity::FloorCopyText(6));
    disk->WriteFile(kSecond, "6 0000");
    return disk;
  };
  int mutations = 0;
  {
    const auto disk = make();
    FaultyFileSystem counting(*disk);
    // Proves that the counted run did make the repair; without one, the loop would have no cut
    // points inside it.
    EXPECT_TRUE(integrity::ReleaseFloor(counting, kFirst, kSecond).Read().repaired[1]);
    mutations = counting.Mutations();
  }
  for (int cut = 0; cut <= mutations; ++cut) {
    SCOPED_TRACE("power cut after " + std::to_string(cut) + " of " + std::to_string(mutations));
    const auto disk = make();
    {
      FaultyFileSystem files(*disk);
      files.CutPowerAfter(cut);
      // The floor comes from the good first copy, so even a repair that loses power must still
      // return 6.
      EXPECT_EQ(integrity::ReleaseFloor(files, kFirst, kSecond).Read().floor, 6u);
    }
    disk->LoseUnsyncedChanges();
    const integrity::FloorReading reading = integrity::ReleaseFloor(*disk, kFirst, kSecond).Read();
    EXPECT_FALSE(reading.fault);
    EXPECT_EQ(reading.floor, 6u);
  }
}

}  // namespace
