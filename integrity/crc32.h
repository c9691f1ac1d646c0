#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "integrity/sha256.h"
#include "platform/file_system.h"

// CRC-32/ISO-HDLC (the CRC of IEEE 802.3): reflected polynomial 0xEDB88320,
// register starting at 0xFFFFFFFF, inverted at the end. The check value of
// "123456789" is 0xCBF43926.

// The register after one more byte: crc = (crc >> 8) ^ table[(crc ^ byte) & 0xFF].
void Crc32AddByte(uint8_t byte, uint32_t& crc);

// The register after `size` more bytes; the same value as Crc32AddByte byte by
// byte, computed with carry-less multiplication where the processor has it.
uint32_t Crc32AddBytes(uint32_t crc, const uint8_t* data, size_t size);

// The finished checksum of a whole buffer.
inline uint32_t Crc32(const uint8_t* data, size_t size) {
  return ~Crc32AddBytes(0xFFFFFFFFu, data, size);
}

// Size of the one buffer that every file is read through.
constexpr size_t kCrcChunk = 5'000'000;

// The checksum of a file, read in chunks of kCrcChunk bytes into one shared
// buffer (so one thread at a time). Returns 0 and the checksum on success;
// otherwise a non-zero code (the host layer's error), whether the file
// cannot be opened or a read fails before its end, and `*crc` is 0: no
// checksum stands for a file that was not read whole. With `digests`, the
// SHA-256 of a file read whole is recorded under `path`, computed from the
// same reads.
uint32_t Crc32OfFile(platform::FileSystem& files, std::u16string_view path, uint32_t* crc,
                     integrity::FileDigests* digests = nullptr);
// The same for the file `name` of an open folder (its digest recorded under
// the folder's path and the name).
uint32_t Crc32OfFileIn(platform::Folder& folder, std::u16string_view name, uint32_t* crc,
                       integrity::FileDigests* digests = nullptr);

// The checksum of an open file from where it stands to its end, read through
// the same buffer. A read that fails gives its error, and `*crc` covers what
// was read before it. `sha` (when given) is fed the same bytes.
platform::Error Crc32OfOpenFile(platform::File& file, uint32_t* crc,
                                integrity::Sha256* sha = nullptr);
