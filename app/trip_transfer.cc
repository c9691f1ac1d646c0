/*
 * Runs one sending thread per attempt; End must come between two Starts, since assigning over a
 * joinable std::thread terminates the program.
 */
#include "app/trip_transfer.h"

#include <utility>

TripTransfer::TripTransfer(CCommPort& port, CFileSource& reader, std::function<void()> send)
    : port_(port), reader_(reader), send_(std::move(send)) {}

TripTransfer::~TripTransfer() {
  if (tripThread.joinable()) End();
}

void TripTransfer::Begin(std::u16string firmware) {
  tripPath = std::move(firmware);
  attempts_ = 0;
}

void TripTransfer::Start() {
  ++attempts_;
  // A requested stop cannot be withdrawn, so each attempt needs its own source.
  stop_ = std::stop_source();
  port_.SetStopToken(stop_.get_token());
  // Set before the thread exists, or it could overwrite the thread's own result.
  tripStatus = trip::kTransferRunning;
  tripThread = std::thread(send_);
}

void TripTransfer::End() {
  if (tripThread.joinable()) {
    stop_.request_stop();
    tripThread.join();
  }
  port_.SetStopToken({});
  reader_.Close();
  tripFile.reset();
}
