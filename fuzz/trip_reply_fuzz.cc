// The TRIP board's replies, as any bytes the serial line may bring. The
// input's first byte picks the request, its second what the one Read
// returns, and the rest is what lands in the reply buffer, including bytes
// past those the Read reports.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "fuzz/oracle.h"
#include "tests/support/fakes.h"
#include "trip/comm_port.h"
#include "trip/trip_protocol.h"

namespace {

using trip::Reply;
using trip::Request;

// Every Read fills the whole buffer with the scripted bytes and reports
// `received`: a count, possibly past the buffer, or a failure.
class ScriptedPort : public CCommPort {
 public:
  int32_t Open() override { return 0; }
  int32_t Config(uint32_t) override { return 0; }
  void Close() override {}
  int32_t Write(const uint8_t* data, uint32_t size, uint32_t) override {
    written.assign(data, data + size);
    return static_cast<int32_t>(size);
  }
  int32_t Read(uint8_t* buffer, uint32_t capacity, uint32_t) override {
    ++reads;
    std::memcpy(buffer, bytes.data(), std::min<size_t>(capacity, bytes.size()));
    return received;
  }

  Reply bytes{};
  int32_t received = 0;
  std::vector<uint8_t> written;
  int reads = 0;
};

// What the board's reply must look like, from the protocol's table.
bool ChecksOut(Request request, const Reply& reply) {
  const uint8_t code = request == Request::kInit          ? 0x11
                       : request == Request::kReadVersion ? 0xFD
                                                          : 0x13;
  const uint8_t first = request == Request::kReadVersion ? 0x7F : 0x02;
  return reply[0] == first && reply[2] == 0xA1 && reply[3] == code;
}

// The version text: the first digit of byte 9, the first of byte 10, and
// byte 11 in full.
std::string VersionText(const Reply& reply) {
  return std::string(1, std::to_string(reply[9])[0]) + std::to_string(reply[10])[0] +
         std::to_string(reply[11]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const Request request = static_cast<Request>(data[0] % 3);
  ScriptedPort port;
  // 0 to 16 bytes (one past the buffer), or the read failure.
  port.received = data[1] == 0xFF ? serial_error::kRead : data[1] % 17;
  std::memcpy(port.bytes.data(), data + 2, std::min(size - 2, port.bytes.size()));
  fakes::RecordingClock clock;  // sleeps return at once and are counted

  const Reply reply = trip::Exchange(port, clock, request);
  const std::span<const uint8_t> frame = trip::RequestFrame(request);
  Require(std::equal(frame.begin(), frame.end(), port.written.begin(), port.written.end()),
          "the request's frame is written whole");
  Require(port.reads == 1 && clock.NowMs() == trip::kReplyDelayMs,
          "one pause, then one Read, without retries");
  const size_t kept = port.received <= 0 ? 0 : std::min<size_t>(port.received, trip::kReplyBytes);
  for (size_t i = 0; i < trip::kReplyBytes; ++i) {
    Require(reply[i] == (i < kept ? port.bytes[i] : 0),
            "the reply is the bytes received, and zeros for those that did not arrive");
  }
  Require(trip::ReplyChecksOut(request, reply) == ChecksOut(request, reply),
          "a reply checks out by its bytes 0, 2 and 3");

  const trip::TripIdentity identity = trip::MakeTripModel(reply);
  Require(identity.model == trip::ModelForVehicleType(reply[7]), "the model is byte 7's");
  Require(identity.model.empty() == (reply[7] == 0 || reply[7] > 11),
          "vehicle types 1 to 11 have a model");
  Require(identity.version == VersionText(reply), "the version is written as the board does");

  trip::TripIdentity read;
  const int answered = trip::ReadTripVersion(port, clock, &read);
  Require(answered == (ChecksOut(Request::kReadVersion, reply) ? 1 : 0) &&
              read.model == identity.model && read.version == identity.version,
          "the version request gives what its reply says");
  Require(trip::TripInit(port, clock) == (ChecksOut(Request::kInit, reply) ? 1 : 0),
          "the init request checks its reply");
  Require(trip::TripUpgradeReady(port, clock) == (ChecksOut(Request::kUpgradeReady, reply) ? 1 : 0),
          "the upgrade-ready request checks its reply");
  return 0;
}
