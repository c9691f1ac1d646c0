#include "trip/crc16.h"

namespace trip {
namespace {

constexpr uint32_t kPolynomial = 0x1021;

uint32_t ShiftByte(uint32_t reg, uint8_t byte) {
  for (int bit = 7; bit >= 0; --bit) {
    const bool out = (reg & 0x8000u) != 0;
    reg = ((reg << 1) | ((byte >> bit) & 1u)) & 0xFFFFu;
    if (out) reg ^= kPolynomial;
  }
  return reg;
}

}  // namespace

uint16_t Crc16Xmodem(const uint8_t* data, size_t size) {
  uint32_t reg = 0;
  for (size_t i = 0; i < size; ++i) reg = ShiftByte(reg, data[i]);
  reg = ShiftByte(reg, 0);
  reg = ShiftByte(reg, 0);
  return static_cast<uint16_t>(reg);
}

}  // namespace trip
