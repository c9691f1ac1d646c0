#pragma once

#include <cstddef>
#include <cstdint>

namespace trip {

// CRC-16/XMODEM: polynomial 0x1021, initial value 0, no reflection, no final
// XOR ("123456789" gives 0x31C3). Computed bit by bit without a table by the
// augmented method: the data bits are shifted through the register, followed
// by sixteen zero bits.
uint16_t Crc16Xmodem(const uint8_t* data, size_t size);

}  // namespace trip
