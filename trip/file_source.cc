/*
 * Opens a file by its unit path, hands out its bytes in order and reports progress as it goes.
 * Open resets the position that each successful Read advances, and Close drops the file but leaves
 * the counters readable. Another thread may poll the counters, but file_ has no such protection,
 * so Open, Read and Close must not overlap.
 */
#include "trip/file_source.h"

#include <limits>

#include "platform/codepage.h"
#include "platform/terminal.h"

CFileSource::CFileSource(platform::FileSystem& files, std::FILE* out)
    : files_(files), out_(out != nullptr ? out : stdout), in_place_(platform::IsTerminal(out_)) {}

int32_t CFileSource::Open(std::string_view path) {
  Close();
  const std::u16string unit_path = platform::FromAnsi(path);
  std::unique_ptr<platform::File> file;
  if (files_.Open(unit_path, platform::OpenMode::kRead, &file) != platform::Error::kOk || !file) {
    return kFailed;
  }
  uint64_t length = 0;
  // size_ is a signed 32-bit word, so a file above 2,147,483,647 bytes is refused.
  if (file->Size(&length) != platform::Error::kOk ||
      length > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) {
    return kFailed;
  }
  file_ = std::move(file);
  size_.store(static_cast<int32_t>(length), std::memory_order_relaxed);
  position_.store(0, std::memory_order_relaxed);
  shown_tenth_ = -1;
  return 0;
}

int32_t CFileSource::Read(uint8_t* buffer, uint32_t count) {
  if (!file_) return kFailed;
  const int32_t size = Size();
  const uint32_t position = Position();
  // Taken before the read: 1024 of 3000 bytes gives 34, and 100 appears only on the call after the
  // last byte. The 64-bit product keeps large positions from overflowing.
  const int32_t percentage =
      size == 0 ? 0
                : static_cast<int32_t>(static_cast<uint64_t>(position) * 100u /
                                       static_cast<uint64_t>(static_cast<uint32_t>(size)));
  percentage_.store(percentage, std::memory_order_relaxed);
  if (in_place_) {
    std::fprintf(out_, "%8d bytes of %d - %3d%%\r", static_cast<int32_t>(position), size,
                 percentage);
    std::fflush(out_);
  } else if (percentage / 10 > shown_tenth_) {
    // A file or a pipe keeps every line: one per tenth is enough to follow.
    shown_tenth_ = percentage / 10;
    std::fprintf(out_, "%8d bytes of %d - %3d%%\n", static_cast<int32_t>(position), size,
                 percentage);
    std::fflush(out_);
  }

  uint32_t total = 0;
  while (total < count) {
    size_t got = 0;
    if (file_->Read(buffer + total, count - total, &got) != platform::Error::kOk || got == 0) break;
    total += static_cast<uint32_t>(got < count - total ? got : count - total);
  }
  // Bytes gathered before an error are still delivered.
  if (total == 0) return position == static_cast<uint32_t>(size) ? 0 : kFailed;
  position_.store(position + total, std::memory_order_relaxed);
  return static_cast<int32_t>(total);
}

void CFileSource::Close() {
  file_.reset();
}
