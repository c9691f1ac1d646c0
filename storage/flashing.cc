/*
 * Runs one flash across two threads that share a FlashJob. The flashing thread goes through
 * DriveLibrary, which publishes the progress query, calls the entry and stores the result. The
 * step's thread sits in WaitForFlash, polling the status and the query.
 */
#include "storage/flashing.h"

#include "platform/codepage.h"

namespace storage {

FlashJob::FlashJob(std::string library_path, int32_t& status_word)
    : library_path(std::move(library_path)), status(status_word) {
  status.store(kFlashRunning);
}

void FlashJob::SetQuery(ProgressQuery query) {
  std::lock_guard lock(query_mutex_);
  progress_query_ = query;
}

bool FlashJob::Query(int* value) {
  // Held during the call as well, so SetQuery(nullptr) returns only once a running query has
  // finished.
  std::lock_guard lock(query_mutex_);
  if (progress_query_ == nullptr) return false;
  *value = progress_query_();
  return true;
}

FlashMissing DriveLibrary(platform::LibraryLoader& loader, FlashJob& job, const char* entry_name,
                          const std::function<int(void* entry)>& flash) {
  if (loader.Load(job.library_path, &job.library) != platform::Error::kOk) {
    return FlashMissing::kLibrary;
  }
  const auto query =
      reinterpret_cast<FlashJob::ProgressQuery>(job.library->Symbol(kProgressQueryName));
  if (query == nullptr) return FlashMissing::kProgressQuery;
  job.SetQuery(query);
  void* entry = job.library->Symbol(entry_name);
  if (entry == nullptr) {
    job.SetQuery(nullptr);
    return FlashMissing::kEntry;
  }
  const int result = flash(entry);
  // Withdrawn before the result is stored, so whoever sees the result finds no query published.
  job.SetQuery(nullptr);
  job.status.store(result != 0 ? kFlashSucceeded : kFlashFailed, std::memory_order_release);
  return FlashMissing::kNothing;
}

int CallNorEntry(void* entry, std::u16string_view image) {
  using NorEntry = int (*)(const char16_t* path, int);
  const std::u16string path(image);
  return reinterpret_cast<NorEntry>(entry)(path.c_str(), 0);
}

int CallNandEntry(void* entry, std::u16string_view image) {
  using NandEntry = int (*)(const char* path, int);
  constexpr size_t kAnsiPathBytes = 260;
  char path[kAnsiPathBytes] = {};
  // Copies at most 259 bytes into the zeroed buffer, which keeps the path terminated; a longer
  // path is cut.
  platform::ToAnsi(image).copy(path, sizeof path - 1);
  return reinterpret_cast<NandEntry>(entry)(path, 0);
}

void WaitForFlash(FlashJob& job, platform::Clock& clock, uint32_t poll_ms,
                  const std::stop_token& stop, const std::function<void(int percent)>& progress) {
  while (!stop.stop_requested()) {
    clock.Sleep(poll_ms);
    // Needed besides the status, which stays kFlashRunning when DriveLibrary finds something
    // missing.
    const bool ended = job.ended.load(std::memory_order_acquire);
    if (job.status.load(std::memory_order_acquire) != kFlashRunning || ended) break;
    int value = 0;
    if (job.Query(&value)) progress(value);
  }
}

}  // namespace storage
