#pragma once

// Boot-loader and OS flashing through the unit's flashing libraries: a
// short-lived flashing thread loads a library and calls its entry point,
// while the step waits on its own thread and reads the library's progress.
//
// The progress query is only called under a lock that the flashing thread
// also takes to withdraw it, and the library is released by the step once
// the thread has been joined: no call ever reaches a released library.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "platform/library.h"

namespace storage {

// The entry points that every flashing library exports.
inline constexpr char kProgressQueryName[] = "GetInformationOfUpdate";
inline constexpr char kNorEntryName[] = "NorUpdate";
inline constexpr char kNandEntryName[] = "NandUpdate";

// The values of a step's status word.
inline constexpr int32_t kFlashRunning = 0;
inline constexpr int32_t kFlashSucceeded = 1;
inline constexpr int32_t kFlashFailed = -1;

// What a flashing step shares with its flashing thread.
class FlashJob {
 public:
  using ProgressQuery = int (*)();

  // `status` is the step's status word, set to kFlashRunning here.
  FlashJob(std::string library_path, int32_t& status);

  // Publishes or withdraws the library's progress query.
  void SetQuery(ProgressQuery query);
  // Calls the query while it is published; false when it is not.
  bool Query(int* value);

  const std::string library_path;              // host path of the library
  std::atomic_ref<int32_t> status;             // kFlashRunning, kFlashSucceeded, kFlashFailed
  std::unique_ptr<platform::Library> library;  // released by the step after the join
  std::atomic<bool> ended{false};              // the thread's last action

 private:
  std::mutex query_mutex_;
  ProgressQuery progress_query_ = nullptr;
};

enum class FlashMissing { kNothing, kLibrary, kProgressQuery, kEntry };

// The flashing thread's work: loads the library, publishes its progress
// query, calls `flash` with the address of the entry point `entry_name` and
// records the outcome in the status word (non-zero from `flash` succeeds).
// When the library or an entry point is missing it says which and leaves
// the status word as it is. It does not set `ended`: the caller does, last.
FlashMissing DriveLibrary(platform::LibraryLoader& loader, FlashJob& job, const char* entry_name,
                          const std::function<int(void* entry)>& flash);

// The boot-loader entry: the image's unit path as UTF-16.
int CallNorEntry(void* entry, std::u16string_view image);
// The OS entry: the image's unit path as 8-bit text in the unit's code page,
// in a buffer of 260 bytes.
int CallNandEntry(void* entry, std::u16string_view image);

// The step's wait: sleeps `poll_ms`, then ends when the thread has ended or
// set the status word, else hands the library's progress (when it can be
// read) to `progress`, and again. A stop request ends the wait; the flash
// itself cannot be interrupted, so the caller's join still waits for the
// library to return.
void WaitForFlash(FlashJob& job, platform::Clock& clock, uint32_t poll_ms,
                  const std::stop_token& stop, const std::function<void(int percent)>& progress);

}  // namespace storage
