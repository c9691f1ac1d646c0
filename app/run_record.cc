#include "app/run_record.h"

void RunRecord::Set(Outcome outcome, Reason reason) {
  outcome_ = outcome;
  reason_ = reason;
}

void RunRecord::SkipPart(std::string_view part, SkipWhy why) {
  if (!skipped_.empty()) skipped_ += ',';
  skipped_.append(part).append(":").append(platform::WordOf(kSkipWhyWords, why));
  if (why == SkipWhy::kFailed || why == SkipWhy::kNoBoard) {
    FailStep(part == "trip" ? Reason::kTrip : Reason::kFlash);
  }
}

void RunRecord::FailStep(Reason step) {
  if (failedStep_ == Reason::kNone) failedStep_ = step;
}

void RunRecord::TellEnd(RunLog& log, How how) const {
  ::TellEnd(log, how, outcome_, reason_, skipped_);
}
