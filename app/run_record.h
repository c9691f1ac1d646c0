#pragma once

#include <string>
#include <string_view>

#include "app/run_events.h"

// How the run is turning out: its outcome and the reason in a word, the
// parts of the package that were not installed and why, and the first step
// that failed. The run log's end event and the exit status are made from it.
class RunRecord {
 public:
  Outcome outcome() const { return outcome_; }
  // Why, machine-readable; may be none.
  Reason reason() const { return reason_; }
  // "PART:WHY" each, separated by commas: "trip:no-board,os-image:failed".
  const std::string& skipped() const { return skipped_; }
  // The first flashing or TRIP step that failed: kFlash, kTrip or none.
  Reason failed_step() const { return failedStep_; }

  void Set(Outcome outcome, Reason reason = Reason::kNone);
  // A part the package brought that is not installed; one that failed or
  // found no board makes its step the failed step, unless one failed before.
  void SkipPart(std::string_view part, SkipWhy why);
  // A step (kFlash or kTrip) that did its part but failed all the same (a
  // record of it could not be written): the failed step, unless one failed
  // before.
  void FailStep(Reason step);

  // The gate's refusal: kCrc unless the gate says otherwise (kSignature,
  // kNames).
  Reason gate_fault() const { return gateFault_; }
  void set_gate_fault(Reason fault) { gateFault_ = fault; }

  // The reboot or the stop ended the run, which was to exit at its end: the
  // dialog ended without a cancel, and its end has been told.
  bool ended_without_cancel() const { return endedWithoutCancel_; }
  void set_ended_without_cancel() { endedWithoutCancel_ = true; }

  // The run log's end event and the terminal's last line; `how` is
  // kCancel, kReboot or kStop.
  void TellEnd(RunLog& log, How how) const;

 private:
  Outcome outcome_ = Outcome::kNone;
  Reason reason_ = Reason::kNone;
  std::string skipped_;
  Reason failedStep_ = Reason::kNone;
  Reason gateFault_ = Reason::kCrc;
  bool endedWithoutCancel_ = false;
};
