#pragma once

// A unit's release floor: the highest release counter it has installed
// (integrity/release_counter.h), kept outside the application volume in two
// copies, so that one copy damaged, cut short or gone loses nothing. Each
// copy is a file of the number in decimal (as a counter's digits), a blank,
// the CRC-32 of those digits in eight lower-case hex digits and an LF:
// "42 2f3a6c1b\n". A copy that is anything else is damaged.
//
// What a caller may rely on:
// - Read: both copies good gives the higher; one good gives it, whatever the
//   other is; neither there gives 0. A copy present but neither good is a
//   fault: the floor is unknown, never taken as 0. A copy missing, damaged,
//   unreadable or lower than the other is written again from the floor read.
// - Raise writes the first copy and then the second, each written beside
//   itself and put in place whole and durably (FileSystem::ReplaceFile), so
//   that a power cut at any moment leaves at least one good copy holding
//   the old floor or the new one; it never lowers the floor.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/file_system.h"

namespace integrity {

// "4294967295 ffffffff\n".
inline constexpr size_t kMaxFloorCopyBytes = 20;

// A copy's bytes for `floor`.
std::string FloorCopyText(uint32_t floor);
// A copy's bytes; false when the copy is damaged.
bool ParseFloorCopy(std::string_view bytes, uint32_t* floor);

enum class FloorCopy { kGood, kMissing, kDamaged, kUnreadable };
// "good", "missing", "damaged", "unreadable".
const char* FloorCopyName(FloorCopy copy);

struct FloorReading {
  // True when a copy is present but neither is good: every package is
  // refused, as the floor cannot be known.
  bool fault = false;
  uint32_t floor = 0;                                                         // 0 with a fault
  std::array<FloorCopy, 2> copies{FloorCopy::kMissing, FloorCopy::kMissing};  // as found
  std::array<uint32_t, 2> values{};  // each good copy's floor
  // Each copy written again from the other; a repair that failed leaves the
  // floor as read (the good copy still holds it), and says why here.
  std::array<bool, 2> repaired{};
  std::array<platform::Error, 2> repair_errors{platform::Error::kOk, platform::Error::kOk};
};

enum class FloorRaise {
  kRaised,  // both copies hold the new floor
  kKept,    // the floor was already as high: nothing written
  kFault,   // the floor cannot be read (FloorReading::fault): nothing written
  kFailed,  // a write failed; the floor is the old one, or the new one
            // when only the second copy failed (a Read repairs it)
};

class ReleaseFloor {
 public:
  // The two copies' unit paths, in one folder that exists; each is written
  // through PATH.new beside it.
  ReleaseFloor(platform::FileSystem& files, std::u16string_view first, std::u16string_view second);

  FloorReading Read();
  // Raises the floor to `counter` when it is lower. `*error` (when given)
  // is the failed write's error for kFailed, kOk otherwise.
  FloorRaise Raise(uint32_t counter, platform::Error* error = nullptr);

  // The reading in words for the run log: the floor, then each copy that
  // was not good and each repair ("\_Temp\release-floor.2: damaged,
  // repaired").
  std::string Describe(const FloorReading& reading) const;

 private:
  FloorCopy ReadCopy(std::u16string_view path, uint32_t* floor);
  platform::Error WriteCopy(std::u16string_view path, uint32_t floor);

  platform::FileSystem& files_;
  std::array<std::u16string, 2> paths_;
};

}  // namespace integrity
