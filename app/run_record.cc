#include "app/run_record.h"

void RunRecord::Set(Outcome outcome, std::string_view reason) {
  outcome_ = outcome;
  reason_ = reason;
}

void RunRecord::SkipPart(std::string_view part, std::string_view why) {
  if (!skipped_.empty()) skipped_ += ',';
  skipped_.append(part).append(":").append(why);
  if (why == "failed" || why == "no-board") FailStep(part == "trip" ? "trip" : "flash");
}

void RunRecord::FailStep(std::string_view step) {
  if (failedStep_.empty()) failedStep_ = step;
}

void RunRecord::TellEnd(RunLog& log, std::string_view how) const {
  ::TellEnd(log, how, OutcomeName(outcome_), reason_, skipped_);
}
