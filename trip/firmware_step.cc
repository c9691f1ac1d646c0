#include "trip/firmware_step.h"

#include <algorithm>

#include "platform/codepage.h"
#include "trip/trip_protocol.h"

namespace trip {
namespace {

constexpr uint32_t kTickMs = 100;
constexpr int kFirstChunkTicks = 20;
constexpr int kWholeFileTicks = 70;
constexpr int kAttempts = 3;
constexpr uint32_t kCommandPauseMs = 30;
constexpr uint32_t kRequestPauseMs = 200;

// The ticks a transfer has to read a file of `size` bytes: 70, or for a
// larger file its time on the line (10 bits a byte) and half as much again.
// Framing and the board's answer to each block take a few percent of that;
// the rest lets about one block in fifteen go out again, each resend costing
// its frame once more and the sender's 500 ms wait for a quiet line.
int WholeFileTicks(int32_t size) {
  const uint64_t line_ms = uint64_t{static_cast<uint32_t>(size)} * 10 * 1000 / kTripBaud;
  const uint64_t ticks = (line_ms * 3 / 2 + kTickMs - 1) / kTickMs;
  return std::max(kWholeFileTicks, static_cast<int>(ticks));
}

void PrepareBoard(CCommPort& port, platform::Clock& clock, const FirmwareStepHooks& hooks) {
  hooks.board_command();
  clock.Sleep(kCommandPauseMs);
  TripInit(port, clock);  // a board that did not answer still gets the file
  clock.Sleep(kRequestPauseMs);
  TripUpgradeReady(port, clock);
}

}  // namespace

int32_t SendFirmwareFile(platform::FileSystem& files, std::u16string_view path,
                         std::u16string_view sent_as, std::unique_ptr<platform::File>* file,
                         uint32_t* size, CFileSource& reader, CYmodemSender& sender) {
  uint64_t length = 0;
  if (files.Open(path, platform::OpenMode::kRead, file) != platform::Error::kOk ||
      (*file)->Size(&length) != platform::Error::kOk) {
    file->reset();
    return kTransferFileMissing;
  }
  *size = static_cast<uint32_t>(length);
  const std::string ansi_path = platform::ToAnsi(path);
  if (reader.Open(ansi_path) != 0) {
    // Gone between the two opens: the same as not finding it at all.
    file->reset();
    return kTransferFileMissing;
  }
  const int32_t result =
      sender.SendFile(platform::ToAnsi(sent_as), *size, &reader, kStartTimeoutMs);
  reader.Close();
  file->reset();
  return result;
}

void RunFirmwareStep(CCommPort& port, const CFileSource& reader, platform::Clock& clock,
                     TransferThreads& threads, const FirmwareStepHooks& hooks) {
  // Shows the reader's position, and returns it.
  const auto show_progress = [&] {
    const uint32_t position = reader.Position();
    hooks.progress(position, static_cast<uint32_t>(reader.Size()));
    return position;
  };
  show_progress();
  OpenTripPort(port, kTripBaud);  // a port that did not open fails the transfer
  clock.Sleep(kCommandPauseMs);
  PrepareBoard(port, clock, hooks);
  show_progress();
  threads.Start();

  int ticks = 0;
  int stalls = 0;
  for (;;) {
    const int32_t status = threads.Status();
    if (status == kTransferRunning) {
      const uint32_t position = show_progress();
      ++ticks;
      const bool stalled = (ticks >= kFirstChunkTicks && position == 0) ||
                           (ticks >= WholeFileTicks(reader.Size()) && reader.Percentage() != 100);
      if (stalled) {
        ++stalls;
        ticks = 0;
        if (stalls == kAttempts) {
          hooks.stalled(true);
          threads.End();
          hooks.ended(FirmwareOutcome::kStalled);
          break;
        }
        hooks.stalled(false);
        threads.End();
        PrepareBoard(port, clock, hooks);
        hooks.progress(0, 0);
        threads.Start();
      }
      clock.Sleep(kTickMs);
      continue;
    }

    // The thread has set its final status; it ends right after.
    if (status == kTransferSent) show_progress();
    threads.End();
    hooks.ended(status == kTransferSent          ? FirmwareOutcome::kSent
                : status == kTransferFileMissing ? FirmwareOutcome::kFileMissing
                                                 : FirmwareOutcome::kLinkFailed);
    break;
  }
  hooks.board_command();
}

}  // namespace trip
