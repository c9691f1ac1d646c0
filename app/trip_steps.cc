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
  services_.trip_port->Close();
}

void CRefirmDlg::RunTripStep() {
  if (!Exists(paths::kPackageTripFirmware)) {
    services_.log->TripTransfer(TripResult::kNoFirmware, 0, 0);
    return;
  }
  const UsedFile used = UsedCopy(paths::kPackageTripFirmware, paths::kStagedTripFirmware);
  const char16_t* firmware = used.path;
  if (firmware == nullptr) {
    // Gone from the card, or not the firmware that was signed: nothing is
    // sent.
    const TripResult result = TripResultFor(used.fault);
    record_.SkipPart("trip", SkipWhy::kFailed, platform::WordOf(kTripResultWords, result));
    services_.log->TripTransfer(result, 0, 0);
    msgBox.DoModal(messages::kTripFileMissing, 0, 1500, 0);
    return;
  }
  tripTransfer.Begin(firmware);
  constexpr uint32_t kMessageMs = 1500;
  trip::FirmwareStepHooks hooks;
  hooks.board_command = [this] { services_.board->SendBoardCommand(BoardControl::kTrip, 0); };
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
        platform::IgnoreError(services_.files->DeleteFile(paths::kNandTripFirmware));
        break;
      case trip::FirmwareOutcome::kFileMissing:
        msgBox.DoModal(messages::kTripFileMissing, 0, kMessageMs, 0);
        break;
      case trip::FirmwareOutcome::kLinkFailed:
        // A lost line (kTimeout, kTries) and every other failure of the port or
        // the sender: the user can only check the board's connection.
        msgBox.DoModal(messages::kTripNotConnected2, 0, kMessageMs, 0);
        break;
      case trip::FirmwareOutcome::kStalled:
        break;  // said at the last stall
    }
  };
  trip::RunFirmwareStep(services_.trip_port, services_.trip_reader, services_.clock, tripTransfer,
                        hooks);
  platform::IgnoreError(services_.files->DeleteFile(firmware));  // only memory on the unit
}

void CRefirmDlg::LogTripOutcome(trip::FirmwareOutcome outcome) {
  TripResult result = TripResult::kSent;
  switch (outcome) {
    case trip::FirmwareOutcome::kSent:
      services_.log->TripTransfer(result, tripTransfer.attempts(), 0);
      return;
    case trip::FirmwareOutcome::kFileMissing:
      result = TripResult::kFileMissing;
      break;
    case trip::FirmwareOutcome::kLinkFailed:
      result = TripResult::kLinkFailed;
      break;
    case trip::FirmwareOutcome::kStalled:
      result = TripResult::kStalled;
      break;
  }
  record_.SkipPart("trip", SkipWhy::kFailed, platform::WordOf(kTripResultWords, result));
  const int32_t error =
      outcome == trip::FirmwareOutcome::kLinkFailed ? tripTransfer.tripStatus.load() : 0;
  services_.log->TripTransfer(result, tripTransfer.attempts(), error);
}

int CRefirmDlg::TRIPUpdate_Thread(CRefirmDlg* dialog) {
  TripTransfer& transfer = dialog->tripTransfer;
  Services& services = dialog->services_;
  const int32_t result = trip::SendFirmwareFile(
      services.files, transfer.tripPath, paths::kPackageTripFirmware, &transfer.tripFile,
      &transfer.tripFileSize, services.trip_reader, services.trip_sender);
  transfer.tripStatus = result;
  return result == trip::kTransferFileMissing ? -1 : 1;
}
