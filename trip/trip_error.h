#pragma once

#include <cstdint>

#include "platform/words.h"

namespace trip {

// Every failure of the TRIP link, by name. The serial port, the YMODEM
// sender and its data source return them as the integers the link has
// always used (grouped by layer: -100 the port, -200 the sender's waits,
// -300 the source and the protocol); Code() is the one place a name becomes
// its integer, and kErrorWords the one place an integer gets its word.
enum class Error : int32_t {
  kFileMissing = -1,  // the firmware file could not be opened for the transfer
  kPortOther = -100,
  kPortNoDevice = -101,
  kPortBusy = -102,  // in use or not permitted
  kPortSettings = -103,
  kPortWrite = -104,
  kPortRead = -105,
  kPortStopped = -106,  // stopped from another thread
  kTimeout = -200,      // no start character, answer or byte in time
  kTries = -201,        // a block went out 10 times without being accepted
  kSource = -300,       // the data source failed
  kProtocol = -301,     // an unexpected byte instead of the start character
  kCancelled = -302,    // two CAN in a row
  kHeader = -303,       // name and size do not fit into block 0
};

constexpr int32_t Code(Error error) {
  return static_cast<int32_t>(error);
}

// The run log's words, beside the integer.
inline constexpr platform::Word<int32_t> kErrorWords[] = {
    {Code(Error::kFileMissing), "file-missing"},
    {Code(Error::kPortOther), "port-other"},
    {Code(Error::kPortNoDevice), "port-no-device"},
    {Code(Error::kPortBusy), "port-busy"},
    {Code(Error::kPortSettings), "port-settings"},
    {Code(Error::kPortWrite), "port-write"},
    {Code(Error::kPortRead), "port-read"},
    {Code(Error::kPortStopped), "port-stopped"},
    {Code(Error::kTimeout), "timeout"},
    {Code(Error::kTries), "tries"},
    {Code(Error::kSource), "source"},
    {Code(Error::kProtocol), "protocol"},
    {Code(Error::kCancelled), "cancelled"},
    {Code(Error::kHeader), "header"},
};

}  // namespace trip
