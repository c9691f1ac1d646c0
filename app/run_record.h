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
  // Why, machine-readable ("crc", "copy", ...); may be empty.
  const std::string& reason() const { return reason_; }
  // "PART:WHY" each, separated by commas: "trip:no-board,os-image:failed".
  const std::string& skipped() const { return skipped_; }
  // The first flashing or TRIP step that failed: "flash", "trip" or empty.
  const std::string& failed_step() const { return failedStep_; }

  void Set(Outcome outcome, std::string_view reason = {});
  // A part the package brought that is not installed; one that failed or
  // found no board makes its step the failed step, unless one failed before.
  void SkipPart(std::string_view part, std::string_view why);
  // A step ("flash" or "trip") that did its part but failed all the same (a
  // record of it could not be written): the failed step, unless one failed
  // before.
  void FailStep(std::string_view step);

  // The gate's refusal in a word: "crc" unless the gate says otherwise
  // ("signature", "names").
  const std::string& gate_fault() const { return gateFault_; }
  void set_gate_fault(std::string_view fault) { gateFault_ = fault; }

  // The reboot or the stop ended the run, which was to exit at its end: the
  // dialog ended without a cancel, and its end has been told.
  bool ended_without_cancel() const { return endedWithoutCancel_; }
  void set_ended_without_cancel() { endedWithoutCancel_ = true; }

  // The run log's end event and the terminal's last line; `how` is
  // "cancel", "reboot" or "stop".
  void TellEnd(RunLog& log, std::string_view how) const;

 private:
  Outcome outcome_ = Outcome::kNone;
  std::string reason_;
  std::string skipped_;
  std::string failedStep_;
  std::string gateFault_ = "crc";
  bool endedWithoutCancel_ = false;
};
