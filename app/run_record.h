#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "app/run_events.h"

// How the run is turning out: its outcome, the reason in a word and the
// cause in words, the parts of the package that were not installed and why,
// and the first step that failed. The run log's end event and the exit status are made from it.
class RunRecord {
 public:
  Outcome outcome() const { return outcome_; }
  // Why, machine-readable; may be none.
  Reason reason() const { return reason_; }
  // The cause in words, with the file where there is one; may be empty.
  const std::string& detail() const { return detail_; }
  // "PART:WHY" each, separated by commas: "trip:no-board,os-image:failed".
  const std::string& skipped() const { return skipped_; }
  // The first flashing or TRIP step that failed: kFlash, kTrip or none,
  // and its cause in words ("os-image: no-library").
  Reason failed_step() const { return failedStep_; }
  const std::string& failed_detail() const { return failedDetail_; }

  void Set(Outcome outcome, Reason reason = Reason::kNone, std::string detail = "");
  // An end that follows the one set (a launcher that fails after a
  // refusal): its outcome and reason replace the earlier ones, and its
  // detail names the earlier cause first ("older version declined; then
  // ...").
  void SetFollowing(Outcome outcome, Reason reason, std::string_view detail);
  // A part the package brought that is not installed; one that failed or
  // found no board makes its step the failed step, unless one failed before.
  // `result` is the word of its step's event ("no-library"); without one the
  // failure is named by `why`.
  void SkipPart(std::string_view part, SkipWhy why, std::string_view result = "");
  // A step (kFlash or kTrip) that did its part but failed all the same (a
  // record of it could not be written): the failed step, unless one failed
  // before, with `detail` its cause.
  void FailStep(Reason step, std::string detail);

  // The gate's refusal: kCrc unless the gate says otherwise (kSignature,
  // kNames), and its first cause in words.
  Reason gate_fault() const { return gateFault_; }
  const std::string& gate_detail() const { return gateDetail_; }
  void set_gate_fault(Reason fault, std::string detail) {
    gateFault_ = fault;
    gateDetail_ = std::move(detail);
  }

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
  std::string detail_;
  std::string skipped_;
  Reason failedStep_ = Reason::kNone;
  std::string failedDetail_;
  Reason gateFault_ = Reason::kCrc;
  std::string gateDetail_;
  bool endedWithoutCancel_ = false;
};
