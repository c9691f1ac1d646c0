#include "integrity/release_floor.h"

#include <algorithm>
#include <cstdio>
#include <memory>

#include "integrity/crc32.h"
#include "integrity/release_counter.h"
#include "platform/text.h"

namespace integrity {

namespace {

uint32_t DigitsCrc(std::string_view digits) {
  return Crc32(reinterpret_cast<const uint8_t*>(digits.data()), digits.size());
}

std::string Hex8(uint32_t value) {
  char text[9];
  std::snprintf(text, sizeof text, "%08x", value);
  return text;
}

}  // namespace

std::string FloorCopyText(uint32_t floor) {
  const std::string digits = std::to_string(floor);
  return digits + " " + Hex8(DigitsCrc(digits)) + "\n";
}

bool ParseFloorCopy(std::string_view bytes, uint32_t* floor) {
  const size_t blank = bytes.find(' ');
  if (blank == std::string_view::npos || bytes.size() != blank + 10 || bytes.back() != '\n') {
    return false;
  }
  const std::string_view digits = bytes.substr(0, blank);
  uint32_t value = 0;
  // The CRC is compared as text: one spelling only, lower-case.
  if (!ParseCounterDigits(digits, &value) ||
      bytes.substr(blank + 1, 8) != Hex8(DigitsCrc(digits))) {
    return false;
  }
  *floor = value;
  return true;
}

const char* FloorCopyName(FloorCopy copy) {
  switch (copy) {
    case FloorCopy::kGood:
      return "good";
    case FloorCopy::kMissing:
      return "missing";
    case FloorCopy::kDamaged:
      return "damaged";
    case FloorCopy::kUnreadable:
      return "unreadable";
  }
  return "?";
}

ReleaseFloor::ReleaseFloor(platform::FileSystem& files, std::u16string_view first,
                           std::u16string_view second)
    : files_(files), paths_{std::u16string(first), std::u16string(second)} {}

FloorCopy ReleaseFloor::ReadCopy(std::u16string_view path, uint32_t* floor) {
  std::unique_ptr<platform::File> file;
  const platform::Error opened = files_.Open(path, platform::OpenMode::kRead, &file);
  if (opened == platform::Error::kNotFound) return FloorCopy::kMissing;
  if (opened != platform::Error::kOk) return FloorCopy::kUnreadable;
  std::string bytes;
  char buffer[kMaxFloorCopyBytes + 1];
  for (;;) {
    size_t got = 0;
    if (file->Read(buffer, sizeof buffer, &got) != platform::Error::kOk) {
      return FloorCopy::kUnreadable;
    }
    if (got == 0) break;
    bytes.append(buffer, got);
    if (bytes.size() > kMaxFloorCopyBytes) return FloorCopy::kDamaged;
  }
  return ParseFloorCopy(bytes, floor) ? FloorCopy::kGood : FloorCopy::kDamaged;
}

platform::Error ReleaseFloor::WriteCopy(std::u16string_view path, uint32_t floor) {
  // A leftover "NAME.new" of a cut is never read as the copy.
  return platform::ReplaceWithBytes(files_, path, FloorCopyText(floor));
}

FloorReading ReleaseFloor::Read() {
  FloorReading reading;
  bool any_present = false, any_good = false;
  for (size_t i = 0; i < 2; ++i) {
    reading.copies[i] = ReadCopy(paths_[i], &reading.values[i]);
    if (reading.copies[i] != FloorCopy::kMissing) any_present = true;
    if (reading.copies[i] == FloorCopy::kGood) {
      any_good = true;
      reading.floor = std::max(reading.floor, reading.values[i]);
    }
  }
  if (!any_good) {
    reading.fault = any_present;
    return reading;
  }
  for (size_t i = 0; i < 2; ++i) {
    if (reading.copies[i] == FloorCopy::kGood && reading.values[i] == reading.floor) continue;
    reading.repair_errors[i] = WriteCopy(paths_[i], reading.floor);
    reading.repaired[i] = reading.repair_errors[i] == platform::Error::kOk;
  }
  return reading;
}

FloorRaise ReleaseFloor::Raise(uint32_t counter, platform::Error* error) {
  if (error != nullptr) *error = platform::Error::kOk;
  const FloorReading reading = Read();
  if (reading.fault) return FloorRaise::kFault;
  if (counter <= reading.floor) return FloorRaise::kKept;
  // The first copy holds the new floor durably before the second is
  // touched: a cut between them leaves the new floor in one copy.
  for (const std::u16string& path : paths_) {
    const platform::Error written = WriteCopy(path, counter);
    if (written != platform::Error::kOk) {
      if (error != nullptr) *error = written;
      return FloorRaise::kFailed;
    }
  }
  return FloorRaise::kRaised;
}

std::string ReleaseFloor::Describe(const FloorReading& reading) const {
  std::string text = reading.fault ? "floor unknown" : "floor " + std::to_string(reading.floor);
  for (size_t i = 0; i < 2; ++i) {
    const bool lower = reading.copies[i] == FloorCopy::kGood && reading.values[i] != reading.floor;
    if (reading.copies[i] == FloorCopy::kGood && !lower) continue;
    if (reading.copies[i] == FloorCopy::kMissing && !reading.fault && !reading.repaired[i] &&
        reading.repair_errors[i] == platform::Error::kOk) {
      continue;  // neither copy yet: no floor
    }
    text += "; " + platform::ToUtf8(paths_[i]) + ": ";
    text += lower ? "held " + std::to_string(reading.values[i]) : FloorCopyName(reading.copies[i]);
    if (reading.repaired[i]) {
      text += ", repaired";
    } else if (reading.repair_errors[i] != platform::Error::kOk) {
      text += std::string(", not repaired (") + platform::ErrorName(reading.repair_errors[i]) + ")";
    }
  }
  return text;
}

}  // namespace integrity
