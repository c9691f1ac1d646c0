/*
 * Computes CRC-32 checksums of bytes and of whole files, with a SHA-256 from the same reads on
 * request. Both ways of opening a file hand their result, error included, to Crc32OfOpened, which
 * reads through Crc32OfOpenFile and gives out a checksum only after a complete read. Those reads
 * share one static buffer, so two must not overlap.
 */
#include "integrity/crc32.h"

#include <isa-l/crc.h>

#include <array>
#include <memory>

namespace {

constexpr std::array<uint32_t, 256> MakeTable() {
  std::array<uint32_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    // Eight steps shift the index out of the register: 0x80 moves right seven times to 1, and the
    // eighth step makes table[128] = 0xEDB88320.
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[i] = c;
  }
  return table;
}

constexpr std::array<uint32_t, 256> kTable = MakeTable();
static_assert(kTable[1] == 0x77073096u && kTable[2] == 0xEE0E612Cu);

// The one buffer every file is read through.
uint8_t* CrcBuffer() {
  static const std::unique_ptr<uint8_t[]> buffer(new uint8_t[kCrcChunk]);
  return buffer.get();
}

}  // namespace

void Crc32AddByte(uint8_t byte, uint32_t& crc) {
  crc = (crc >> 8) ^ kTable[(crc ^ byte) & 0xFF];
}

uint32_t Crc32AddBytes(uint32_t crc, const uint8_t* data, size_t size) {
  // The library keeps the inverted register, as zlib does.
  while (size > 0) {
    const size_t n = std::min<size_t>(size, 1u << 30);
    // The two inversions cancel between pieces, so cutting the data at 1 GiB does not alter the
    // result.
    crc = ~crc32_gzip_refl(~crc, data, n);
    data += n;
    size -= n;
  }
  return crc;
}

namespace {

// The checksum of the file that `opened` opened; `path` names it for the
// digests.
uint32_t Crc32OfOpened(platform::Error opened, std::unique_ptr<platform::File> file,
                       std::u16string_view path, uint32_t* crc, integrity::FileDigests* digests) {
  *crc = 0;
  if (opened != platform::Error::kOk) return static_cast<uint32_t>(opened);
  integrity::Sha256 sha;
  uint32_t sum = 0;
  // Summed into a local, because a failed read leaves a partial checksum that must not reach the
  // caller.
  if (const platform::Error read =
          Crc32OfOpenFile(*file, &sum, digests != nullptr ? &sha : nullptr);
      read != platform::Error::kOk) {
    return static_cast<uint32_t>(read);
  }
  *crc = sum;
  if (digests != nullptr) (*digests)[std::u16string(path)] = sha.Finish();
  return 0;
}

}  // namespace

uint32_t Crc32OfFile(platform::FileSystem& files, std::u16string_view path, uint32_t* crc,
                     integrity::FileDigests* digests) {
  std::unique_ptr<platform::File> file;
  const platform::Error opened = files.Open(path, platform::OpenMode::kRead, &file);
  return Crc32OfOpened(opened, std::move(file), path, crc, digests);
}

uint32_t Crc32OfFileIn(platform::Folder& folder, std::u16string_view name, uint32_t* crc,
                       integrity::FileDigests* digests) {
  std::unique_ptr<platform::File> file;
  const platform::Error opened = folder.Open(name, platform::OpenMode::kRead, &file);
  // The joined path is a temporary that lives until the call returns; Crc32OfOpened copies it into
  // the digests before then.
  return Crc32OfOpened(opened, std::move(file),
                       digests != nullptr ? folder.path() + u"\\" + std::u16string(name) : u"", crc,
                       digests);
}

platform::Error Crc32OfOpenFile(platform::File& file, uint32_t* crc, integrity::Sha256* sha) {
  uint32_t state = 0xFFFFFFFFu;
  uint8_t* buffer = CrcBuffer();
  platform::Error error = platform::Error::kOk;
  for (;;) {
    size_t got = 0;
    error = file.Read(buffer, kCrcChunk, &got);
    // A read of no bytes is the end. An empty file thus gives ~0xFFFFFFFF = 0, the value a failure
    // also leaves, so only the returned code tells them apart.
    if (error != platform::Error::kOk || got == 0) break;
    state = Crc32AddBytes(state, buffer, got);
    if (sha != nullptr) sha->Add(buffer, got);
  }
  *crc = ~state;
  return error;
}
