// The application volume's capacity file (dev/DSK1), as any bytes a unit
// root may hold there, read from a unit root in a temporary folder.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "fuzz/oracle.h"
#include "platform/app_volume.h"
#include "platform/unit_root.h"

namespace {

// A capacity below this is never more than the host has free, so the volume
// reports it as written.
constexpr uint64_t kSurelyFree = 1 << 20;

// The capacity the file gives: decimal digits for at most 2^64 - 1 bytes,
// with blanks and line ends around them.
bool Capacity(std::string_view text, uint64_t* capacity) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  if (text.empty()) return false;
  *capacity = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    if (__builtin_mul_overflow(*capacity, 10u, capacity) ||
        __builtin_add_overflow(*capacity, static_cast<unsigned>(c - '0'), capacity)) {
      return false;
    }
  }
  return true;
}

// The folder for the unit root: memory where the host has it, since a disk
// file system may discard the freed blocks at each rewrite of the file,
// which takes milliseconds.
std::string TemporaryFolder() {
  std::error_code ignored;
  if (std::filesystem::is_directory("/dev/shm", ignored)) return "/dev/shm";
  const char* tmp = std::getenv("TMPDIR");
  return tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
}

// A unit root of its own for this process, removed at exit.
struct TempUnit {
  TempUnit() {
    std::string pattern = TemporaryFolder() + "/refirm-fuzz-capacity-XXXXXX";
    Require(mkdtemp(pattern.data()) != nullptr, "a temporary unit root is made");
    dir = pattern;
    std::filesystem::create_directories(dir / "dev");
    std::filesystem::create_directories(dir / "NAND_FLASH");
  }
  ~TempUnit() {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
  std::filesystem::path dir;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const TempUnit unit;
  static const platform::UnitRoot root(unit.dir.string());
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  {
    std::ofstream file(unit.dir / "dev" / "DSK1", std::ios::binary | std::ios::trunc);
    file.write(text.data(), static_cast<std::streamsize>(text.size()));
    Require(file.good(), "dev/DSK1 is written");
  }

  platform::PosixAppVolume volume(root);
  std::string error;
  uint64_t capacity = 0;
  const bool usable = Capacity(text, &capacity);
  Require(volume.CheckCapacityFile(&error) == usable,
          "the file is taken exactly when it is usable");
  if (!usable) {
    Require(error.find("dev/DSK1") != std::string::npos, "the message names the file");
    for (const char c : error) {
      Require(static_cast<unsigned char>(c) >= 0x20, "the message is one line of text");
    }
    return 0;
  }
  Require(error.empty(), "a usable file gives no message");
  uint64_t bytes = 0;
  Require(volume.CapacityBytes(&bytes), "the capacity of an empty volume is read");
  Require(bytes <= capacity, "the volume never holds more than the file gives");
  Require(capacity >= kSurelyFree || bytes == capacity,
          "the capacity read back is the one written");
  Require(volume.FreeBytes(&bytes) && bytes <= capacity, "an empty volume has its capacity free");
  return 0;
}
