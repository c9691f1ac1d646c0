#pragma once

#include <cstddef>
#include <cstdint>

namespace trip {

// CRC-16/XMODEM: polynomial 0x1021, initial value 0, no reflection, no final
// XOR ("123456789" gives 0x31C3): the value of shifting the data bits and
// sixteen zero bits through the register, computed a byte at a time.
uint16_t Crc16Xmodem(const uint8_t* data, size_t size);

}  // namespace trip
