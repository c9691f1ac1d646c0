#pragma once

// The TRIP firmware step: the board is prepared, a thread sends the firmware
// with the YMODEM sender, and the step watches it in 100 ms ticks. A
// transfer that has not read its first chunk by the 20th tick, or the whole
// file by the 70th (later for a file that needs longer on the line), counts
// as stalled and is started again; the third stall ends the step. No outcome
// stops the upgrade.

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "platform/clock.h"
#include "platform/file_system.h"
#include "trip/comm_port.h"
#include "trip/file_source.h"
#include "trip/ymodem_sender.h"

namespace trip {

// The status word of a transfer thread: running, or its final result.
inline constexpr int32_t kTransferRunning = 1;
inline constexpr int32_t kTransferSent = 0;
inline constexpr int32_t kTransferFileMissing =
    Code(Error::kFileMissing);  // else the sender's or the port's

// The sender's wait for the board's start request (it waits at least
// 11,000 ms whatever it is given).
inline constexpr uint32_t kStartTimeoutMs = 1000;

// One transfer attempt, on the calling thread: opens the firmware at `path`
// for its size (kept in `*file` and `*size` while it runs), opens `reader`
// on it and sends it with `sender`, under the name `sent_as` (a unit path:
// the board is told the firmware's path on the card, wherever the bytes are
// read from). Returns kTransferSent, kTransferFileMissing or the transfer's
// error; the reader and `*file` are closed again.
int32_t SendFirmwareFile(platform::FileSystem& files, std::u16string_view path,
                         std::u16string_view sent_as, std::unique_ptr<platform::File>* file,
                         uint32_t* size, CFileSource& reader, CYmodemSender& sender);

// How the step runs its transfer threads, one at a time.
class TransferThreads {
 public:
  virtual ~TransferThreads() = default;
  // Starts a transfer thread; its status word reads kTransferRunning until
  // the thread sets its result.
  virtual void Start() = 0;
  virtual int32_t Status() = 0;
  // Stops a running thread (through the port's stop token) and joins it,
  // then closes the reader and the file. Safe when no thread runs.
  virtual void End() = 0;
};

enum class FirmwareOutcome {
  kSent,
  kFileMissing,
  kLinkFailed,  // the sender or the port failed
  kStalled,     // three attempts stalled
};

// What the step reports and asks for along the way.
struct FirmwareStepHooks {
  std::function<void()> board_command;  // board command 57
  std::function<void(uint32_t done, uint32_t total)> progress;
  // A stall; `last` when no attempt is left. Called while the stalled
  // thread still runs, before it is stopped.
  std::function<void(bool last)> stalled;
  // Once the last thread has ended, before the closing board command.
  std::function<void(FirmwareOutcome)> ended;
};

// The step, with the firmware present: opens the port at 115200 baud,
// prepares the board (command 57, init, upgrade-ready), runs up to three
// transfer attempts and sends command 57 at the end. The port stays open.
void RunFirmwareStep(CCommPort& port, const CFileSource& reader, platform::Clock& clock,
                     TransferThreads& threads, const FirmwareStepHooks& hooks);

}  // namespace trip
