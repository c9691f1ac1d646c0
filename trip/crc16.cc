#include "trip/crc16.h"

#include <array>

namespace trip {
namespace {

constexpr uint16_t kPolynomial = 0x1021;

// The register's next value for each top byte: a frame's CRC is on the
// line's critical path between an answer and the next frame.
constexpr std::array<uint16_t, 256> MakeTable() {
  std::array<uint16_t, 256> table{};
  for (unsigned top = 0; top < 256; ++top) {
    uint16_t reg = static_cast<uint16_t>(top << 8);
    for (int bit = 0; bit < 8; ++bit) {
      reg = static_cast<uint16_t>((reg & 0x8000u) ? (reg << 1) ^ kPolynomial : reg << 1);
    }
    table[top] = reg;
  }
  return table;
}

constexpr std::array<uint16_t, 256> kTable = MakeTable();

}  // namespace

uint16_t Crc16Xmodem(const uint8_t* data, size_t size) {
  uint16_t crc = 0;
  for (size_t i = 0; i < size; ++i) {
    crc = static_cast<uint16_t>((crc << 8) ^ kTable[((crc >> 8) ^ data[i]) & 0xFFu]);
  }
  return crc;
}

}  // namespace trip
