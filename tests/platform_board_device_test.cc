// Tests of the board device: packets appended to a plain file, sent to a
// FIFO with or without a reader, and refused where there is no device.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "platform/board_device.h"
#include "platform/error.h"
#include "tests/support/hex_text.h"
#include "tests/support/host_entries.h"
#include "tests/support/temp_folder.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using testing_support::Hex;
using testing_support::LExists;
using testing_support::MakeDir;
using testing_support::ReadFile;
using testing_support::TempFolder;
using testing_support::WriteFile;

// Sends packets through a PosixBoardDevice and checks both the Error it returns and what then
// stands on the host. A test first puts a plain file, a folder, a FIFO or nothing at the path,
// then builds the device on that path and sends through SendBytes, which lends the vector's bytes
// as a span for the call. Tests share no state, since each makes its own TempFolder.
Error SendBytes(BoardDevice& device, const std::vector<uint8_t>& packet) {
  return device.Send(std::span<const uint8_t>(packet.data(), packet.size()));
}

TEST(PlatformBoardDevice, PlainFileCollectsPacketsInOrder) {
  TempFolder dir("platform");
  WriteFile(dir.Path("GDS1"), "old:");
  PosixBoardDevice device(dir.Path("GDS1"));
  EXPECT_EQ(SendBytes(device, {0x01, 0x02, 0x03}), Error::kOk);
  EXPECT_EQ(SendBytes(device, {0x00, 0xFF}), Error::kOk);
  EXPECT_EQ(SendBytes(device, {0x7E}), Error::kOk);
  // The length is spelled out because the fourth packet byte is zero, where a plain C string would
  // end: 4 bytes of "old:" and packets of 3, 2 and 1 make 10.
  EXPECT_EQ(Hex(ReadFile(dir.Path("GDS1"))), Hex(std::string("old:\x01\x02\x03\x00\xFF\x7E", 10)));
}

TEST(PlatformBoardDevice, SeparateDevicesOnTheSameFileAppend) {
  TempFolder dir("platform");
  WriteFile(dir.Path("GDS1"), "");
  PosixBoardDevice first(dir.Path("GDS1"));
  PosixBoardDevice second(dir.Path("GDS1"));
  EXPECT_EQ(SendBytes(first, {'a', 'b'}), Error::kOk);
  EXPECT_EQ(SendBytes(second, {'c'}), Error::kOk);
  // A write at the offset where `first` stopped, 2, would overwrite the "c" and give "abd"; each
  // send has to go to the file's current end.
  EXPECT_EQ(SendBytes(first, {'d'}), Error::kOk);
  EXPECT_EQ(ReadFile(dir.Path("GDS1")), "abcd");
}

TEST(PlatformBoardDevice, MissingDeviceIsNotCreated) {
  TempFolder dir("platform");
  for (const std::string rel : {"GDS1", "dev/GDS1"}) {
    PosixBoardDevice device(dir.Path(rel));
    EXPECT_EQ(SendBytes(device, {1, 2}), Error::kNotFound) << rel;
    EXPECT_FALSE(LExists(dir.Path(rel))) << rel;
  }
  // Looks at the whole folder, because a "dev" created on the way to "dev/GDS1" would escape the
  // check inside the loop.
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(PlatformBoardDevice, FolderIsNoDevice) {
  TempFolder dir("platform");
  MakeDir(dir.Path("GDS1"));
  PosixBoardDevice device(dir.Path("GDS1"));
  EXPECT_EQ(SendBytes(device, {1}), Error::kIsDirectory);
  EXPECT_TRUE(fs::is_empty(dir.Path("GDS1")));
}

TEST(PlatformBoardDevice, FifoWithAReaderReceivesThePackets) {
  TempFolder dir("platform");
  ASSERT_EQ(mkfifo(dir.Path("GDS1").c_str(), 0600), 0);
  // Without O_NONBLOCK this open would wait for a writer, which the same thread provides only
  // further down.
  const int reader = open(dir.Path("GDS1").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  PosixBoardDevice device(dir.Path("GDS1"));
  EXPECT_EQ(SendBytes(device, {0x10, 0x20, 0x30}), Error::kOk);
  EXPECT_EQ(SendBytes(device, {0x40}), Error::kOk);
  char buffer[16];
  // A FIFO keeps no packet boundaries, so one read after both sends returns 3 + 1 = 4 bytes.
  const ssize_t n = read(reader, buffer, sizeof buffer);
  close(reader);
  ASSERT_EQ(n, 4);
  EXPECT_EQ(Hex(std::string(buffer, 4)), "10 20 30 40");
}

TEST(PlatformBoardDevice, FifoWithoutAReaderDoesNotBlock) {
  TempFolder dir("platform");
  ASSERT_EQ(mkfifo(dir.Path("GDS1").c_str(), 0600), 0);
  PosixBoardDevice device(dir.Path("GDS1"));
  // More than a pipe holds, so a blocking write would never return.
  const std::vector<uint8_t> big(1 << 20, 0x55);
  EXPECT_EQ(SendBytes(device, big), Error::kOk);
  EXPECT_EQ(SendBytes(device, {1, 2, 3}), Error::kOk);
}

}  // namespace
}  // namespace platform
