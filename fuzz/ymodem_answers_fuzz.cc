// The receiver's side of a YMODEM transfer, as any bytes the serial line may
// bring, against the sender of the TRIP firmware.
//
// The input: byte 0 sets the writes (low four bits: bytes taken per Write in
// 64s, 0 for all; high four bits N: Write number 3N fails, by timing out for
// an odd N and with a write error for an even one, none for 0), bytes 1 and 2
// the file's size (little-endian, modulo 3073), and the rest is what arrives
// on the line, two bytes per arrival: the gap after the one before in 20 ms
// steps (255: the line fails there instead) and the byte. Time is virtual: a
// Read that finds nothing moves the clock on by its time-out.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "fuzz/oracle.h"
#include "trip/comm_port.h"
#include "trip/file_source.h"
#include "trip/ymodem_sender.h"

namespace {

constexpr uint8_t kSoh = 0x01, kStx = 0x02;
constexpr uint32_t kMaxFileBytes = 3072;
constexpr uint32_t kGapStepMs = 20;
constexpr uint8_t kLineFails = 255;
constexpr char kName[] = "\\SD_CARD\\SYSTEM\\App\\W4T_TRIP_ASSISTBOOT.bin";
constexpr char kWireName[] = "/sd_card/system/app/w4t_trip_assistboot.bin";

struct Arrival {
  uint64_t at_ms;
  bool fails;
  uint8_t byte;
};

class LinePort : public CCommPort {
 public:
  int32_t Open() override { return 0; }
  int32_t Config(uint32_t) override { return 0; }
  void Close() override {}

  int32_t Write(const uint8_t* data, uint32_t size, uint32_t) override {
    ++writes;
    if (writes == failing_write) return failing_result;
    const uint32_t n = write_chunk == 0 ? size : std::min(write_chunk, size);
    line.insert(line.end(), data, data + n);
    return static_cast<int32_t>(n);
  }

  int32_t Read(uint8_t* buffer, uint32_t capacity, uint32_t timeout_ms) override {
    if (next < arrivals.size() && arrivals[next].at_ms <= now_ms + timeout_ms) {
      now_ms = std::max(now_ms, arrivals[next].at_ms);
      if (arrivals[next].fails) {
        ++next;
        return serial_error::kRead;
      }
      uint32_t n = 0;
      while (n < capacity && next < arrivals.size() && !arrivals[next].fails &&
             arrivals[next].at_ms <= now_ms) {
        buffer[n++] = arrivals[next++].byte;
      }
      return static_cast<int32_t>(n);
    }
    now_ms += timeout_ms;
    ++silent_reads;
    return 0;
  }

  std::vector<Arrival> arrivals;
  size_t next = 0;
  uint64_t now_ms = 0;
  uint32_t write_chunk = 0;
  uint32_t failing_write = 0;
  int32_t failing_result = 0;
  uint32_t writes = 0;
  uint32_t silent_reads = 0;
  std::vector<uint8_t> line;  // everything written
};

class MemorySource : public CDataSource {
 public:
  explicit MemorySource(const std::vector<uint8_t>& bytes) : bytes_(bytes) {}
  int32_t Read(uint8_t* buffer, uint32_t count) override {
    const size_t n = std::min<size_t>(count, bytes_.size() - at_);
    std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(at_), n, buffer);
    at_ += n;
    return static_cast<int32_t>(n);
  }

 private:
  const std::vector<uint8_t>& bytes_;
  size_t at_ = 0;
};

uint16_t Crc16(const uint8_t* data, size_t size) {
  uint16_t crc = 0;
  for (size_t i = 0; i < size; ++i) {
    crc = static_cast<uint16_t>(crc ^ (data[i] << 8));
    for (int bit = 0; bit < 8; ++bit) {
      crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
    }
  }
  return crc;
}

using Block = std::tuple<uint8_t, uint8_t, std::vector<uint8_t>>;  // lead, number, payload

// Where each block that a receiver would take (lead, number and complement,
// payload, and a CRC-16 or checksum that fits) first stands on the line.
std::map<Block, size_t> BlocksOnLine(const std::vector<uint8_t>& line) {
  std::map<Block, size_t> found;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] != kSoh && line[i] != kStx) continue;
    const size_t n = line[i] == kStx ? 1024 : 128;
    if (i + 3 + n + 1 > line.size() || line[i + 2] != static_cast<uint8_t>(~line[i + 1])) continue;
    const uint8_t* payload = line.data() + i + 3;
    uint8_t sum = 0;
    for (size_t k = 0; k < n; ++k) sum = static_cast<uint8_t>(sum + payload[k]);
    const uint16_t crc = Crc16(payload, n);
    const bool crc_fits =
        i + 3 + n + 2 <= line.size() && payload[n] == (crc >> 8) && payload[n + 1] == (crc & 0xFF);
    if (!crc_fits && payload[n] != sum) continue;
    found.emplace(Block{line[i], line[i + 1], {payload, payload + n}}, i);
  }
  return found;
}

// The blocks of a whole transfer in their order: block 0 with the name and
// size, the data in 1024-byte blocks and 128-byte ones for the rest of each
// 1024 read, padded, and the empty block 0.
std::vector<Block> ExpectedBlocks(const std::vector<uint8_t>& file) {
  std::vector<uint8_t> header(128, 0);
  const std::string named = std::string(kWireName) + '\0' + std::to_string(file.size());
  std::copy(named.begin(), named.end(), header.begin());
  std::vector<Block> blocks{{kSoh, 0, header}};
  uint8_t number = 1;
  for (size_t chunk = 0; chunk < file.size(); chunk += 1024) {
    const size_t end = std::min(file.size(), chunk + 1024);
    if (end - chunk == 1024) {
      blocks.push_back({kStx, number++, {file.data() + chunk, file.data() + end}});
      continue;
    }
    for (size_t at = chunk; at < end; at += 128) {
      std::vector<uint8_t> payload(128, CYmodemSender::kFill);
      std::copy(file.data() + at, file.data() + std::min(end, at + 128), payload.begin());
      blocks.push_back({kSoh, number++, payload});
    }
  }
  blocks.push_back({kSoh, 0, std::vector<uint8_t>(128, 0)});
  return blocks;
}

bool KnownResult(int32_t result) {
  switch (result) {
    case 0:
    case ymodem_error::kTimeout:
    case ymodem_error::kTries:
    case ymodem_error::kProtocol:
    case ymodem_error::kCancelled:
    case serial_error::kRead:
    case serial_error::kWrite:
      return true;
    default:
      return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  LinePort port;
  port.write_chunk = (data[0] & 0x0F) * 64u;
  const uint32_t fault = data[0] >> 4;
  port.failing_write = fault * 3;
  port.failing_result = fault % 2 == 1 ? 0 : serial_error::kWrite;
  std::vector<uint8_t> file((data[1] | data[2] << 8) % (kMaxFileBytes + 1));
  for (size_t i = 0; i < file.size(); ++i) file[i] = static_cast<uint8_t>(i * 131 + i / 256);
  uint64_t at_ms = 0;
  for (size_t i = 3; i + 1 < size; i += 2) {
    at_ms += data[i] == kLineFails ? 0 : data[i] * kGapStepMs;
    port.arrivals.push_back({at_ms, data[i] == kLineFails, data[i + 1]});
  }

  MemorySource source(file);
  CYmodemSender sender(&port);
  const int32_t result =
      sender.SendFile(kName, static_cast<uint32_t>(file.size()), &source, /*timeout_ms=*/0);
  Require(KnownResult(result), "the transfer ends with success or one of its failures");

  // Every wait ends: a block goes out at most ten times, each in at most
  // 1029 / chunk writes, and a Read that finds nothing ends a loop, but for
  // the start request's polls.
  const std::vector<Block> expected = ExpectedBlocks(file);
  const uint32_t writes_per_try =
      port.write_chunk == 0 ? 1 : (3 + 1024 + 2 + port.write_chunk - 1) / port.write_chunk;
  Require(port.writes <= (expected.size() + 1) * CYmodemSender::kMaxTries * writes_per_try,
          "each block goes out a bounded number of times");
  const uint32_t start_polls = CYmodemSender::kMinStartWaitMs / CYmodemSender::kStartPollMs + 2;
  Require(port.silent_reads <= start_polls + 2 + 3 * port.writes, "no wait polls a silent line");
  if (result != 0) return 0;

  const std::map<Block, size_t> sent = BlocksOnLine(port.line);
  size_t last = 0;
  for (size_t i = 0; i < expected.size(); ++i) {
    const auto block = sent.find(expected[i]);
    Require(block != sent.end(), "a transfer that succeeds put every block on the line whole");
    Require(i == 0 || block->second > last, "the blocks go out in order");
    last = block->second;
  }
  return 0;
}
