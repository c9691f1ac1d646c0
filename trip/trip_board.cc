// The TRIP board as the upgrade sequence meets it: the probe, the port's
// close after it, and the link the dialog uses when it was handed none.

#include "app/refirm_dlg.h"
#include "trip/serial_port.h"
#include "trip/trip_protocol.h"

CCommPort& CRefirmDlg::TripPort() {
  if (services_.trip_port != nullptr) return *services_.trip_port;
  if (!ownTripPort_) ownTripPort_ = std::make_unique<CSerialPort>(services_.root, services_.clock);
  return *ownTripPort_;
}

CYmodemSender& CRefirmDlg::TripSender() {
  if (services_.trip_sender != nullptr) return *services_.trip_sender;
  if (!ownTripSender_) ownTripSender_ = std::make_unique<CYmodemSender>(&TripPort());
  return *ownTripSender_;
}

CFileSource& CRefirmDlg::TripReader() {
  if (services_.trip_reader != nullptr) return *services_.trip_reader;
  if (!ownTripReader_) ownTripReader_ = std::make_unique<CFileSource>(services_.files);
  return *ownTripReader_;
}

int CRefirmDlg::CheckTripVersion() {
  return trip::ProbeTripBoard(TripPort(), services_.files, services_.clock, sdVersion, nullptr);
}

void CRefirmDlg::CloseTripPort() {
  TripPort().Close();
}
