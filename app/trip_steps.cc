// The TRIP board as the upgrade meets it: the probe, the port's close after
// it, and the firmware step with its transfer threads.

#include "app/messages.h"
#include "app/paths.h"
#include "app/refirm_dlg.h"
#include "app/status_codes.h"
#include "trip/firmware_step.h"
#include "trip/trip_protocol.h"

int CRefirmDlg::CheckTripVersion() {
  const trip::ProbeMarkers markers{MarkerCounts(paths::kNoTripMarker),
                                   MarkerCounts(paths::kForceMarker)};
  const trip::TripPackage package{sdVersion.field[6], sdVersion.field[7]};
  return trip::ProbeTripBoard(services_.trip_port, services_.clock, markers, package, nullptr);
}

void CRefirmDlg::CloseTripPort() {
  services_.trip_port.Close();
}

// The dialog's transfer threads: TRIPUpdate_Thread on tripThread, reporting
// through tripStatus.
class CRefirmDlg::TripTransfers : public trip::TransferThreads {
 public:
  explicit TripTransfers(CRefirmDlg& dialog) : dialog_(dialog) {}
  void Start() override { dialog_.StartTripTransfer(); }
  int32_t Status() override { return dialog_.tripStatus; }
  void End() override { dialog_.EndTripTransfer(); }

 private:
  CRefirmDlg& dialog_;
};

void CRefirmDlg::StartTripTransfer() {
  ++tripAttempts_;
  tripStop_ = std::stop_source();
  services_.trip_port.SetStopToken(tripStop_.get_token());
  tripStatus = trip::kTransferRunning;
  tripThread = std::thread(TRIPUpdate_Thread, this);
}

void CRefirmDlg::EndTripTransfer() {
  if (tripThread.joinable()) {
    tripStop_.request_stop();
    tripThread.join();
  }
  services_.trip_port.SetStopToken({});
  services_.trip_reader.Close();
  tripFile.reset();
}

void CRefirmDlg::RunTripStep() {
  if (!Exists(paths::kPackageTripFirmware)) {
    services_.log.TripTransfer("no-firmware", 0, 0);
    return;
  }
  const char* fault = nullptr;
  const char16_t* firmware =
      UsedCopy(paths::kPackageTripFirmware, paths::kStagedTripFirmware, &fault);
  if (firmware == nullptr) {
    // Not the firmware that was signed: nothing is sent.
    SkipPart("trip", "failed");
    services_.log.TripTransfer(fault, 0, 0);
    msgBox.DoModal(messages::kTripFileMissing, 0, 1500, 0);
    return;
  }
  tripPath = firmware;
  tripAttempts_ = 0;
  constexpr uint32_t kMessageMs = 1500;
  trip::FirmwareStepHooks hooks;
  hooks.board_command = [this] { services_.board.SendBoardCommand(BoardControl::kTrip, 0); };
  hooks.progress = [this](uint32_t shown, uint32_t size) {
    done = shown;
    total = size;
    DrawBar(status::kTrip);
  };
  hooks.stalled = [this](bool last) {
    msgBox.DoModal(last ? messages::kTripFailed : messages::kTripRetry, 0, kMessageMs, 0);
  };
  hooks.ended = [this](trip::FirmwareOutcome outcome) {
    LogTripOutcome(outcome);
    switch (outcome) {
      case trip::FirmwareOutcome::kSent:
        done = 0;
        total = 0;
        // The unit's copy is stale now; none may be there at all.
        platform::IgnoreError(services_.files.DeleteFile(paths::kNandTripFirmware));
        break;
      case trip::FirmwareOutcome::kFileMissing:
        msgBox.DoModal(messages::kTripFileMissing, 0, kMessageMs, 0);
        break;
      case trip::FirmwareOutcome::kLinkFailed:
        // A lost line (-200, -201) and every other failure of the port or
        // the sender: the user can only check the board's connection.
        msgBox.DoModal(messages::kTripNotConnected2, 0, kMessageMs, 0);
        break;
      case trip::FirmwareOutcome::kStalled:
        break;  // said at the last stall
    }
  };
  TripTransfers threads(*this);
  trip::RunFirmwareStep(services_.trip_port, services_.trip_reader, services_.clock, threads,
                        hooks);
  if (firmware != paths::kPackageTripFirmware) {
    platform::IgnoreError(services_.files.DeleteFile(firmware));  // only memory on the unit
  }
}

void CRefirmDlg::LogTripOutcome(trip::FirmwareOutcome outcome) {
  const char* result = "sent";
  switch (outcome) {
    case trip::FirmwareOutcome::kSent:
      services_.log.TripTransfer(result, tripAttempts_, 0);
      return;
    case trip::FirmwareOutcome::kFileMissing:
      result = "file-missing";
      break;
    case trip::FirmwareOutcome::kLinkFailed:
      result = "link-failed";
      break;
    case trip::FirmwareOutcome::kStalled:
      result = "stalled";
      break;
  }
  SkipPart("trip", "failed");
  services_.log.TripTransfer(result, tripAttempts_,
                             outcome == trip::FirmwareOutcome::kLinkFailed ? tripStatus.load() : 0);
}

int CRefirmDlg::TRIPUpdate_Thread(CRefirmDlg* dialog) {
  const int32_t result = trip::SendFirmwareFile(
      dialog->services_.files, dialog->tripPath, paths::kPackageTripFirmware, &dialog->tripFile,
      &dialog->tripFileSize, dialog->services_.trip_reader, dialog->services_.trip_sender);
  dialog->tripStatus = result;
  return result == trip::kTransferFileMissing ? -1 : 1;
}
