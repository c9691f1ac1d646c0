// The package's release counter file, as any bytes on a card may hold it,
// and a copy of the unit's floor, as a damaged medium may hand it back.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/oracle.h"
#include "integrity/release_counter.h"
#include "integrity/release_floor.h"

namespace {

// The digits of `bytes` without one line end, LF or CR LF.
std::string_view WithoutLineEnd(std::string_view bytes) {
  if (bytes.ends_with("\r\n")) return bytes.substr(0, bytes.size() - 2);
  if (bytes.ends_with('\n')) return bytes.substr(0, bytes.size() - 1);
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  uint32_t counter = 0;
  if (integrity::ParseReleaseCounter(bytes, &counter)) {
    Require(size <= integrity::kMaxReleaseCounterBytes, "a counter fits its size limit");
    // One spelling per number: what was read is the number's own digits.
    Require(WithoutLineEnd(bytes) == std::to_string(counter),
            "the digits read are the number's decimal, without a leading zero");
    uint32_t again = 0;
    Require(integrity::ParseReleaseCounter(integrity::ReleaseCounterText(counter), &again) &&
                again == counter,
            "the written counter reads as the same number");
  }

  uint32_t floor = 0;
  if (integrity::ParseFloorCopy(bytes, &floor)) {
    Require(size <= integrity::kMaxFloorCopyBytes, "a floor copy fits its size limit");
    Require(bytes == integrity::FloorCopyText(floor),
            "a good floor copy is the one its number makes");
  }
  return 0;
}
