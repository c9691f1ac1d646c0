#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <thread>

#include "platform/file_system.h"
#include "trip/comm_port.h"
#include "trip/file_source.h"
#include "trip/firmware_step.h"

// The TRIP firmware transfer of one TRIP step: the threads that send the
// firmware, one at a time, and what each shares with the step that watches
// it. While a thread runs, tripStatus is the only member the step touches;
// the file, the reader and the port are the step's again once End has
// joined the thread.
class TripTransfer : public trip::TransferThreads {
 public:
  // `send` is a thread's whole work: it sends tripPath and sets tripStatus.
  TripTransfer(CCommPort& port, CFileSource& reader, std::function<void()> send);
  ~TripTransfer() override;  // ends a thread that still runs
  TripTransfer(const TripTransfer&) = delete;
  TripTransfer& operator=(const TripTransfer&) = delete;

  // A new step sending the firmware at `firmware` (a unit path): no
  // attempt made yet.
  void Begin(std::u16string firmware);
  // The threads started since Begin.
  int attempts() const { return attempts_; }

  // A new attempt's thread, with tripStatus running and a fresh stop.
  void Start() override;
  int32_t Status() override { return tripStatus; }
  // Stops the thread's waits on the port and joins it, then closes the
  // reader and the file. Safe when no thread runs.
  void End() override;

  std::u16string tripPath;
  std::unique_ptr<platform::File> tripFile;  // open while a thread sends it
  uint32_t tripFileSize = 0;
  std::thread tripThread;
  // 1 running, 0 sent, -1 firmware file missing, else the transfer's error.
  std::atomic<int32_t> tripStatus{0};

 private:
  CCommPort& port_;
  CFileSource& reader_;
  const std::function<void()> send_;
  int attempts_ = 0;
  std::stop_source stop_;  // ends the running thread's waits
};
