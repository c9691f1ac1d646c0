// Tests of the package checks: CRC-32 over buffers and files, reading version
// manifests and the version decision, and how two CRC manifests differ.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "integrity/crc32.h"
#include "integrity/crc_difference.h"
#include "integrity/version_manifest.h"
#include "platform/file_system.h"
#include "platform/unit_root.h"
#include "tests/support/faulty_file_system.h"
#include "tests/support/temp_folder.h"

namespace {

// ---------------------------------------------------------------------------
// Helpers

void WriteFile(const std::string& path, std::string_view content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  ASSERT_TRUE(out) << "cannot write " << path;
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  ASSERT_TRUE(out) << "cannot write " << path;
}

const uint8_t* Bytes(std::string_view text) {
  return reinterpret_cast<const uint8_t*>(text.data());
}

// The register after `size` bytes, one Crc32AddByte at a time.
uint32_t ByteByByte(uint32_t crc, const uint8_t* data, size_t size) {
  for (size_t i = 0; i < size; ++i) Crc32AddByte(data[i], crc);
  return crc;
}

// Random bytes from a fixed random state.
std::vector<uint8_t> RandomBytes(size_t size, uint32_t state) {
  std::mt19937 random(state);
  std::vector<uint8_t> bytes(size);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
  return bytes;
}

// ---------------------------------------------------------------------------
// CRC-32 of buffers

TEST(Crc32Buffer, CheckValueByteByByteAndInOnePiece) {
  const std::string_view check = "123456789";
  uint32_t crc = 0xFFFFFFFFu;
  for (const char c : check) Crc32AddByte(static_cast<uint8_t>(c), crc);
  EXPECT_EQ(~crc, 0xCBF43926u);
  EXPECT_EQ(~Crc32AddBytes(0xFFFFFFFFu, Bytes(check), check.size()), 0xCBF43926u);
  EXPECT_EQ(Crc32(Bytes(check), check.size()), 0xCBF43926u);
}

TEST(Crc32Buffer, KnownValues) {
  const struct {
    std::string_view text;
    uint32_t crc;
  } cases[] = {
      {"", 0x00000000u},
      {"a", 0xE8B7BE43u},
      {"abc", 0x352441C2u},
      {"The quick brown fox jumps over the lazy dog", 0x414FA339u},
      {std::string_view("\0", 1), 0xD202EF8Du},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Crc32(Bytes(c.text), c.text.size()), c.crc) << "\"" << c.text << "\"";
    EXPECT_EQ(~ByteByByte(0xFFFFFFFFu, Bytes(c.text), c.text.size()), c.crc)
        << "\"" << c.text << "\"";
  }
}

// Every length from 0 to 700 and a spread of longer ones up to about 5000,
// each from 16 different start offsets (so most starts are unaligned).
TEST(Crc32Buffer, AddBytesMatchesByteByByteForManyLengthsAndStarts) {
  const std::vector<uint8_t> data = RandomBytes(5200, 1);
  std::vector<size_t> lengths;
  for (size_t n = 0; n <= 700; ++n) lengths.push_back(n);
  for (size_t n = 701; n <= 5000; n += 97) lengths.push_back(n);
  lengths.insert(lengths.end(), {1023, 1024, 1025, 2047, 2048, 2049, 4095, 4096, 4097, 5000});
  for (size_t start = 0; start < 16; ++start) {
    for (const size_t n : lengths) {
      const uint8_t* p = data.data() + start;
      ASSERT_EQ(Crc32AddBytes(0xFFFFFFFFu, p, n), ByteByByte(0xFFFFFFFFu, p, n))
          << "start " << start << ", length " << n;
    }
  }
}

// The register may hold anything on entry: a chunk continues where the
// previous one left off, wherever it is split.
TEST(Crc32Buffer, AddBytesContinuesFromAnyRegisterAndSplitPoint) {
  const std::vector<uint8_t> data = RandomBytes(5003, 2);
  const uint32_t starts[] = {0xFFFFFFFFu, 0x00000000u, 0x12345678u, 0x80000001u};
  const size_t sizes[] = {1, 15, 16, 17, 63, 64, 65, 255, 256, 257, 1000, 4096, 5003};
  const size_t splits[] = {0, 1, 3, 7, 8, 13, 16, 31, 64, 100, 255, 1024, 2500, 4097, 5003};
  for (const uint32_t initial : starts) {
    for (const size_t size : sizes) {
      const size_t offset = size % 7;  // unaligned for most sizes
      const uint8_t* p = data.data() + offset;
      const size_t n = std::min(size, data.size() - offset);
      const uint32_t expected = ByteByByte(initial, p, n);
      ASSERT_EQ(Crc32AddBytes(initial, p, n), expected)
          << "register " << initial << ", length " << n;
      for (const size_t split : splits) {
        if (split > n) continue;
        const uint32_t first = Crc32AddBytes(initial, p, split);
        EXPECT_EQ(Crc32AddBytes(first, p + split, n - split), expected)
            << "register " << initial << ", length " << n << ", split at " << split;
        // The byte update can take over from the bulk one, and the reverse.
        EXPECT_EQ(ByteByByte(first, p + split, n - split), expected)
            << "register " << initial << ", length " << n << ", split at " << split;
        EXPECT_EQ(Crc32AddBytes(ByteByByte(initial, p, split), p + split, n - split), expected)
            << "register " << initial << ", length " << n << ", split at " << split;
      }
    }
  }
}

// ---------------------------------------------------------------------------
// CRC-32 of files

class Crc32File : public testing::Test {
 protected:
  // Runs Crc32OfFile with the output preset to a value it must overwrite.
  uint32_t Sum(std::u16string_view path, uint32_t* crc) {
    *crc = 0xDEADBEEFu;
    return Crc32OfFile(files_, path, crc);
  }

  testing_support::TempFolder dir_{"integrity"};
  platform::UnitRoot root_{dir_.path()};
  platform::PosixFileSystem files_{root_};
};

TEST_F(Crc32File, EmptyFileGivesZeroAndSucceeds) {
  WriteFile(dir_.Path("empty.bin"), "");
  uint32_t crc = 0;
  EXPECT_EQ(Sum(u"\\empty.bin", &crc), 0u);
  EXPECT_EQ(crc, 0x00000000u);
}

TEST_F(Crc32File, CheckValueOfAFile) {
  WriteFile(dir_.Path("check.txt"), "123456789");
  uint32_t crc = 0;
  EXPECT_EQ(Sum(u"\\check.txt", &crc), 0u);
  EXPECT_EQ(crc, 0xCBF43926u);
}

// Files around and over one read chunk give the checksum of the whole
// contents in one piece.
TEST_F(Crc32File, FilesOfManySizesMatchTheOnePieceChecksum) {
  const std::vector<uint8_t> data = RandomBytes(2 * kCrcChunk + 7, 3);
  const size_t sizes[] = {1,
                          4096,
                          kCrcChunk - 1,
                          kCrcChunk,
                          kCrcChunk + 1,
                          kCrcChunk + 12345,
                          2 * kCrcChunk,
                          2 * kCrcChunk + 7};
  for (const size_t size : sizes) {
    WriteFile(dir_.Path("data.bin"),
              std::string_view(reinterpret_cast<const char*>(data.data()), size));
    uint32_t crc = 0;
    EXPECT_EQ(Sum(u"\\data.bin", &crc), 0u) << "size " << size;
    EXPECT_EQ(crc, Crc32(data.data(), size)) << "size " << size;
    EXPECT_EQ(crc, ~ByteByByte(0xFFFFFFFFu, data.data(), size)) << "size " << size;
  }
}

// A file that cannot be opened: a non-zero result and a checksum of 0.
TEST_F(Crc32File, UnopenableFilesGiveAnErrorAndZero) {
  ASSERT_TRUE(std::filesystem::create_directory(dir_.Path("Folder")));
  WriteFile(dir_.Path("target.bin"), "the target's bytes");
  ASSERT_EQ(symlink(dir_.Path("target.bin").c_str(), dir_.Path("link.bin").c_str()), 0);
  ASSERT_EQ(symlink(dir_.Path("gone.bin").c_str(), dir_.Path("dangling.bin").c_str()), 0);
  const struct {
    std::u16string path;
    const char* what;
  } cases[] = {
      {u"\\missing.bin", "a missing file"},
      {u"\\Missing\\file.bin", "a file in a missing folder"},
      {u"\\link.bin", "a symbolic link to a file (not read through)"},
      {u"\\dangling.bin", "a dangling symbolic link"},
      {u"\\Folder", "a folder"},
  };
  for (const auto& c : cases) {
    uint32_t crc = 0;
    EXPECT_NE(Sum(c.path, &crc), 0u) << c.what;
    EXPECT_EQ(crc, 0x00000000u) << c.what;
  }
}

// A read that fails before the end leaves no checksum and no digest: a sum
// of the first bytes would stand for a file the unit did not read.
TEST_F(Crc32File, AReadThatFailsPartWayGivesItsErrorAndZero) {
  const std::vector<uint8_t> data = RandomBytes(kCrcChunk + 10, 4);
  WriteFile(dir_.Path("data.bin"),
            std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
  testing_support::FaultyFileSystem files(files_);
  files.FailNth(testing_support::FaultyFileSystem::Op::kRead, 2, platform::Error::kIo);
  integrity::FileDigests digests;
  uint32_t crc = 0xDEADBEEFu;
  EXPECT_EQ(Crc32OfFile(files, u"\\data.bin", &crc, &digests),
            static_cast<uint32_t>(platform::Error::kIo));
  EXPECT_EQ(crc, 0u);
  EXPECT_TRUE(digests.empty());
}

// ---------------------------------------------------------------------------
// Reading version manifests

using Fields = std::array<std::string, VersionTable::kFields>;

TEST(VersionManifestParse, SplitsTheFields) {
  const std::string hundred(100, 'A');
  const struct {
    std::string text;
    Fields fields;
  } cases[] = {
      {"", {}},
      {"VD4|1|a|b|c", {"VD4", "1", "a", "b", "c"}},
      // An underscore is an ordinary byte in fields 0 to 4.
      {"VD4|1_2|a|b|c", {"VD4", "1_2", "a", "b", "c"}},
      {"VD4_TPEG|1|a_x|b_y|c_z", {"VD4_TPEG", "1", "a_x", "b_y", "c_z"}},
      // From the end of field 4 on it separates as "|" does.
      {"VD4|1|a|b|c|X_RA2T09_7", {"VD4", "1", "a", "b", "c", "X", "RA2T09", "7"}},
      {"VD4|1|a|b|c|X|RA2T09|7", {"VD4", "1", "a", "b", "c", "X", "RA2T09", "7"}},
      {"VD4|1|a|b|c|X_RA2T09|7", {"VD4", "1", "a", "b", "c", "X", "RA2T09", "7"}},
      {"VD4|1|a|b|c|_RA2T09", {"VD4", "1", "a", "b", "c", "", "RA2T09"}},
      {"VD4|1|a|b|c|X_", {"VD4", "1", "a", "b", "c", "X"}},
      // CR and LF belong to the field they stand in.
      {"VD4|1|a|b|c|X_RA2T09_7\r\n", {"VD4", "1", "a", "b", "c", "X", "RA2T09", "7\r\n"}},
      {"VD4|1|a|b|c\r\n", {"VD4", "1", "a", "b", "c\r\n"}},
      {"VD4|1\r\n|a", {"VD4", "1\r\n", "a"}},
      // Bytes after an eighth separator are dropped.
      {"VD4|1|a|b|c|X_RA2T09_7_extra|more", {"VD4", "1", "a", "b", "c", "X", "RA2T09", "7"}},
      {"||||||||dropped", {}},
      // A zero byte ends the text.
      {std::string("VD4|1|a\0|b|c", 12), {"VD4", "1", "a"}},
      {std::string("\0VD4|1|a|b|c", 12), {}},
      // Only the first 100 bytes count.
      {"VD4|" + std::string(96, '9') + "8|a|b|c", {"VD4", std::string(96, '9')}},
      {"VD4|1|a|b|c|" + std::string(88, 'x') + "Y_RA2T09",
       {"VD4", "1", "a", "b", "c", std::string(88, 'x')}},
      // A field of 100 bytes (only possible without any separator) keeps 99.
      {hundred, {std::string(99, 'A')}},
      {hundred + "|1", {std::string(99, 'A')}},
      {"|" + std::string(99, 'B'), {"", std::string(99, 'B')}},
  };
  for (const auto& c : cases) {
    const VersionTable table = ParseVersionManifest(c.text);
    for (size_t f = 0; f < VersionTable::kFields; ++f) {
      EXPECT_EQ(table.field[f], c.fields[f]) << "field " << f << " of \"" << c.text << "\"";
    }
  }
}

TEST(VersionManifestParse, ADifferenceAfterTheFirstHundredBytesIsIgnored) {
  const std::string prefix = "VD4|2|a|b|c|X_RA2T09_" + std::string(79, '7');
  ASSERT_EQ(prefix.size(), 100u);
  const VersionTable one = ParseVersionManifest(prefix + "ONE");
  const VersionTable other = ParseVersionManifest(prefix + "OTHER_more|fields");
  EXPECT_EQ(one.field, other.field);
  EXPECT_EQ(one.field, ParseVersionManifest(prefix).field);
}

TEST(VersionManifestParse, TagSuffixesAreRemovedFromFieldZeroOnly) {
  const struct {
    std::string tag;
    std::string kept;
  } cases[] = {
      {"VD4", "VD4"},
      {"VD4_TPEG", "VD4"},
      {"VD4UP_RAT", "VD4UP"},
      {"VD4UP_TPEG_RAT", "VD4UP"},
      {"VD4_RAT_TPEG", "VD4"},
      {"_TPEGVD4_RAT_TPEG", "VD4"},
      {"VD4_TPEG_TPEG", "VD4"},
      {"_TPEG", ""},
      {"_RAT", ""},
      {"VD4_tpeg", "VD4_tpeg"},  // case-sensitive
      {"VD4_Rat", "VD4_Rat"},
      {"VD4_TPE", "VD4_TPE"},
      {"VD4_RA", "VD4_RA"},
      {"VD4__TPEGX", "VD4_X"},
      // One pass from left to right: what a removal joins up stays.
      {"_T_RATPEG", "_TPEG"},
      {"__RATRAT", "_RAT"},
  };
  for (const auto& c : cases) {
    VersionTable table = ParseVersionManifest(c.tag + "|1_TPEG|a_RAT|b|c|X_TPEG_RA2T09");
    RemoveTagSuffixes(table);
    EXPECT_EQ(table.field[0], c.kept) << c.tag;
    EXPECT_EQ(table.field[1], "1_TPEG") << c.tag;
    EXPECT_EQ(table.field[2], "a_RAT") << c.tag;
    EXPECT_EQ(table.field[6], "TPEG") << c.tag;
  }
}

TEST(VersionManifestParse, PackageUsableOnlyWithFieldsZeroToFour) {
  const struct {
    std::string text;
    bool usable;
  } cases[] = {
      {"VD4|1|a|b|c", true},
      {"VD4UP_RAT|1|a|b|c", true},
      {"VD4|1|a|b|c|X_RA2T09_7", true},
      {"", false},
      {"VD4", false},
      {"VD4|1|a|b", false},  // fewer than five fields
      {"VD4|1|a|b|", false},
      {"VD4||a|b|c", false},
      {"VD4|1||b|c", false},
      {"VD4|1|a||c", false},
      {"|1|a|b|c", false},
      {"_TPEG|1|a|b|c", false},  // field 0 empty once the suffix is gone
      {"_RAT_TPEG|1|a|b|c", false},
      {std::string("VD4|1|a|b\0|c", 12), false},
      {"VD4|" + std::string(96, '1') + "|a|b|c", false},  // fields 2 to 4 past byte 100
  };
  for (const auto& c : cases) {
    VersionTable table = ParseVersionManifest(c.text);
    RemoveTagSuffixes(table);
    EXPECT_EQ(PackageVersionUsable(table), c.usable) << "\"" << c.text << "\"";
  }
}

// ---------------------------------------------------------------------------
// The version decision

constexpr int kUntouched = -7;  // modelMatch before the decision

struct Decision {
  int result;
  int model_match;
};

// Reads both texts as the run does (split, then suffixes removed) and decides.
Decision Decide(const std::string& package_text, const std::string& installed_text) {
  VersionTable package = ParseVersionManifest(package_text);
  VersionTable installed = ParseVersionManifest(installed_text);
  RemoveTagSuffixes(package);
  RemoveTagSuffixes(installed);
  int model_match = kUntouched;
  const int result = DecideVersion(package, installed, &model_match);
  return {result, model_match};
}

TEST(VersionManifestDecision, Cases) {
  const struct {
    std::string package;
    std::string installed;
    int result;
    int model_match;
  } cases[] = {
      // Field 1 decides between newer, same and older.
      {"VD4|2|a|b|c", "VD4|1|a|b|c", 1, 1},
      {"VD4|2|a|b|c", "VD4|2|a|b|c", 0, 1},
      {"VD4|2|a|b|c", "VD4|3|a|b|c", -1, 1},
      // Fields 2 to 4 and 7 are not compared.
      {"VD4|2|a|b|c|X_RA2T09_7", "VD4|2|d|e|f|X_RA2T09_8", 0, 1},
      // Field 1 is text: 1.10 sorts before 1.9; a longer text that begins
      // with the shorter is greater; bytes compare unsigned.
      {"VD4|1.10|a|b|c", "VD4|1.9|a|b|c", -1, 1},
      {"VD4|1.9|a|b|c", "VD4|1.10|a|b|c", 1, 1},
      {"VD4|1.1|a|b|c", "VD4|1.10|a|b|c", -1, 1},
      {"VD4|1.10|a|b|c", "VD4|1.1|a|b|c", 1, 1},
      {"VD4|10|a|b|c", "VD4|9|a|b|c", -1, 1},
      {"VD4|\xC0|a|b|c", "VD4|A|a|b|c", 1, 1},
      {"VD4|A|a|b|c", "VD4|\xC0|a|b|c", -1, 1},
      // Tag suffixes are gone before the comparison.
      {"VD4_TPEG|2|a|b|c", "VD4|2|a|b|c", 0, 1},
      {"VD4|2|a|b|c", "VD4_TPEG|2|a|b|c", 0, 1},
      {"VD4UP_RAT|2|a|b|c", "VD4UP|1|a|b|c", 1, 1},
      {"VD4UP|2|a|b|c", "VD4UP_TPEG_RAT|3|a|b|c", -1, 1},
      // CR LF in the last field: when that is field 1 the versions differ,
      // when it is field 6 the model codes do.
      {"VD4|2\r\n", "VD4|2", 1, 1},
      {"VD4|2", "VD4|2\r\n", -1, 1},
      {"VD4|2|a|b|c|X_RA2T09\r\n", "VD4|2|a|b|c|X_RA2T09", 2, 0},
      {"VD4|2|a|b|c|X_RA2T09_7\r\n", "VD4|2|a|b|c|X_RA2T09_7", 0, 1},
      // Crossed tags: 1 whatever the versions, models and codes.
      {"VD4UP|1|a|b|c", "VD4|9|a|b|c", 1, kUntouched},
      {"VD4|1|a|b|c", "VD4UP|9|a|b|c", 1, kUntouched},
      {"VD4UP_TPEG|1|a|b|c|X_RA2T09", "VD4_RAT|9|a|b|c|Y_RA2T10", 1, kUntouched},
      // Another product.
      {"VD4|2|a|b|c", "VD4X|1|a|b|c", 2, kUntouched},
      {"VD4X|2|a|b|c", "VD4|1|a|b|c", 2, kUntouched},
      {"VD4UPX|2|a|b|c", "VD4|1|a|b|c", 2, kUntouched},
      {"vd4|2|a|b|c", "VD4|1|a|b|c", 2, kUntouched},
      {"|2|a|b|c", "VD4|1|a|b|c", 2, kUntouched},
      {"VD4X|2|a|b|c", "VD4X|1|a|b|c", 1, 1},  // same unknown tag: compared as usual
      // No installed product tag: -2, modelMatch left alone.
      {"VD4|2|a|b|c", "", -2, kUntouched},
      {"VD4|2|a|b|c", "|1|a|b|c", -2, kUntouched},
      {"VD4|2|a|b|c", "_TPEG|1|a|b|c", -2, kUntouched},
      {"VD4|2|a|b|c", std::string("\0VD4|1|a|b|c", 12), -2, kUntouched},
      {"", "", -2, kUntouched},
      // Model codes that differ and are no compatible pair.
      {"VD4|2|a|b|c|X_RA2T09", "VD4|1|a|b|c|X_RA2T10", 2, 0},
      {"VD4|2|a|b|c|X_RA1T", "VD4|1|a|b|c|X_RA2T", 2, 0},
      {"VD4|2|a|b|c|X_RA3T09", "VD4|1|a|b|c|X_RA2T10", 2, 0},
      {"VD4|2|a|b|c|X_RA1T", "VD4|1|a|b|c", 2, 0},
      {"VD4|2|a|b|c|X_ra2t09", "VD4|1|a|b|c|X_RA2T09", 2, 0},
      // Field 5: only with field 6 present in the installed manifest, and
      // only a non-empty field 5 of the package.
      {"VD4|2|a|b|c|X", "VD4|1|a|b|c|Y", 1, 1},
      {"VD4|2|a|b|c|X_", "VD4|1|a|b|c|Y_", 1, 1},
      {"VD4|2|a|b|c|X_RA2T09", "VD4|1|a|b|c|Y_RA2T09", 2, 1},
      {"VD4|2|a|b|c|X_RA2T09", "VD4|1|a|b|c|_RA2T09", 2, 1},
      {"VD4|2|a|b|c|X_RA2T09", "VD4|2|a|b|c|X_RA2T09", 0, 1},
      {"VD4|2|a|b|c|_RA2T09", "VD4|1|a|b|c|Y_RA2T09", 1, 1},
      {"VD4|1|a|b|c|_RA2T09", "VD4|2|a|b|c|Y_RA2T09", -1, 1},
      {"VD4|2|a|b|c", "VD4|1|a|b|c|Y_RA1T_7", 2, 0},  // field 6 differs first
  };
  for (const auto& c : cases) {
    const Decision d = Decide(c.package, c.installed);
    EXPECT_EQ(d.result, c.result) << "package \"" << c.package << "\", installed \"" << c.installed
                                  << "\"";
    EXPECT_EQ(d.model_match, c.model_match)
        << "package \"" << c.package << "\", installed \"" << c.installed << "\"";
  }
}

// Each compatible pair, in both orders and with the package's version
// smaller, is taken as newer before fields 1 and 5 are looked at.
TEST(VersionManifestDecision, CompatibleModelPairsInBothOrders) {
  const struct {
    std::string one;
    std::string other;
  } pairs[] = {
      {"RA2T09", "RA3T09"}, {"RA2T09", ""},     {"RA3T09", ""},       {"RA1T", "RA1T10"},
      {"RB2T", "RB2T10"},   {"RA2T", "RA2T10"}, {"RB2T09", "RB2T10"}, {"LC4DT09", "LC4DT10"},
  };
  // field 1, then field 5 (a different one on each side where there is a field 6)
  const auto manifest = [](const std::string& version, const std::string& code,
                           const std::string& model) {
    return "VD4|" + version + "|a|b|c" + (model.empty() ? "" : "|" + code + "_" + model + "_7");
  };
  for (const auto& pair : pairs) {
    const std::string orders[2][2] = {{pair.one, pair.other}, {pair.other, pair.one}};
    for (const auto& order : orders) {
      for (const char* older : {"1", "0.9"}) {
        const Decision d = Decide(manifest(older, "P", order[0]), manifest("2", "Q", order[1]));
        EXPECT_EQ(d.result, 1) << "package " << order[0] << " over installed " << order[1];
        EXPECT_EQ(d.model_match, 1) << "package " << order[0] << " over installed " << order[1];
      }
    }
  }
}

// The force marker turns every decision but the same version into a newer
// one; then newer goes on, same and older ask, another product is refused.
TEST(VersionManifestDecision, ForceMarkerAndAction) {
  namespace d = version_decision;
  const struct {
    int decision;
    VersionAction plain;
    VersionAction forced;
  } cases[] = {
      {d::kNoInstalledProduct, VersionAction::kGoOn, VersionAction::kGoOn},
      {d::kOlder, VersionAction::kAskOlder, VersionAction::kGoOn},
      {d::kSame, VersionAction::kAskSame, VersionAction::kAskSame},
      {d::kNewer, VersionAction::kGoOn, VersionAction::kGoOn},
      {d::kOtherProduct, VersionAction::kRefuse, VersionAction::kGoOn},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ApplyForceMarker(c.decision, false), c.decision) << c.decision;
    EXPECT_EQ(ApplyForceMarker(c.decision, true), c.decision == d::kSame ? d::kSame : d::kNewer)
        << c.decision;
    EXPECT_EQ(ActionForDecision(ApplyForceMarker(c.decision, false)), c.plain) << c.decision;
    EXPECT_EQ(ActionForDecision(ApplyForceMarker(c.decision, true)), c.forced) << c.decision;
  }
}

TEST(VersionManifestDecision, EveryDecisionHasADescription) {
  for (const int decision : {-2, -1, 0, 1, 2}) {
    ASSERT_NE(DescribeDecision(decision), nullptr) << decision;
    EXPECT_NE(std::string(DescribeDecision(decision)), "") << decision;
  }
  EXPECT_NE(std::string(DescribeDecision(5)), std::string(DescribeDecision(1)));
}

// ---------------------------------------------------------------------------
// CRC manifest differences

TEST(CrcDifferences, PairsLinesByPathAndNamesWholeManifestFaults) {
  using integrity::CrcDifferenceKind;
  using integrity::ManifestFault;
  struct File {
    CrcDifferenceKind kind;
    std::string file, package_crc, unit_crc;
  };
  struct Case {
    const char* name;
    std::string unit, package;
    std::vector<File> files;
    std::vector<ManifestFault> faults;
  };
  const std::vector<Case> cases = {
      {"equal", "0x00000001\\A\\x\r", "0x00000001\\A\\x\r", {}, {}},
      {"a path listed twice, in the other order",
       "0x00000001\\A\\x\r0x00000002\\A\\x\r",
       "0x00000002\\A\\x\r0x00000001\\A\\x\r",
       {},
       {ManifestFault::kOrder}},
      // The equal checksums pair first; what is left is one changed file.
      {"a path listed twice, one line changed",
       "0x00000001\\A\\x\r0x00000003\\A\\x\r",
       "0x00000003\\A\\x\r0x00000009\\A\\x\r",
       {{CrcDifferenceKind::kChanged, "\\A\\x", "0x00000009", "0x00000001"}},
       {ManifestFault::kOrder}},
      // Pairs by checksum first; then each unpaired line of the unit takes
      // the first free line of its path, past those already taken.
      {"a path listed thrice, one checksum unlisted",
       "0x00000001\\A\\x\r0x00000002\\A\\x\r0x00000003\\A\\x\r",
       "0x00000003\\A\\x\r0x00000009\\A\\x\r0x00000001\\A\\x\r",
       {{CrcDifferenceKind::kChanged, "\\A\\x", "0x00000009", "0x00000002"}},
       {ManifestFault::kOrder}},
      // What is left of the package comes in its own order, whether its
      // path is one the unit lists or not.
      {"lines left over of the unit's paths and of others",
       "0x00000001\\A\\y\r",
       "0x00000004\\A\\z\r0x00000002\\A\\y\r0x00000003\\A\\y\r0x00000005\\A\\w\r",
       {{CrcDifferenceKind::kChanged, "\\A\\y", "0x00000002", "0x00000001"},
        {CrcDifferenceKind::kNotInPackage, "\\A\\z", "0x00000004", ""},
        {CrcDifferenceKind::kNotInPackage, "\\A\\y", "0x00000003", ""},
        {CrcDifferenceKind::kNotInPackage, "\\A\\w", "0x00000005", ""}},
       {}},
      {"one file each side",
       "0x00000001\\A\\x\r0x00000002\\A\\y\r",
       "0x00000001\\A\\x\r0x00000004\\A\\z\r",
       {{CrcDifferenceKind::kNotInManifest, "\\A\\y", "", "0x00000002"},
        {CrcDifferenceKind::kNotInPackage, "\\A\\z", "0x00000004", ""}},
       {}},
      {"lower-case hex changes no file",
       "0x0000ABCD\\A\\x\r",
       "0x0000abcd\\A\\x\r",
       {},
       {ManifestFault::kHexCase}},
      {"CR LF", "0x00000001\\A\\x\r", "0x00000001\\A\\x\r\n", {}, {ManifestFault::kLineEnds}},
      {"no CR after the last line",
       "0x00000001\\A\\x\r",
       "0x00000001\\A\\x",
       {},
       {ManifestFault::kLineEnds}},
      {"an empty line",
       "0x00000001\\A\\x\r",
       "0x00000001\\A\\x\r\r",
       {},
       {ManifestFault::kOtherBytes}},
      {"a line without a checksum",
       "0x00000001\\A\\x\r",
       "0x00000001\\A\\x\rjunk\r",
       {{CrcDifferenceKind::kNotInPackage, "junk", "", ""}},
       {}},
      {"the package's empty", "0x00000001\\A\\x\r", "", {}, {ManifestFault::kPackageEmpty}},
      {"the unit's empty", "", "0x00000001\\A\\x\r", {}, {ManifestFault::kUnitEmpty}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const integrity::ManifestComparison comparison = integrity::CompareManifests(c.unit, c.package);
    EXPECT_EQ(comparison.same(), c.unit == c.package);
    ASSERT_EQ(comparison.files.size(), c.files.size());
    for (size_t i = 0; i < c.files.size(); ++i) {
      EXPECT_EQ(comparison.files[i].kind, c.files[i].kind) << i;
      EXPECT_EQ(comparison.files[i].file, c.files[i].file) << i;
      EXPECT_EQ(comparison.files[i].package_crc, c.files[i].package_crc) << i;
      EXPECT_EQ(comparison.files[i].unit_crc, c.files[i].unit_crc) << i;
    }
    EXPECT_EQ(comparison.faults, c.faults);
  }
}

// Asked for fewer, the comparison lists the first differences and counts
// the rest by kind.
TEST(CrcDifferences, ListsAsManyAsAskedAndCountsTheRest) {
  std::string unit, package;
  for (int i = 0; i < 50; ++i) {
    const std::string n = std::to_string(i);
    unit += "0x00000001\\A\\u" + n + "\r";
    unit += "0x00000001\\A\\c" + n + "\r";
    package += "0x00000002\\A\\c" + n + "\r";
    package += "0x00000001\\A\\p" + n + "\r";
  }
  const integrity::ManifestComparison all = integrity::CompareManifests(unit, package);
  ASSERT_EQ(all.files.size(), 150u);
  EXPECT_EQ(all.LeftOut(), 0u);
  for (const size_t max : {size_t{0}, size_t{1}, size_t{99}, size_t{120}, size_t{150}}) {
    SCOPED_TRACE(max);
    const integrity::ManifestComparison some = integrity::CompareManifests(unit, package, max);
    ASSERT_EQ(some.files.size(), max);
    EXPECT_EQ(some.LeftOut(), 150 - max);
    // Counted by kind, as the whole list has them past the first `max`; the
    // whole list cut down counts the same.
    std::array<size_t, 4> by_kind{};
    for (size_t i = max; i < all.files.size(); ++i) {
      ++by_kind[static_cast<size_t>(all.files[i].kind)];
    }
    EXPECT_EQ(some.left_out, by_kind);
    integrity::ManifestComparison cut = all;
    cut.ListAtMost(max);
    EXPECT_EQ(cut.files.size(), max);
    EXPECT_EQ(cut.left_out, by_kind);
    for (size_t i = 0; i < max; ++i) {
      EXPECT_EQ(some.files[i].file, all.files[i].file) << i;
      EXPECT_EQ(some.files[i].kind, all.files[i].kind) << i;
    }
    EXPECT_EQ(some.faults, all.faults);
    EXPECT_FALSE(some.same());
  }
}

TEST(CrcDifferences, APathLongerThanAnyNameIsShownByItsStart) {
  const std::string path = "\\A\\" + std::string(5000, 'n');
  const integrity::ManifestComparison comparison = integrity::CompareManifests(
      "0x00000001\\A\\x\r", "0x00000001\\A\\x\r0x00000002" + path + "\r");
  ASSERT_EQ(comparison.files.size(), 1u);
  EXPECT_EQ(comparison.files[0].file, path.substr(0, 1024) + "... (5003 bytes)");
}

TEST(CrcDifferences, OneLinePerDifferenceAndPathsThatCannotBeToldApart) {
  integrity::CrcDifference changed;
  changed.kind = integrity::CrcDifferenceKind::kChanged;
  changed.file = integrity::ShownManifestText("\\A\\tab\there");
  changed.package_crc = "0x00000001";
  changed.unit_crc = "0x00000002";
  EXPECT_EQ(integrity::DescribeCrcDifference("crcApp.ini", changed),
            "changed: \\A\\tab\\x09here (crcApp.ini says 0x00000001, the file is 0x00000002)");
  // CP949 bytes are shown as the characters they are.
  EXPECT_EQ(integrity::ShownManifestText("\\A\\\xB0\xA1.txt"), "\\A\\가.txt");

  EXPECT_EQ(integrity::PathsListedWithOtherChecksums("0x00000001\\A\\x\r0x00000002\\A\\x\r"
                                                     "0x00000003\\A\\y\r0x00000003\\A\\y\r"
                                                     "0x00000004\\A\\x\r0x00000005\\A\\z\r"),
            std::vector<std::string>{"\\A\\x"});
}

}  // namespace
