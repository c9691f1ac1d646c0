#include "app/run_record.h"

void RunRecord::Set(Outcome outcome, Reason reason, std::string detail) {
  outcome_ = outcome;
  reason_ = reason;
  detail_ = std::move(detail);
}

void RunRecord::SetFollowing(Outcome outcome, Reason reason, std::string_view detail) {
  std::string earlier = detail_;
  if (earlier.empty()) {
    if (const platform::Word<Reason>* words = platform::FindWord(kReasonWords, reason_)) {
      earlier = words->in_words;
    }
  }
  Set(outcome, reason,
      earlier.empty() ? std::string(detail) : earlier + "; then " + std::string(detail));
}

void RunRecord::SkipPart(std::string_view part, SkipWhy why, std::string_view result) {
  const std::string_view why_word = platform::WordOf(kSkipWhyWords, why);
  if (!skipped_.empty()) skipped_ += ',';
  skipped_.append(part).append(":").append(why_word);
  if (why == SkipWhy::kFailed || why == SkipWhy::kNoBoard) {
    FailStep(part == "trip" ? Reason::kTrip : Reason::kFlash,
             std::string(part) + ": " + std::string(result.empty() ? why_word : result));
  }
}

void RunRecord::FailStep(Reason step, std::string detail) {
  if (failedStep_ != Reason::kNone) return;
  failedStep_ = step;
  failedDetail_ = std::move(detail);
}

void RunRecord::TellEnd(RunLog& log, How how) const {
  ::TellEnd(log, how, outcome_, reason_, detail_, skipped_);
}
