/*
 * Runs single request and reply rounds with the TRIP board and works out how a package compares
 * with the firmware on it. A round goes through Exchange, which hands back a full 15-byte reply,
 * and ReplyChecksOut then judges it against the marks of that request. ProbeTripBoard builds on
 * this: it opens the port, reads the version and compares the model before the version. No state
 * is kept between calls, so the order of requests is up to the caller, and the request functions
 * need a port that is already open.
 */
#include "trip/trip_protocol.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

#include "platform/debug_output.h"

namespace trip {
namespace {

constexpr uint8_t kInitFrame[] = {0x02, 0x04, 0xA1, 0x01, 0x00, 0x01, 0xCC, 0x00, 0x03};
constexpr uint8_t kReadVersionFrame[] = {0x02, 0x04, 0xA1, 0xFF, 0x00, 0x01, 0xCC, 0x03,
                                         0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
constexpr uint8_t kUpgradeReadyFrame[] = {0x02, 0x04, 0xA1, 0x03, 0x00, 0x01, 0xCC, 0x00, 0x03};

// Bytes 0, 2 and 3 of the reply that answers each request.
struct ReplyMark {
  uint8_t first;
  uint8_t third;
  uint8_t code;
};

ReplyMark MarkOf(Request request) {
  switch (request) {
    case Request::kInit:
      return {0x02, 0xA1, 0x11};
    case Request::kReadVersion:
      return {0x7F, 0xA1, 0xFD};
    case Request::kUpgradeReady:
      return {0x02, 0xA1, 0x13};
  }
  return {0x02, 0xA1, 0x11};  // not reached
}

// The position in the table is the vehicle type, so inserting or moving an entry changes the model
// reported for a board. Entry 0 is empty because type 0 has no model.
constexpr const char* kModels[] = {
    "",       "RA1T10", "RB2T09", "HC5T",   "LC4DT09", "LC4DT10",
    "RA2T10", "RA3T",   "RB2T10", "MD6T10", "NE7T10",  "LC4DT10",
};

// Compares as strcmp does: each text ends at its first zero byte, and bytes
// compare as unsigned char.
int CompareText(std::string_view a, std::string_view b) {
  // Without a zero byte find gives npos, for which substr keeps the whole text. "123" against
  // "113" differs at the second byte and gives a positive result.
  return a.substr(0, a.find('\0')).compare(b.substr(0, b.find('\0')));
}

}  // namespace

std::span<const uint8_t> RequestFrame(Request request) {
  switch (request) {
    case Request::kInit:
      return kInitFrame;
    case Request::kReadVersion:
      return kReadVersionFrame;
    case Request::kUpgradeReady:
      return kUpgradeReadyFrame;
  }
  return {};
}

bool ReplyChecksOut(Request request, const Reply& reply) {
  const ReplyMark mark = MarkOf(request);
  return reply[0] == mark.first && reply[2] == mark.third && reply[3] == mark.code;
}

const char* ModelForVehicleType(uint8_t type) {
  return type < std::size(kModels) ? kModels[type] : "";
}

// A number of two digits in byte 11 makes the text longer: 1, 2, 10 leave "1", then "12", then
// "1210".
TripIdentity MakeTripModel(const Reply& reply) {
  TripIdentity identity;
  identity.model = ModelForVehicleType(reply[7]);
  // Each write puts at most three digits and a terminator at positions 0, 1
  // and 2 in turn, so eight bytes hold every outcome.
  char text[8] = {};
  std::snprintf(text + 0, sizeof text - 0, "%u", static_cast<unsigned>(reply[9]));
  std::snprintf(text + 1, sizeof text - 1, "%u", static_cast<unsigned>(reply[10]));
  std::snprintf(text + 2, sizeof text - 2, "%u", static_cast<unsigned>(reply[11]));
  identity.version = text;
  return identity;
}

int32_t OpenTripPort(CCommPort& port, uint32_t baud) {
  const int32_t opened = port.Open();
  // Config needs an open port, so an Open error ends the call here.
  if (opened < 0) return opened;
  return port.Config(baud);
}

Reply Exchange(CCommPort& port, platform::Clock& clock, Request request) {
  const std::span<const uint8_t> frame = RequestFrame(request);
  port.Write(frame.data(), static_cast<uint32_t>(frame.size()), kWriteTimeoutMs);
  clock.Sleep(kReplyDelayMs);
  Reply reply{};
  const int32_t received = port.Read(reply.data(), kReplyBytes, kReadTimeoutMs);
  // Bytes that did not arrive count as 0x00, whatever a failed or short
  // Read may have left in the buffer.
  const size_t kept =
      received <= 0 ? 0 : std::min<size_t>(static_cast<size_t>(received), kReplyBytes);
  // The sign is tested before the cast, because a negative code turned into size_t would be huge
  // and min would keep all 15 bytes. With 5 bytes received, positions 5 to 14 are cleared. A lost
  // request thus shows up as zeros, which match no ReplyMark.
  for (size_t i = kept; i < kReplyBytes; ++i) reply[i] = 0x00;
  return reply;
}

int TripInit(CCommPort& port, platform::Clock& clock) {
  const Reply reply = Exchange(port, clock, Request::kInit);
  if (ReplyChecksOut(Request::kInit, reply)) {
    platform::DebugPrint("Trip init OK\n");
    return 1;
  }
  for (size_t i = 0; i < kReplyBytes; ++i) {
    platform::DebugPrint("Trip init FAIL RecvBuff[%d] = [%x]\n", static_cast<int>(i),
                         static_cast<unsigned>(reply[i]));
  }
  return 0;
}

int ReadTripVersion(CCommPort& port, platform::Clock& clock, TripIdentity* identity) {
  const Reply reply = Exchange(port, clock, Request::kReadVersion);
  int result = 0;
  if (ReplyChecksOut(Request::kReadVersion, reply)) {
    platform::DebugPrint("Read TRIP VER OK.....\n");
    result = 1;
  }
  // This runs for a rejected reply too, so the result decides whether the identity means anything:
  // a silent board gives an empty model and the version "000".
  if (identity) *identity = MakeTripModel(reply);
  return result;
}

int TripUpgradeReady(CCommPort& port, platform::Clock& clock) {
  const Reply reply = Exchange(port, clock, Request::kUpgradeReady);
  if (ReplyChecksOut(Request::kUpgradeReady, reply)) {
    platform::DebugPrint("Upgrade Ready \n");
    return 1;
  }
  platform::DebugPrint("Upgrade Not Ready \n");
  return 0;
}

int ProbeTripBoard(CCommPort& port, platform::Clock& clock, const ProbeMarkers& markers,
                   const TripPackage& package, TripIdentity* identity) {
  // Skip is tested first, so it wins when both markers are set. These two returns leave
  // `*identity` untouched.
  if (markers.skip) return kProbeSkipped;
  if (markers.force) return kProbeNewer;
  OpenTripPort(port, kTripBaud);  // a port that did not open fails the next step
  TripIdentity board;
  const int answered = ReadTripVersion(port, clock, &board);
  if (identity) *identity = board;
  if (!answered) return kProbeNoBoard;
  // Versions are compared only within one model; a mismatch ends the probe before their order is
  // looked at.
  if (CompareText(package.model, board.model) != 0) return kProbeOtherModel;
  const int order = CompareText(package.version, board.version);
  if (order < 0) return kProbeOlder;
  if (order > 0) return kProbeNewer;
  return kProbeSame;
}

}  // namespace trip
