// What vouches for an application as the install copies it: the signed
// listing's digest, or the gate's manifest line, of the copy's own bytes.

#include "integrity/copy_vouching.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "integrity/crc32.h"
#include "integrity/crc_manifest.h"
#include "integrity/sha256.h"
#include "platform/error.h"
#include "platform/text.h"
#include "tests/support/memory_file_system.h"

namespace {

using testing_support::MemoryFileSystem;

constexpr integrity::InstallLayout kLayout{u"\\SD_CARD\\SYSTEM\\App",
                                           u"\\SD_CARD\\SYSTEM\\App\\Kivelstone",
                                           u"\\NAND_FLASH\\App", u"\\NAND_FLASH\\App\\Kivelstone"};

// A copy that reads as `bytes`, or fails part-way when `fails`.
class Copy : public platform::File {
 public:
  explicit Copy(std::string bytes, bool fails = false) : bytes_(std::move(bytes)), fails_(fails) {}
  platform::Error Read(void* data, size_t size, size_t* read) override {
    if (fails_ && at_ != 0) return platform::Error::kIo;
    *read = std::min(size, bytes_.size() - at_);
    std::copy_n(bytes_.data() + at_, *read, static_cast<char*>(data));
    at_ += *read;
    return platform::Error::kOk;
  }
  platform::Error Write(const void*, size_t) override { return platform::Error::kAccessDenied; }
  platform::Error Size(uint64_t* size) override {
    *size = bytes_.size();
    return platform::Error::kOk;
  }

 private:
  std::string bytes_;
  bool fails_;
  size_t at_ = 0;
};

integrity::Sha256Digest DigestOf(const std::string& bytes) {
  integrity::Sha256 sha;
  sha.Add(bytes.data(), bytes.size());
  return sha.Finish();
}

uint32_t CrcOf(const std::string& bytes) {
  return Crc32(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

const std::string kLauncher = "the launcher";
const std::string kDeep(300000, 'd');  // read in more than one piece
const std::string kMap = "a map";

struct Case {
  const char* name;
  const char16_t* relative;
  std::string bytes;
  bool fails;
  bool vouched;
};

void Expect(integrity::CopyVouching& vouching, const Case& c) {
  SCOPED_TRACE(c.name);
  Copy copy(c.bytes, c.fails);
  EXPECT_EQ(vouching.Vouches(c.relative, copy), c.vouched);
}

TEST(CopyVouching, TheSignedListingVouchesForListedBytesOnly) {
  integrity::SignedListing listing;
  std::string clash;
  ASSERT_TRUE(integrity::SignedListing::Make(
      {{"App/Main.exe", DigestOf(kLauncher)}, {"App/Data/deep.bin", DigestOf(kDeep)}}, "unit.pem",
      &listing, &clash));
  integrity::CopyVouching vouching = integrity::CopyVouching::Signed(listing, "App");
  const Case cases[] = {
      {"as listed", u"Main.exe", kLauncher, false, true},
      {"listed in another case", u"MAIN.EXE", kLauncher, false, true},
      {"other bytes", u"Main.exe", kLauncher + "!", false, false},
      {"a deep file, read in pieces", u"Data\\deep.bin", kDeep, false, true},
      {"a deep file cut short", u"Data\\deep.bin", kDeep.substr(1), false, false},
      {"not listed", u"Data\\other.bin", kLauncher, false, false},
      {"a copy that cannot be read to its end", u"Data\\deep.bin", kDeep, true, false},
  };
  for (const Case& c : cases) Expect(vouching, c);
}

TEST(CopyVouching, TheManifestVouchesForTheFilesItListsAndLeavesTheRestToTheReadBack) {
  std::string manifest;
  manifest += ManifestLine(CrcOf(kLauncher), "\\SD_CARD\\SYSTEM\\App\\main.exe");
  manifest += ManifestLine(CrcOf(kMap), "\\SD_CARD\\SYSTEM\\App\\Kivelstone\\north.map");
  // A path listed twice: either line vouches.
  manifest += ManifestLine(CrcOf("one"), "\\SD_CARD\\SYSTEM\\App\\twice.txt");
  manifest += ManifestLine(CrcOf("two"), "\\SD_CARD\\SYSTEM\\App\\twice.txt");
  std::vector<integrity::ListedFile> lines;
  size_t bad_line = 0;
  ASSERT_TRUE(integrity::ParseAppManifest(manifest, kLayout, &lines, &bad_line)) << bad_line;
  integrity::CopyVouching vouching = integrity::CopyVouching::ByManifest(kLayout, lines);
  const Case cases[] = {
      {"as listed, the name lower-cased by the line", u"Main.exe", kLauncher, false, true},
      {"other bytes", u"Main.exe", "another launcher", false, false},
      {"in Kivelstone", u"Kivelstone\\north.map", kMap, false, true},
      {"in Kivelstone, found ignoring case", u"KIVELSTONE\\North.map", "changed", false, false},
      {"either line of a path listed twice", u"twice.txt", "two", false, true},
      {"neither line of a path listed twice", u"twice.txt", "three", false, false},
      {"a listed file that cannot be read", u"Main.exe", kLauncher, true, false},
      {"no line: the read-back holds it", u"other.exe", "anything", false, true},
      {"below Kivelstone: no line", u"Kivelstone\\Deep\\north.map", "anything", false, true},
      {"below another folder: no line", u"Data\\north.map", "anything", false, true},
  };
  for (const Case& c : cases) Expect(vouching, c);
}

TEST(CopyVouching, WithoutAListingOrAManifestEveryCopyPasses) {
  integrity::CopyVouching vouching;
  Expect(vouching, {"anything", u"Main.exe", "anything", false, true});
}

}  // namespace
