// The TRIP firmware step: the board is prepared, a thread sends the firmware
// with the YMODEM sender, and the worker watches it in 100 ms ticks. A
// transfer that has not read its first chunk by the 20th tick, or the whole
// file by the 70th, counts as stalled and is started again; the third stall
// ends the step. No outcome stops the upgrade.
//
// A stalled thread is stopped cooperatively: the port's waits see the stop
// request within one polling step, the sender returns, and the thread is
// joined before the file, the reader and the next board command are touched.

#include "app/messages.h"
#include "app/paths.h"
#include "app/refirm_dlg.h"
#include "platform/codepage.h"
#include "trip/trip_protocol.h"

namespace {

constexpr int kStatusCode = 115;
constexpr uint32_t kTickMs = 100;
constexpr int kFirstChunkTicks = 20;
constexpr int kWholeFileTicks = 70;
constexpr int kAttempts = 3;
constexpr uint32_t kCommandPauseMs = 30;
constexpr uint32_t kRequestPauseMs = 200;
constexpr uint32_t kStartTimeoutMs = 1000;  // the sender waits at least 11,000 ms
constexpr uint32_t kMessageMs = 1500;

constexpr int32_t kRunning = 1;
constexpr int32_t kSent = 0;
constexpr int32_t kFileMissing = -1;

}  // namespace

void CRefirmDlg::ShowTripProgress() {
  const CFileSource& reader = TripReader();
  done = reader.Position();
  total = static_cast<uint32_t>(reader.Size());
  DrawBar(kStatusCode);
}

void CRefirmDlg::PrepareTripBoard() {
  platform::Clock& clock = services_.clock;
  services_.board.SendBoardCommand(BoardControl::kTrip, 0);
  clock.Sleep(kCommandPauseMs);
  trip::TripInit(TripPort(), clock);  // a board that did not answer still gets the file
  clock.Sleep(kRequestPauseMs);
  trip::TripUpgradeReady(TripPort(), clock);
}

void CRefirmDlg::StartTripTransfer() {
  // Everything the thread uses exists before it starts.
  TripSender();
  TripReader();
  tripStop_ = std::stop_source();
  TripPort().SetStopToken(tripStop_.get_token());
  tripStatus = kRunning;
  tripThread = std::thread(TRIPUpdate_Thread, this);
}

void CRefirmDlg::EndTripTransfer() {
  if (tripThread.joinable()) {
    tripStop_.request_stop();
    tripThread.join();
  }
  TripPort().SetStopToken({});
  TripReader().Close();
  tripFile.reset();
}

void CRefirmDlg::RunTripStep() {
  if (!Exists(paths::kPackageTripFirmware)) return;
  platform::Clock& clock = services_.clock;

  ShowTripProgress();
  trip::OpenTripPort(TripPort(), trip::kTripBaud);  // a port that did not open fails the transfer
  clock.Sleep(kCommandPauseMs);
  PrepareTripBoard();
  ShowTripProgress();
  StartTripTransfer();

  int ticks = 0;
  int stalls = 0;
  for (;;) {
    const int32_t status = tripStatus;
    if (status == kRunning) {
      ShowTripProgress();
      ++ticks;
      const bool stalled = (ticks >= kFirstChunkTicks && done == 0) ||
                           (ticks >= kWholeFileTicks && TripReader().Percentage() != 100);
      if (stalled) {
        ++stalls;
        ticks = 0;
        if (stalls == kAttempts) {
          msgBox.DoModal(messages::kTripFailed, 0, kMessageMs, 0);
          EndTripTransfer();
          break;
        }
        msgBox.DoModal(messages::kTripRetry, 0, kMessageMs, 0);
        EndTripTransfer();
        PrepareTripBoard();
        done = 0;
        total = 0;
        DrawBar(kStatusCode);
        StartTripTransfer();
      }
      clock.Sleep(kTickMs);
      continue;
    }

    // The thread has set its final status; it ends right after.
    if (status == kSent) ShowTripProgress();
    EndTripTransfer();
    if (status == kSent) {
      done = 0;
      total = 0;
      services_.files.DeleteFile(paths::kNandTripFirmware);
    } else if (status == kFileMissing) {
      msgBox.DoModal(messages::kTripFileMissing, 0, kMessageMs, 0);
    } else {
      // A lost line (-200, -201) and every other failure of the port or the
      // sender: the user can only check the board's connection.
      msgBox.DoModal(messages::kTripNotConnected2, 0, kMessageMs, 0);
    }
    break;
  }
  services_.board.SendBoardCommand(BoardControl::kTrip, 0);
}

int CRefirmDlg::TRIPUpdate_Thread(CRefirmDlg* dialog) {
  dialog->tripPath = paths::kPackageTripFirmware;
  platform::FileSystem& files = dialog->services_.files;
  uint64_t size = 0;
  if (files.Open(dialog->tripPath, platform::OpenMode::kRead, &dialog->tripFile) !=
          platform::Error::kOk ||
      dialog->tripFile->Size(&size) != platform::Error::kOk) {
    dialog->tripFile.reset();
    dialog->tripStatus = kFileMissing;
    return -1;
  }
  dialog->tripFileSize = static_cast<uint32_t>(size);
  const std::string path = platform::ToAnsi(dialog->tripPath);
  CFileSource& reader = dialog->TripReader();
  if (reader.Open(path) != 0) {
    // Gone between the two opens: the same as not finding it at all.
    dialog->tripFile.reset();
    dialog->tripStatus = kFileMissing;
    return -1;
  }
  const int32_t result =
      dialog->TripSender().SendFile(path, dialog->tripFileSize, &reader, kStartTimeoutMs);
  reader.Close();
  dialog->tripFile.reset();
  dialog->tripStatus = result;
  return 1;
}
