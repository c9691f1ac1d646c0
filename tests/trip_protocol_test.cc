// The TRIP board protocol against a scripted port: the request frames byte
// for byte, the reply checks, the decoding of the version reply and the
// probe with every one of its results.

#include "trip/trip_protocol.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/debug_output.h"
#include "platform/file_system.h"
#include "tests/support/fakes.h"
#include "trip/comm_port.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A port that records what is asked of it and answers each Read from a
// script. An empty script times out (0 bytes).
class ScriptedPort : public CCommPort {
 public:
  // The bytes and the result are set apart from each other, so a script can fill the buffer and
  // still report an error, fewer bytes than it copied, or more.
  struct Answer {
    Bytes bytes;                    // copied into the buffer, up to its capacity
    std::optional<int32_t> result;  // what Read returns; the copied count when absent
  };

  int32_t Open() override {
    calls.push_back("open");
    return open_result;
  }
  int32_t Config(uint32_t baud) override {
    calls.push_back("config " + std::to_string(baud));
    return config_result;
  }
  // The bytes are recorded before the result is chosen, so a write set to fail still shows up in
  // writes.
  int32_t Write(const uint8_t* data, uint32_t size, uint32_t timeout_ms) override {
    calls.push_back("write " + std::to_string(size) + " " + std::to_string(timeout_ms));
    writes.emplace_back(data, data + size);
    return write_result ? *write_result : static_cast<int32_t>(size);
  }
  // Takes one answer per call. What exceeds the capacity is dropped and not kept for the next
  // Read: 40 bytes offered to a 15-byte read copy 15 and lose 25. With no answer left the buffer
  // is not touched.
  int32_t Read(uint8_t* buffer, uint32_t capacity, uint32_t timeout_ms) override {
    calls.push_back("read " + std::to_string(capacity) + " " + std::to_string(timeout_ms));
    if (answers.empty()) return 0;
    Answer answer = answers.front();
    answers.pop_front();
    const size_t n = std::min<size_t>(answer.bytes.size(), capacity);
    for (size_t i = 0; i < n; ++i) buffer[i] = answer.bytes[i];
    return answer.result ? *answer.result : static_cast<int32_t>(n);
  }
  void Close() override { calls.push_back("close"); }

  void Answers(const Bytes& bytes) { answers.push_back({bytes, std::nullopt}); }

  int32_t open_result = 0;
  int32_t config_result = 0;
  std::optional<int32_t> write_result;
  std::deque<Answer> answers;
  std::vector<std::string> calls;
  std::vector<Bytes> writes;
};

// Turns the debug output on and collects it.
class DebugLines {
 public:
  // GoogleTest allows one stderr capture at a time, so two of these objects must not be alive
  // together; the tests give each its own block.
  DebugLines() {
    platform::EnableDebugOutput(true);
    testing::internal::CaptureStderr();
  }
  // Ends the capture if Take has not done so, because a capture left open would make the next one
  // fail. The flag keeps it from being ended twice.
  ~DebugLines() {
    if (!taken_) testing::internal::GetCapturedStderr();
    platform::EnableDebugOutput(false);
  }
  // Ends the capture, so it can be called once per object and must come after the calls whose
  // output is wanted. Lines come back without their newline.
  std::vector<std::string> Take() {
    taken_ = true;
    std::istringstream text(testing::internal::GetCapturedStderr());
    std::vector<std::string> lines;
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    return lines;
  }

 private:
  bool taken_ = false;
};

Bytes Frame(trip::Request request) {
  const auto frame = trip::RequestFrame(request);
  return Bytes(frame.begin(), frame.end());
}

// Pads a short reply with zeros and cuts a long one to the reply's size, so {0x02, 0x04, 0xA1} has
// 0 in byte 3.
trip::Reply ReplyOf(const Bytes& bytes) {
  trip::Reply reply{};
  for (size_t i = 0; i < bytes.size() && i < reply.size(); ++i) reply[i] = bytes[i];
  return reply;
}

// A version reply: vehicle type in byte 7, firmware version in bytes 9 to 11.
Bytes VersionReply(uint8_t type, uint8_t v0, uint8_t v1, uint8_t v2) {
  // Bytes 0, 2 and 3 (7F, A1, FD) are the ones the reply check looks at; tests overwrite byte 0 to
  // get a reply that fails the check but still decodes.
  return {0x7F, 0x04, 0xA1, 0xFD, 0x00, 0x01, 0xCC, type, 0x00, v0, v1, v2, 0x00, 0x03, 0x00};
}

// The good init and ready replies differ in byte 3 alone, 0x11 against 0x13, which makes each the
// nearest wrong answer for the other request.
const Bytes kInitOk = {0x02, 0x04, 0xA1, 0x11, 0x00, 0x01, 0xCC, 0x00, 0x03};
const Bytes kReadyOk = {0x02, 0x04, 0xA1, 0x13, 0x00, 0x01, 0xCC, 0x00, 0x03};

// ---------------------------------------------------------------- frames

TEST(TripProtocolFrames, EachRequestIsItsFixedBytes) {
  EXPECT_EQ(Frame(trip::Request::kInit),
            (Bytes{0x02, 0x04, 0xA1, 0x01, 0x00, 0x01, 0xCC, 0x00, 0x03}));
  EXPECT_EQ(Frame(trip::Request::kReadVersion),
            (Bytes{0x02, 0x04, 0xA1, 0xFF, 0x00, 0x01, 0xCC, 0x03, 0x03, 0x00, 0x00, 0x00, 0x00,
                   0x00, 0x00}));
  EXPECT_EQ(Frame(trip::Request::kUpgradeReady),
            (Bytes{0x02, 0x04, 0xA1, 0x03, 0x00, 0x01, 0xCC, 0x00, 0x03}));
}

TEST(TripProtocolFrames, EachRequestIsOneWriteAPauseAndOneRead) {
  struct Case {
    const char* name;
    trip::Request request;
    // A plain function pointer, so the three senders fit one table; the version reader takes an
    // extra argument and goes through a lambda without captures.
    int (*send)(CCommPort&, platform::Clock&);
    size_t size;
  };
  const Case cases[] = {
      {"init", trip::Request::kInit, &trip::TripInit, 9},
      {"read version", trip::Request::kReadVersion,
       [](CCommPort& port, platform::Clock& clock) {
         return trip::ReadTripVersion(port, clock, nullptr);
       },
       15},
      {"upgrade-ready", trip::Request::kUpgradeReady, &trip::TripUpgradeReady, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPort port;
    fakes::RecordingClock clock;
    // Stays -1 if the sleep hook never runs, so a missing pause cannot pass for a pause with no
    // reads before it.
    int reads_before_sleep = -1;
    // Counts the reads already logged at the moment of the sleep. The call list and the sleep list
    // are separate records, so neither alone shows the order between them.
    clock.on_sleep = [&](uint32_t) {
      reads_before_sleep = 0;
      for (const auto& call : port.calls) reads_before_sleep += call.rfind("read", 0) == 0;
    };
    c.send(port, clock);
    // Comparing the whole list also shows that a request does not open, configure or close the
    // port, and that 15 bytes are asked for even when the request has 9. The port has no answers
    // here, so the read times out.
    EXPECT_EQ(port.calls, (std::vector<std::string>{"write " + std::to_string(c.size) + " 1000",
                                                    "read 15 1000"}));
    ASSERT_EQ(port.writes.size(), 1u);
    EXPECT_EQ(port.writes[0], Frame(c.request));
    EXPECT_EQ(clock.sleeps(), std::vector<uint32_t>{200});
    EXPECT_EQ(reads_before_sleep, 0) << "the pause comes between the write and the read";
  }
}

TEST(TripProtocolFrames, OpenIsOpenThenConfigAndStopsAtAnOpenError) {
  {
    ScriptedPort port;
    // An error from Config is returned as it is, and the port is not closed after it.
    port.config_result = serial_error::kSettings;
    EXPECT_EQ(trip::OpenTripPort(port, 115200), serial_error::kSettings);
    EXPECT_EQ(port.calls, (std::vector<std::string>{"open", "config 115200"}));
  }
  {
    ScriptedPort port;
    EXPECT_EQ(trip::OpenTripPort(port, 19200), 0);
    EXPECT_EQ(port.calls, (std::vector<std::string>{"open", "config 19200"}));
  }
  // When Open fails, its error is returned and Config is not called.
  for (int32_t error : {serial_error::kNoDevice, serial_error::kBusy, serial_error::kOther}) {
    ScriptedPort port;
    port.open_result = error;
    EXPECT_EQ(trip::OpenTripPort(port, 115200), error);
    EXPECT_EQ(port.calls, std::vector<std::string>{"open"});
  }
}

// ---------------------------------------------------------------- replies

TEST(TripProtocolReply, OnlyBytesZeroTwoAndThreeAreChecked) {
  using R = trip::Request;
  struct Case {
    const char* name;
    R request;
    Bytes reply;
    bool ok;
  };
  // Every byte is wrong except the three that are checked, so the reply passes only if the other
  // twelve are ignored.
  Bytes version_other_bytes(15, 0xEE);
  version_other_bytes[0] = 0x7F;
  version_other_bytes[2] = 0xA1;
  version_other_bytes[3] = 0xFD;
  const Case cases[] = {
      {"init", R::kInit, kInitOk, true},
      {"version", R::kReadVersion, VersionReply(2, 1, 2, 3), true},
      {"ready", R::kUpgradeReady, kReadyOk, true},
      {"version, every other byte off", R::kReadVersion, version_other_bytes, true},
      {"init, four bytes are enough", R::kInit, {0x02, 0x00, 0xA1, 0x11}, true},
      {"init, trailing byte off", R::kInit, {0x02, 0x04, 0xA1, 0x11, 0, 1, 0xCC, 0, 0x99}, true},
      {"init answered as ready", R::kInit, kReadyOk, false},
      {"ready answered as init", R::kUpgradeReady, kInitOk, false},
      {"version with init's first byte",
       R::kReadVersion,
       {0x02, 0x04, 0xA1, 0xFD, 0, 1, 0xCC, 2, 0, 1, 2, 3, 0, 3, 0},
       false},
      {"init with the version's first byte", R::kInit, {0x7F, 0x04, 0xA1, 0x11}, false},
      {"wrong byte 2", R::kInit, {0x02, 0x04, 0xA2, 0x11}, false},
      {"wrong byte 3", R::kReadVersion, {0x7F, 0x04, 0xA1, 0xFF}, false},
      {"the request echoed", R::kInit, Frame(R::kInit), false},
      {"three bytes only", R::kInit, {0x02, 0x04, 0xA1}, false},
      {"nothing", R::kReadVersion, {}, false},
      {"all FF", R::kUpgradeReady, Bytes(15, 0xFF), false},
  };
  // Short replies reach the check padded with zeros. "three bytes only" therefore fails on byte 3,
  // which is 0 and not 0x11, and not on its length.
  for (const Case& c : cases) {
    EXPECT_EQ(trip::ReplyChecksOut(c.request, ReplyOf(c.reply)), c.ok) << c.name;
  }
}

TEST(TripProtocolReply, WhatTheOneReadBringsIsTheReply) {
  struct Case {
    const char* name;
    std::vector<ScriptedPort::Answer> script;
    int result;
  };
  // The answers that arrive in two parts show that there is no second read. With three bytes, byte
  // 3 stays 0 and the check fails although the rest is waiting; with four, bytes 0, 2 and 3 are
  // all there and it passes.
  const Bytes good = VersionReply(2, 1, 2, 3);
  const Case cases[] = {
      {"good", {{good, std::nullopt}}, 1},
      {"time-out", {}, 0},
      {"read failure", {{good, serial_error::kRead}}, 0},
      {"port reports nothing although it wrote", {{good, 0}}, 0},
      {"first three bytes only, the rest later",
       {{Bytes(good.begin(), good.begin() + 3), std::nullopt},
        {Bytes(good.begin() + 3, good.end()), std::nullopt}},
       0},
      {"first four bytes, the rest later",
       {{Bytes(good.begin(), good.begin() + 4), std::nullopt},
        {Bytes(good.begin() + 4, good.end()), std::nullopt}},
       1},
      {"more than fifteen bytes on offer", {{Bytes(40, 0x7F), std::nullopt}}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPort port;
    port.answers.assign(c.script.begin(), c.script.end());
    fakes::RecordingClock clock;
    EXPECT_EQ(trip::ReadTripVersion(port, clock, nullptr), c.result);
    EXPECT_EQ(std::count(port.calls.begin(), port.calls.end(), "read 15 1000"), 1);
  }
}

TEST(TripProtocolReply, BytesThatDidNotArriveCountAsZero) {
  // The port leaves more in the buffer than it reports: only the reported
  // bytes count.
  struct Case {
    const char* name;
    std::optional<int32_t> result;
    trip::TripIdentity expected;
  };
  // A count of 8 covers bytes 0 to 7, so the type 2 arrives but the version bytes 9 to 11 read as
  // 0: "000". A count of 10 adds byte 9, giving "100". A negative result counts as no bytes at
  // all, so type 0 gives an empty model.
  const Case cases[] = {
      {"eight reported", 8, {"RB2T09", "000"}},
      {"ten reported", 10, {"RB2T09", "100"}},
      {"all reported", std::nullopt, {"RB2T09", "123"}},
      {"read failure", serial_error::kRead, {"", "000"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPort port;
    port.answers.push_back({VersionReply(2, 1, 2, 3), c.result});
    fakes::RecordingClock clock;
    // The stale texts show that the identity is overwritten on each path, the read failure
    // included.
    trip::TripIdentity identity{"stale", "stale"};
    trip::ReadTripVersion(port, clock, &identity);
    EXPECT_EQ(identity.model, c.expected.model);
    EXPECT_EQ(identity.version, c.expected.version);
  }
}

TEST(TripProtocolReply, VersionIsRebuiltFromAFailedReplyToo) {
  ScriptedPort port;
  Bytes reply = VersionReply(5, 2, 0, 7);
  // Byte 0 now fails the check, yet type 5 and the bytes 2, 0, 7 are still decoded. A caller must
  // go by the return value, not by a filled identity.
  reply[0] = 0x02;
  port.Answers(reply);
  fakes::RecordingClock clock;
  trip::TripIdentity identity{"stale", "stale"};
  EXPECT_EQ(trip::ReadTripVersion(port, clock, &identity), 0);
  EXPECT_EQ(identity.model, "LC4DT10");
  EXPECT_EQ(identity.version, "207");
}

TEST(TripProtocolReply, InitAndReadyResultsAndDebugLines) {
  fakes::RecordingClock clock;
  {
    ScriptedPort port;
    port.Answers(kInitOk);
    DebugLines debug;
    EXPECT_EQ(trip::TripInit(port, clock), 1);
    EXPECT_EQ(debug.Take(), std::vector<std::string>{"Trip init OK"});
  }
  {
    ScriptedPort port;
    // Byte 3 is 0x12 and not 0x11, so the init fails. The dump has one line for each of the 15
    // reply bytes, in hex without leading zeros, and the bytes that did not arrive show as 0.
    port.Answers({0x02, 0x04, 0xA1, 0x12, 0xAB});
    DebugLines debug;
    EXPECT_EQ(trip::TripInit(port, clock), 0);
    const auto lines = debug.Take();
    ASSERT_EQ(lines.size(), 15u);
    EXPECT_EQ(lines[0], "Trip init FAIL RecvBuff[0] = [2]");
    EXPECT_EQ(lines[2], "Trip init FAIL RecvBuff[2] = [a1]");
    EXPECT_EQ(lines[3], "Trip init FAIL RecvBuff[3] = [12]");
    EXPECT_EQ(lines[4], "Trip init FAIL RecvBuff[4] = [ab]");
    EXPECT_EQ(lines[14], "Trip init FAIL RecvBuff[14] = [0]");
  }
  {
    ScriptedPort port;  // no answer
    DebugLines debug;
    EXPECT_EQ(trip::TripInit(port, clock), 0);
    // The dump is as long without an answer, since it covers the whole reply buffer and not the
    // received count.
    EXPECT_EQ(debug.Take().size(), 15u);
  }
  {
    ScriptedPort port;
    port.Answers(kReadyOk);
    DebugLines debug;
    EXPECT_EQ(trip::TripUpgradeReady(port, clock), 1);
    EXPECT_EQ(debug.Take(), std::vector<std::string>{"Upgrade Ready "});
  }
  {
    ScriptedPort port;
    port.Answers(kInitOk);
    DebugLines debug;
    EXPECT_EQ(trip::TripUpgradeReady(port, clock), 0);
    EXPECT_EQ(debug.Take(), std::vector<std::string>{"Upgrade Not Ready "});
  }
  {
    ScriptedPort port;
    port.Answers(VersionReply(1, 1, 1, 1));
    DebugLines debug;
    EXPECT_EQ(trip::ReadTripVersion(port, clock, nullptr), 1);
    EXPECT_EQ(debug.Take(), std::vector<std::string>{"Read TRIP VER OK....."});
  }
  {
    ScriptedPort port;
    DebugLines debug;
    // Unlike the other two requests, a failed version read prints nothing.
    EXPECT_EQ(trip::ReadTripVersion(port, clock, nullptr), 0);
    EXPECT_TRUE(debug.Take().empty());
  }
}

// ---------------------------------------------------------------- decoding

TEST(TripProtocolModel, VehicleTypeNamesTheModel) {
  // Types 5 and 11 share one model, so a model name does not lead back to a single type. A type
  // without a model gives an empty string and not a null pointer.
  const std::pair<int, const char*> cases[] = {
      {0, ""},        {1, "RA1T10"},   {2, "RB2T09"}, {3, "HC5T"},   {4, "LC4DT09"},
      {5, "LC4DT10"}, {6, "RA2T10"},   {7, "RA3T"},   {8, "RB2T10"}, {9, "MD6T10"},
      {10, "NE7T10"}, {11, "LC4DT10"}, {12, ""},      {0x7F, ""},    {255, ""},
  };
  for (const auto& [type, model] : cases) {
    EXPECT_STREQ(trip::ModelForVehicleType(static_cast<uint8_t>(type)), model) << type;
    EXPECT_EQ(trip::MakeTripModel(ReplyOf(VersionReply(type, 1, 2, 3))).model, model) << type;
  }
}

TEST(TripProtocolModel, VersionTextIsThreeOverlappingWrites) {
  struct Case {
    uint8_t v0, v1, v2;
    const char* text;
  };
  // Each byte is written in decimal at offset 0, 1 or 2, and a later write replaces the tail of
  // the earlier one. For 1, 12, 3: "1", then "112", then "113". For 100, 200, 0: "100", then
  // "1200", then "120". The longest result has 2 + 3 = 5 characters, as 255, 255, 255 gives
  // "22255".
  const Case cases[] = {
      {1, 2, 3, "123"},     {0, 0, 0, "000"},         {1, 2, 4, "124"},     {9, 9, 9, "999"},
      {1, 12, 3, "113"},    {10, 0, 0, "100"},        {123, 45, 6, "146"},  {1, 2, 30, "1230"},
      {1, 2, 255, "12255"}, {255, 255, 255, "22255"}, {100, 200, 0, "120"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(trip::MakeTripModel(ReplyOf(VersionReply(2, c.v0, c.v1, c.v2))).version, c.text)
        << int(c.v0) << "," << int(c.v1) << "," << int(c.v2);
  }
}

TEST(TripProtocolModel, OnlyBytesSevenAndNineToElevenMatter) {
  // The filler 0xA5 also sits in bytes 0, 2 and 3, so this reply would fail the check; the
  // decoding does not depend on it.
  Bytes reply(15, 0xA5);
  reply[7] = 7;
  reply[9] = 4;
  reply[10] = 0;
  reply[11] = 2;
  const trip::TripIdentity identity = trip::MakeTripModel(ReplyOf(reply));
  EXPECT_EQ(identity.model, "RA3T");
  EXPECT_EQ(identity.version, "402");
}

// ---------------------------------------------------------------- probe

struct Probe {
  // One probe with its own port, clock and markers. Markers left as constructed let the board
  // decide. The "untouched" identity shows whether the probe wrote to it.
  ScriptedPort port;
  trip::ProbeMarkers markers;
  fakes::RecordingClock clock;
  trip::TripIdentity identity{"untouched", "untouched"};
  int Run(const trip::TripPackage& package) {
    return trip::ProbeTripBoard(port, clock, markers, package, &identity);
  }
};

TEST(TripProtocolProbe, MarkersDecideWithoutContactingTheBoard) {
  struct Case {
    const char* name;
    bool skip, force;
    int result;
  };
  // Skip gives -3 and is looked at before force, which gives 1, the same result as a newer
  // package. In both cases the identity is left alone, so a caller cannot rely on it after a probe
  // decided by markers.
  const Case cases[] = {
      {"skip", true, false, -3},
      {"skip wins over force", true, true, -3},
      {"force", false, true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Probe probe;
    probe.markers = {c.skip, c.force};
    probe.port.open_result = serial_error::kNoDevice;  // the board is absent anyway
    EXPECT_EQ(probe.Run({"RB2T09", "123"}), c.result);
    EXPECT_TRUE(probe.port.calls.empty());
    EXPECT_TRUE(probe.clock.sleeps().empty());
    EXPECT_EQ(probe.identity.model, "untouched");
  }
}

TEST(TripProtocolProbe, TheBoardDecides) {
  struct Case {
    const char* name;
    std::string model, trip_version;
    Bytes reply;
    int result;
  };
  // A good version reply but for byte 0, which is the init reply's; the probe must answer -2
  // although the model and version would match.
  Bytes init_style = VersionReply(2, 1, 2, 3);
  init_style[0] = 0x02;
  // The model is compared first, then the versions as text: "99" against "123" is newer because
  // '9' sorts after '1', and "123\r\n" is newer because it is longer. Text after a zero byte does
  // not count; that literal is split because "\04" would be read as one octal escape.
  const Case cases[] = {
      {"newer", "RB2T09", "124", VersionReply(2, 1, 2, 3), 1},
      {"same", "RB2T09", "123", VersionReply(2, 1, 2, 3), 0},
      {"older", "RB2T09", "123", VersionReply(2, 1, 2, 4), -1},
      {"other model", "RB2T09", "123", VersionReply(8, 1, 2, 3), 2},
      {"other model, older too", "RA1T10", "100", VersionReply(2, 9, 9, 9), 2},
      {"compatible pair still another model", "RB2T10", "123", VersionReply(2, 1, 2, 3), 2},
      {"unknown type against a model", "RB2T09", "123", VersionReply(12, 1, 2, 3), 2},
      {"unknown type, no model in the package", "", "123", VersionReply(12, 1, 2, 3), 0},
      {"text order, not numbers", "HC5T", "99", VersionReply(3, 1, 2, 3), 1},
      {"longer text is greater", "HC5T", "1230", VersionReply(3, 1, 2, 3), 1},
      {"CR LF in the package field", "HC5T", "123\r\n", VersionReply(3, 1, 2, 3), 1},
      {"empty package version", "HC5T", "", VersionReply(3, 1, 2, 3), -1},
      {"a zero byte ends the package's text", "HC5T",
       std::string("123\0"
                   "4",
                   5),
       VersionReply(3, 1, 2, 3), 0},
      {"overlapping writes", "RB2T09", "113", VersionReply(2, 1, 12, 3), 0},
      {"version reply starting like init", "RB2T09", "123", init_style, -2},
      {"garbage", "RB2T09", "123", Bytes(15, 0x5A), -2},
      {"short", "RB2T09", "123", {0x7F, 0x04, 0xA1}, -2},
      {"no answer", "RB2T09", "123", {}, -2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Probe probe;
    // An empty reply queues nothing, so the read times out; a queued empty answer would also
    // return 0.
    if (!c.reply.empty()) probe.port.Answers(c.reply);
    EXPECT_EQ(probe.Run({c.model, c.trip_version}), c.result);
    // The exchange is the same whatever the result, and the port is left open at its end.
    EXPECT_EQ(probe.port.calls,
              (std::vector<std::string>{"open", "config 115200", "write 15 1000", "read 15 1000"}));
    EXPECT_EQ(probe.port.writes, std::vector<Bytes>{Frame(trip::Request::kReadVersion)});
    EXPECT_EQ(probe.clock.sleeps(), std::vector<uint32_t>{200});
    // The identity is filled even when the result is -2: without an answer the model becomes an
    // empty string, from type 0.
    EXPECT_NE(probe.identity.model, "untouched");
  }
}

TEST(TripProtocolProbe, ReportsWhatTheBoardSaid) {
  Probe probe;
  probe.port.Answers(VersionReply(9, 3, 0, 1));
  // The board's 3, 0, 1 reads "301", which sorts after the package's "300", so the package is
  // older.
  EXPECT_EQ(probe.Run({"MD6T10", "300"}), -1);
  EXPECT_EQ(probe.identity.model, "MD6T10");
  EXPECT_EQ(probe.identity.version, "301");
  // The script's one answer is used up. An empty package model would equal the model decoded from
  // no bytes, so -2 shows that the failed reply check comes before the comparison.
  EXPECT_EQ(trip::ProbeTripBoard(probe.port, probe.clock, probe.markers, {"", ""}, nullptr),
            -2);  // no identity wanted, and no answer left in the script
}

TEST(TripProtocolProbe, ABrokenDeviceGivesMinusTwo) {
  struct Case {
    const char* name;
    int32_t open, config;
  };
  const Case cases[] = {
      {"no such device", serial_error::kNoDevice, 0},
      {"busy", serial_error::kBusy, 0},
      {"settings refused", 0, serial_error::kSettings},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Probe probe;
    // The write and the read fail in each case as well, as they would on a port that did not open.
    // An open or config error does not end the probe early; the -2 comes once the read brings no
    // valid reply.
    probe.port.open_result = c.open;
    probe.port.config_result = c.config;
    probe.port.write_result = serial_error::kWrite;
    probe.port.answers.push_back({VersionReply(2, 1, 2, 3), serial_error::kRead});
    EXPECT_EQ(probe.Run({"RB2T09", "123"}), -2);
    // The request is still made; the port is left for the caller to close.
    EXPECT_EQ(probe.port.writes.size(), 1u);
    EXPECT_EQ(std::count(probe.port.calls.begin(), probe.port.calls.end(), "close"), 0);
  }
}

TEST(TripProtocolProbe, HostileRepliesNeverBreakIt) {
  // A fixed seed, so that a failing round comes back on the next run with the same standard
  // library.
  std::mt19937 random(20240611);
  std::uniform_int_distribution<int> byte(0, 255);
  std::uniform_int_distribution<int> length(0, 40);
  // Covers error codes, counts below what was copied and counts above the 15 bytes asked for. A
  // count taken at its word could lead past the end of the reply.
  std::uniform_int_distribution<int> outcome(-110, 20);
  // -3 is left out because no skip marker is set in these rounds.
  const std::set<int> results = {1, 0, -1, -2, 2};
  for (int round = 0; round < 2000; ++round) {
    Probe probe;
    Bytes reply(length(random));
    for (auto& b : reply) b = static_cast<uint8_t>(byte(random));
    if (round % 2) {  // a plausible header, to reach the comparisons
      // Grown with zeros so that bytes 0 to 3 exist before they are set; the random length can be
      // 0.
      if (reply.size() < 4) reply.resize(4);
      reply[0] = 0x7F;
      reply[2] = 0xA1;
      reply[3] = 0xFD;
    }
    std::optional<int32_t> result;
    // Every third round is odd and even in turn, so false counts meet both plausible headers and
    // random ones.
    if (round % 3 == 0) result = outcome(random);  // any count, even more than was copied
    probe.port.answers.push_back({reply, result});
    // Gives 0 to 7 letters and 0 to 4 digits. An empty model can equal that of a board type
    // without a name, which lets a round get as far as comparing versions.
    std::string model(byte(random) % 8, 'A'), version(byte(random) % 5, '1');
    const int probed = probe.Run({model, version});
    ASSERT_TRUE(results.count(probed)) << probed;
    // Five is the most the overlapping writes can give: the third number starts at offset 2 and
    // has at most three digits.
    ASSERT_LE(probe.identity.version.size(), 5u);
    // Open, config, write and read, once each: a bad reply must not cause a retry.
    ASSERT_EQ(probe.port.calls.size(), 4u);
  }
}

}  // namespace
