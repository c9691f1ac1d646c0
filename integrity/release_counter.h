#pragma once

// A package's release counter: a whole number from 0 to 2^32-1 in a file of
// its own under SYSTEM (the name is the caller's, app/paths.h). A maker
// raises it when no unit may go back to the packages before; a unit with
// keys keeps the highest counter it installed as its floor
// (integrity/release_floor.h) and takes no package below it.
//
// The file holds exactly the number in decimal digits, then nothing, one LF,
// or CR LF: no sign, no blank, no leading zero ("0" alone is zero), at most
// 12 bytes. Anything else, an empty file included, is malformed and never
// read as some other number. No file is counter 0.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "integrity/signed_listing.h"
#include "platform/file_system.h"

namespace integrity {

// Ten digits and CR LF.
inline constexpr size_t kMaxReleaseCounterBytes = 12;

// The digits alone, with no line end: true and `*value` for "0" and for
// 1 to 4294967295 written without a leading zero; false for anything else.
bool ParseCounterDigits(std::string_view digits, uint32_t* value);

// The bytes of a whole counter file; false when they are malformed.
bool ParseReleaseCounter(std::string_view bytes, uint32_t* counter);

// The file as refirm-pack writes it: the digits and one LF.
std::string ReleaseCounterText(uint32_t counter);

enum class CounterVerdict {
  kAbsent,      // no file: counter 0
  kOk,          // the counter as the file gives it
  kMalformed,   // not in the format above
  kMissing,     // the listing names the file, and the card has none
  kUnlisted,    // a listing is given and does not name the file
  kChanged,     // its SHA-256 is not the one listed
  kUnreadable,  // it cannot be opened or read whole
};

// The run log's name of a verdict: "absent", "ok", "malformed", ...
const char* CounterVerdictName(CounterVerdict verdict);

// Reads the counter file `path`, below the package folder `package`, once:
// the bytes parsed are the bytes hashed. With `listing` (a unit with keys:
// the signed listing whose signature held), the counter counts only when
// the listing names the file with the SHA-256 of those bytes; an unlisted
// file is not read at all. Without it, the file is only parsed (a unit
// without keys ignores the counter; the package tool reports it).
// `*counter` is the counter for kOk, and 0 for every other verdict.
CounterVerdict ReadReleaseCounter(platform::FileSystem& files, std::u16string_view package,
                                  std::u16string_view path, const SignedListing* listing,
                                  uint32_t* counter);

}  // namespace integrity
