#include "app/run_log.h"

#include <algorithm>
#include <cstdio>

#include "platform/error.h"
#include "platform/text.h"

using platform::ToUtf8;
using platform::WordOf;

// An event: its line goes out, flushed, when the object goes.
class RunLog::Event : public platform::JsonLines::Line {
 public:
  Event(RunLog& log, std::string_view name) : Event(log, name, log.lines_.Elapsed()) {}
  Event(RunLog& log, std::string_view name, long long t) : Line(t, name), log_(log) {}
  ~Event() {
    log_.lines_.WriteNow(Finish());
    log_.TellUntoldFault();
  }
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

 private:
  RunLog& log_;
};

RunLog::RunLog(platform::Clock& clock) : lines_(clock) {}

bool RunLog::OpenFile(const std::string& path) {
  return lines_.OpenFile(path);
}

void RunLog::AddSink(std::function<void(const std::string&)> sink) {
  lines_.AddSink(std::move(sink));
}

void RunLog::KeepHistory(RunHistory& history) {
  history_ = &history;
  opened_ = history.Open();
  lines_.AddSink([this](const std::string& line) {
    std::optional<RunHistory::Fault> fault = history_->Append(line, lines_.Elapsed());
    if (!fault) return;
    // Called with the lines' lock held: told once the line is out.
    std::lock_guard lock(untold_mutex_);
    untold_fault_ = std::move(fault);
    untold_ = true;
  });
}

void RunLog::MakeHistoryDurable() {
  if (history_ == nullptr) return;
  if (const auto fault = history_->MakeDurable()) TellHistoryFault(*fault);
}

void RunLog::LeaveHistoryOnCard() {
  if (history_ == nullptr) return;
  MakeHistoryDurable();
  const auto fault = history_->CopyToCard();
  if (!fault) return;
  const char* error = platform::ErrorName(fault->error);
  fprintf(stderr, "refirm: the run's log could not be left on the card as %s (%s)\n",
          ToUtf8(fault->path).c_str(), error);
  fflush(stderr);
  Event(*this, "card-log-failed").Field("file", ToUtf8(fault->path)).Field("error", error);
}

void RunLog::TellHistoryFault(const RunHistory::Fault& fault) {
  const char* step = WordOf(kHistoryStepWords, fault.step);
  const char* error = platform::ErrorName(fault.error);
  fprintf(stderr,
          "refirm: the unit's history of runs failed to %s %s (%s); the upgrade goes on "
          "without it\n",
          step, ToUtf8(fault.path).c_str(), error);
  fflush(stderr);
  Event(*this, "history-failed")
      .Field("step", step)
      .Field("file", ToUtf8(fault.path))
      .Field("error", error);
}

void RunLog::TellUntoldFault() {
  if (!untold_) return;
  std::optional<RunHistory::Fault> fault;
  {
    std::lock_guard lock(untold_mutex_);
    fault.swap(untold_fault_);
    untold_ = false;
  }
  if (fault) TellHistoryFault(*fault);
}

// Returns text instead of writing it, since Status chooses between writing now, writing soon and
// holding. An Event would write itself.
std::string RunLog::StatusLine(long long t, int code, uint32_t done, uint32_t total) {
  return platform::JsonLines::Line(t, "status")
      .Field("code", code)
      .Field("done", done)
      .Field("total", total)
      .Finish();
}

void RunLog::Start(std::string_view root) {
  // The run's times count from here, however long opening the file took.
  // The line's own "t" is 0 by definition: a second reading of the clock
  // may already be a millisecond or more later on a busy machine.
  lines_.RestartTime();
  Event(*this, "start", 0).Field("schema", kSchema).Field("root", root);
  if (history_ == nullptr) return;
  if (!history_->file().empty()) {
    Event(*this, "history")
        .Field("run", static_cast<long long>(history_->number()))
        .Field("file", ToUtf8(history_->file()));
  }
  for (const RunHistory::Fault& fault : opened_) TellHistoryFault(fault);
  opened_.clear();
}

void RunLog::Board(int code, int arg, bool sent) {
  Event(*this, "board").Field("code", code).Field("arg", arg).Flag("sent", sent);
}

// For a new phase with a total of 400, done 1 is written at once; 2 and 3 still show 0 percent and
// are held; 4 shows 1 percent, so the held line is dropped and a new one queued.
void RunLog::Status(int code, uint32_t done, uint32_t total) {
  if (!lines_.active()) return;  // the progress screen redraws often: skip the rest
  const long long t = lines_.Elapsed();
  // The product is taken in 64 bits, as a done of 50,000,000 times 100 would overflow 32. A zero
  // total gives 0 instead of a division by zero, and a done above the total, such as 7 of 5, is
  // capped at 100.
  const int percent =
      total == 0 ? 0 : static_cast<int>(std::min<uint64_t>(100, uint64_t{done} * 100 / total));
  // The lock covers both the comparison with shown_ and the write that follows from it, so two
  // threads cannot judge by the same old screen.
  std::lock_guard lock(status_mutex_);
  // An empty shown_ makes this true before its members are read, so the log's first status opens a
  // phase. Where new_phase is false, shown_ is certain to hold a value.
  const bool new_phase = !shown_ || code != shown_->code || total != shown_->total;
  if (!new_phase && percent == shown_->percent) {
    // The same screen: written only if it ends the phase, and only if it
    // says more than the line logged for that screen.
    if (done != shown_->done) {
      lines_.Hold(StatusLine(t, code, done, total));
    } else {
      lines_.DropHeld();
    }
    return;
  }
  // Set when a line is logged, not when one is held, so later updates are compared with what the
  // log already shows.
  shown_ = Shown{code, done, total, percent};
  // A new phase is a step of the run worth having on the medium at once,
  // should the run be cut: a handful of writes a run. The held update, the
  // last of the phase before, goes first.
  if (new_phase) {
    lines_.WriteNow(StatusLine(t, code, done, total));
    return;
  }
  // Not the last of its phase, and its screen was logged: the held update
  // goes. Statuses wait in memory for the next event, or the flusher.
  lines_.DropHeld();
  lines_.WriteSoon(StatusLine(t, code, done, total));
}

void RunLog::Closing(int code) {
  Event(*this, "closing").Field("code", code);
}

void RunLog::MessageOpen(std::u16string_view text, int kind, int timeout) {
  Event(*this, "message-open")
      .Field("text", ToUtf8(text))
      .Field("kind", kind)
      .Field("timeout", timeout);
}

void RunLog::Message(std::u16string_view text, int kind, int timeout, int result, int script_line) {
  Event line(*this, "message");
  line.Field("text", ToUtf8(text))
      .Field("kind", kind)
      .Field("timeout", timeout)
      .Field("result", result);
  if (script_line > 0) line.Field("line", script_line);
}

void RunLog::Unanswered(int box, int kind, std::u16string_view text) {
  Event(*this, "unanswered").Field("box", box).Field("kind", kind).Field("text", ToUtf8(text));
}

void RunLog::ScriptWaits(int box, std::string_view name, int line, std::string_view awaited) {
  Event(*this, "script-waits")
      .Field("box", box)
      .Field("name", name)
      .Field("line", line)
      .Field("for", awaited);
}

void RunLog::ScriptUnused(int first, int count) {
  Event(*this, "script-unused").Field("first", first).Field("count", count);
}

void RunLog::Launcher(bool ok) {
  Event(*this, "launcher").Flag("ok", ok);
}

void RunLog::Verify(VerifyResult result, std::u16string_view manifest, uint32_t verified,
                    uint32_t total, std::string_view file, std::string_view reason) {
  Event line(*this, "verify");
  line.Field("result", WordOf(kVerifyResultWords, result)).Field("manifest", ToUtf8(manifest));
  line.Field("verified", verified).Field("total", total);
  if (!file.empty()) line.Field("file", file);
  if (!reason.empty()) line.Field("reason", reason);
}

void RunLog::NameLeftOut(std::string_view folder, std::string_view name) {
  Event(*this, "name-left-out").Field("folder", folder).Field("name", name);
}

void RunLog::Signature(integrity::SignatureFault result, std::string_view key,
                       std::string_view reason, std::string_view file) {
  Event line(*this, "signature");
  line.Field("result", integrity::SignatureFaultName(result));
  if (!key.empty()) line.Field("key", key);
  if (!reason.empty()) line.Field("reason", reason);
  if (!file.empty()) line.Field("file", file);
}

void RunLog::CrcDifference(std::string_view part, std::string_view manifest,
                           const integrity::CrcDifference& difference) {
  Event line(*this, "crc-difference");
  line.Field("part", part)
      .Field("manifest", manifest)
      .Field("kind", integrity::CrcDifferenceKindName(difference.kind));
  if (!difference.file.empty()) line.Field("file", difference.file);
  if (!difference.package_crc.empty()) line.Field("package_crc", difference.package_crc);
  if (!difference.unit_crc.empty()) line.Field("unit_crc", difference.unit_crc);
}

void RunLog::CrcDifference(std::string_view part, std::string_view manifest,
                           integrity::ManifestFault fault) {
  Event(*this, "crc-difference")
      .Field("part", part)
      .Field("manifest", manifest)
      .Field("kind", integrity::ManifestFaultName(fault));
}

void RunLog::CrcDifferencesLeftOut(std::string_view part, std::string_view manifest, size_t count) {
  Event(*this, "crc-differences-left-out")
      .Field("part", part)
      .Field("manifest", manifest)
      .Field("count", static_cast<long long>(count));
}

void RunLog::UnitFileNotKept(UnitFileStep step, std::u16string_view file, std::string_view error) {
  Event(*this, "unit-file-not-kept")
      .Field("step", WordOf(kUnitFileStepWords, step))
      .Field("file", ToUtf8(file))
      .Field("error", error);
}

void RunLog::SyncFailed(std::u16string_view path, std::string_view error) {
  Event(*this, "sync-failed").Field("path", ToUtf8(path)).Field("error", error);
}

void RunLog::VersionUnreadable(std::u16string_view file, VersionFault reason,
                               std::string_view error) {
  Event line(*this, "version-unreadable");
  line.Field("file", ToUtf8(file)).Field("reason", WordOf(kVersionFaultWords, reason));
  if (!error.empty()) line.Field("error", error);
}

void RunLog::CompletedInstall(CompletedCard card, std::string_view installed) {
  Event(*this, "completed-install")
      .Field("card", WordOf(kCompletedCardWords, card))
      .Field("installed", installed);
}

void RunLog::RecordFailed(std::u16string_view record, RecordChange change, std::string_view error) {
  Event(*this, "record-failed")
      .Field("record", ToUtf8(record))
      .Field("change", WordOf(kRecordChangeWords, change))
      .Field("error", error);
}

void RunLog::Version(std::string_view package, std::string_view installed, bool installed_damaged,
                     int decision, bool forced, VersionAction action) {
  Event(*this, "version")
      .Field("package", package)
      .Field("installed", installed)
      .Flag("installed_damaged", installed_damaged)
      .Field("decision", DecisionName(decision))
      .Flag("forced", forced)
      .Field("action", ActionName(action));
}

void RunLog::Gate(GateResult result, std::string_view part, GateVerdict verdict,
                  std::string_view file, std::string_view detail) {
  Event line(*this, "gate");
  line.Field("result", WordOf(kGateResultWords, result));
  if (!part.empty()) line.Field("part", part);
  if (verdict != GateVerdict::kNone) line.Field("verdict", WordOf(kGateVerdictWords, verdict));
  if (!file.empty()) line.Field("file", file);
  if (!detail.empty()) line.Field("detail", detail);
}

void RunLog::Flash(std::string_view step, FlashResult result, int percent,
                   std::u16string_view message) {
  Event line(*this, "flash");
  line.Field("step", step)
      .Field("result", WordOf(kFlashResultWords, result))
      .Field("percent", percent);
  if (!message.empty()) line.Field("message", ToUtf8(message));
}

void RunLog::MarkerIgnored(std::string_view name) {
  Event(*this, "marker").Field("name", name).Field("result", "ignored").Field("reason", "unsigned");
}

void RunLog::TripProbe(int result) {
  Event(*this, "trip-probe").Field("result", WordOf(kProbeWords, result));
}

void RunLog::TripTransfer(TripResult result, int attempts, int error) {
  Event line(*this, "trip-transfer");
  line.Field("result", WordOf(kTripResultWords, result)).Field("attempts", attempts);
  if (error != 0) {
    line.Field("error", error).Field("error_name", WordOf(trip::kErrorWords, error));
  }
}

void RunLog::Install(InstallResult result, uint32_t copied, uint32_t total, uint32_t verified,
                     std::u16string_view file) {
  Event line(*this, "install");
  line.Field("result", WordOf(kInstallResultWords, result))
      .Field("copied", copied)
      .Field("total", total)
      .Field("verified", verified);
  if (!file.empty()) line.Field("file", ToUtf8(file));
}

void RunLog::End(How how, Outcome outcome, Reason reason, std::string_view skipped,
                 std::string_view detail) {
  {
    Event line(*this, "end");
    line.Field("how", WordOf(kHowWords, how))
        .Field("outcome", WordOf(kOutcomeWords, outcome, "none"));
    if (reason != Reason::kNone) line.Field("reason", WordOf(kReasonWords, reason));
    line.Field("detail", detail).Field("skipped", skipped);
  }  // the line is written here, so that the card's copy holds it
  LeaveHistoryOnCard();
}

void RunLog::Release(uint32_t counter, integrity::CounterVerdict verdict,
                     std::optional<uint32_t> floor, ReleaseResult result, std::string_view detail) {
  Event line(*this, "release");
  line.Field("counter", counter).Field("verdict", WordOf(kCounterVerdictWords, verdict));
  if (floor) line.Field("floor", *floor);
  line.Field("result", WordOf(kReleaseResultWords, result)).Field("detail", detail);
}

void RunLog::FloorRaise(uint32_t counter, integrity::FloorRaise result, std::string_view error) {
  Event(*this, "floor-raise")
      .Field("floor", counter)
      .Field("result", WordOf(kFloorRaiseWords, result))
      .Field("error", error);
}

void RunLog::WindowClose(std::u16string_view title, bool found) {
  Event(*this, "window-close").Field("title", ToUtf8(title)).Flag("found", found);
}

void RunLog::Broadcast(uint32_t message, int windows) {
  Event(*this, "broadcast").Field("message", message).Field("windows", windows);
}
