#pragma once

// A package file copied into the unit's own storage, its SHA-256 taken from
// the very bytes written: what is then handed on (to a flashing library, to
// the TRIP board) is the staged copy, so what was read of the card, and the
// digest held against the signed listing, is what is used, however the card
// changes afterwards.

#include <cstdint>
#include <string_view>

#include "integrity/sha256.h"
#include "platform/file_system.h"

namespace integrity {

enum class Staged {
  kOk,
  kMissing,     // no plain file at `from`
  kUnreadable,  // it cannot be read to its end
  kNotWritten,  // the staged copy cannot be made (no room, no folder)
};

// Copies the plain file `from` to `to` (created, or emptied when it exists),
// reading `from` once; `*digest` and `*crc` (each when given) and `*size`
// describe the bytes written. After any result but kOk, `to` is deleted.
Staged StageFile(platform::FileSystem& files, std::u16string_view from, std::u16string_view to,
                 Sha256Digest* digest, uint64_t* size, uint32_t* crc = nullptr);

}  // namespace integrity
