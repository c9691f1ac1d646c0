#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string_view>

#include "platform/file_system.h"
#include "trip/trip_error.h"

// Where the firmware sender takes the file data from.
class CDataSource {
 public:
  // Up to `count` bytes into `buffer`: the number delivered, 0 at the end,
  // negative on failure.
  virtual int32_t Read(uint8_t* buffer, uint32_t count) = 0;
  virtual ~CDataSource() = default;
};

// Reads one file and keeps the counters that the progress display and the
// stall test read from another thread while the transfer runs: the bytes
// delivered so far, the file's size and the share delivered before the latest
// read. The counters are single 32-bit words with one writer (the transfer
// thread); they are atomic only so that the other thread's reads are defined.
class CFileSource : public CDataSource {
 public:
  static constexpr int32_t kFailed = trip::Code(trip::Error::kSource);

  // `files` resolves the unit paths given to Open. The progress line goes to
  // `out` (standard output unless a test hands another stream): on a
  // terminal redrawn in place at every read, ending in a carriage return;
  // elsewhere a line of its own at each new tenth of the file.
  explicit CFileSource(platform::FileSystem& files, std::FILE* out = nullptr);

  // Opens the file at the unit path `path` (8-bit text in the unit's code
  // page) and takes its size: 0, or -300 when it cannot be opened or its
  // size cannot be found. The position starts again at 0; the percentage
  // keeps its value until the next Read.
  int32_t Open(std::string_view path);
  // Prints the progress line for the state before the read, then delivers
  // up to `count` bytes: their number, 0 at the end of the file, -300 when
  // no file is open or no data came before the size was reached.
  int32_t Read(uint8_t* buffer, uint32_t count) override;
  // Closes the file if one is open. Destroying the source does not close it.
  void Close();

  int32_t Size() const { return size_.load(std::memory_order_relaxed); }
  uint32_t Position() const { return position_.load(std::memory_order_relaxed); }
  int32_t Percentage() const { return percentage_.load(std::memory_order_relaxed); }
  bool IsOpen() const { return file_ != nullptr; }

 private:
  platform::FileSystem& files_;
  std::FILE* out_;
  bool in_place_;             // `out_` is a terminal
  int32_t shown_tenth_ = -1;  // the last tenth given a line since Open
  std::unique_ptr<platform::File> file_;
  std::atomic<int32_t> size_{0};
  std::atomic<uint32_t> position_{0};
  std::atomic<int32_t> percentage_{0};
};
