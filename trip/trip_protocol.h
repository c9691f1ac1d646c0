#pragma once

// The request/reply protocol of the TRIP board and the probe built on it.
//
// Three requests of fixed frames go out at 115200 baud: init, read version
// and upgrade-ready. Each is one Write (1000 ms), then a 200 ms pause, then
// one Read of up to 15 bytes (1000 ms) into a buffer of zeros: whatever that
// one Read brings is the reply, and bytes that did not arrive count as 0x00.
// There are no retries. A reply is judged on its bytes 0, 2 and 3 only.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "platform/file_system.h"
#include "trip/comm_port.h"

namespace trip {

inline constexpr uint32_t kTripBaud = 115200;
inline constexpr uint32_t kWriteTimeoutMs = 1000;
inline constexpr uint32_t kReplyDelayMs = 200;
inline constexpr uint32_t kReadTimeoutMs = 1000;
inline constexpr size_t kReplyBytes = 15;

enum class Request { kInit, kReadVersion, kUpgradeReady };

using Reply = std::array<uint8_t, kReplyBytes>;

// The bytes written for a request: 9 for init and upgrade-ready, 15 for the
// version request (its nine frame bytes and six 0x00). Fixed; nothing in
// them is computed.
std::span<const uint8_t> RequestFrame(Request request);

// True when bytes 0, 2 and 3 of the reply are those that answer the request:
// init 02 .. A1 11, read version 7F .. A1 FD, upgrade-ready 02 .. A1 13.
bool ReplyChecksOut(Request request, const Reply& reply);

// What the board's version reply says: the vehicle model code and the
// firmware version as decimal text (normally three digits).
struct TripIdentity {
  std::string model;
  std::string version;
};

// The model code of a vehicle type (reply byte 7); "" outside 1 to 11.
const char* ModelForVehicleType(uint8_t type);

// Decodes a version reply: the model from byte 7; the version from the
// decimal texts of bytes 9, 10 and 11 written at positions 0, 1 and 2 in
// turn, each write ending the text and overwriting what an earlier one left
// there (1, 2, 3 give "123"; 1, 12, 3 give "113").
TripIdentity MakeTripModel(const Reply& reply);

// Open, then Config with the rate; the Open error if there is one.
int32_t OpenTripPort(CCommPort& port, uint32_t baud);

// One request: the frame goes out, the pause, the one Read. The results of
// Write and Read are not examined beyond the count of bytes received.
Reply Exchange(CCommPort& port, platform::Clock& clock, Request request);

// 1 when the init reply checks out, else 0 (with a debug line per reply byte).
int TripInit(CCommPort& port, platform::Clock& clock);
// 1 when the version reply checks out, else 0. Either way `*identity` (when
// given) is rebuilt from the reply.
int ReadTripVersion(CCommPort& port, platform::Clock& clock, TripIdentity* identity);
// 1 when the upgrade-ready reply checks out, else 0.
int TripUpgradeReady(CCommPort& port, platform::Clock& clock);

// Results of the probe, seen from the package: its TRIP firmware against the
// board's.
inline constexpr int kProbeNewer = 1;       // newer, or the force marker is present
inline constexpr int kProbeSame = 0;        // the same version
inline constexpr int kProbeOlder = -1;      // older than the board's
inline constexpr int kProbeNoBoard = -2;    // the board did not answer the version request
inline constexpr int kProbeSkipped = -3;    // the skip marker is present
inline constexpr int kProbeOtherModel = 2;  // the board is for another vehicle model

// The marker files that count for the probe (the caller decides which do).
struct ProbeMarkers {
  bool skip = false;   // skip the board
  bool force = false;  // force the upgrade
};

// What the package holds for the board: the vehicle model code and the TRIP
// firmware version of its version manifest (fields 6 and 7).
struct TripPackage {
  std::string_view model;
  std::string_view version;
};

// The probe, in this order: the skip marker gives -3 and the force marker 1,
// both without touching the port; else the port is opened at 115200 baud
// (the result is not examined), a version reply that does not check out
// gives -2, a model other than the package's gives 2, and the package's
// version against the board's (byte-wise as strcmp, each text ending at a
// zero byte) gives -1, 0 or 1. `*identity` (when given) receives what the
// board reported, if it was asked. The port is left open: the caller closes
// it.
int ProbeTripBoard(CCommPort& port, platform::Clock& clock, const ProbeMarkers& markers,
                   const TripPackage& package, TripIdentity* identity);

}  // namespace trip
