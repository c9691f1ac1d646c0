#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/run_history.h"
#include "app/run_words.h"
#include "integrity/crc_difference.h"
#include "integrity/package_signature.h"
#include "integrity/version_manifest.h"
#include "platform/clock.h"
#include "platform/json_lines.h"
#include "ui/box_log.h"

// The run log: JSON Lines, one object per line. Every object has "t"
// (milliseconds on the given clock since the "start" event, or since the log
// was made for what comes before it) and "event". Tools
// outside this repository read it, so the names and fields below are fixed.
// Safe from any thread.
//
// The file is written in batches: at every event other than "status", at
// each status that starts a phase (a new code or total), at least every
// 100 ms while statuses come, and when the log closes. Of the
// progress updates, a "status" is logged when its code or total changes,
// when the percentage it shows changes, and for the last update of each
// phase (written when the next event comes): every screen that a user could
// see is in the log, but not a line per file of a large package. Sinks hear
// the same lines as the file, as they are made. The message box reports
// through it as its ui::BoxLog.
class RunLog final : public ui::BoxLog {
 public:
  explicit RunLog(platform::Clock& clock);

  // Writes to `path` (truncated). False when it cannot be opened.
  bool OpenFile(const std::string& path);
  // Receives every line as written, without the line feed.
  void AddSink(std::function<void(const std::string&)> sink);

  // Keeps every line from now on in the unit's history too (RunHistory),
  // which this opens: before Start, whose lines then say what became of it.
  // A fault of the history is said on standard error and in the log
  // ("history-failed"), and changes nothing else. `history` outlives the
  // log.
  void KeepHistory(RunHistory& history);
  // The history made durable: before a step that may not return.
  void MakeHistoryDurable();
  // The history made durable and copied onto the card: before the reboot
  // command, and at the end (End does it after its line). A card that
  // cannot take it is said in the log ("card-log-failed").
  void LeaveHistoryOnCard();

  // The version of the log's vocabulary, in the first line: raised whenever
  // an event or field is renamed, removed or changes its meaning.
  static constexpr int kSchema = 1;
  // The first line of a run; its "t" is 0.
  void Start(std::string_view root);
  void Board(int code, int arg, bool sent);
  void Status(int code, uint32_t done, uint32_t total);
  void Closing(int code);
  // A message box as it opens (kind 0 no button, 1 OK, 2 Yes and No;
  // timeout in ms, -1 none); Message follows when it closes.
  void MessageOpen(std::u16string_view text, int kind, int timeout) override;
  // `script_line` is the line of the box script that the box got (from 1,
  // lines of comments alone not counted); 0 for none.
  void Message(std::u16string_view text, int kind, int timeout, int result,
               int script_line = 0) override;
  // A box without a timeout waits for an answer that its input does not
  // give: box `box` (from 1) of the run.
  void Unanswered(int box, int kind, std::u16string_view text) override;
  // Box `box` (from 1) of the run, named `name`, got no input: the script's
  // line `line` waits for the box `awaited`.
  void ScriptWaits(int box, std::string_view name, int line, std::string_view awaited) override;
  // The box script had `count` lines that no box got, from line `first`.
  void ScriptUnused(int first, int count);
  void Launcher(bool ok);
  // The read-back of the installed files: with the first file that failed,
  // or for kBadManifest the reason; `manifest` is the unit path checked
  // against.
  void Verify(VerifyResult result, std::u16string_view manifest, uint32_t verified, uint32_t total,
              std::string_view file, std::string_view reason);
  // A folder listing held a name the unit cannot have (it holds "\" or a
  // control character); it was left out. `name` is the raw name.
  void NameLeftOut(std::string_view folder, std::string_view name);
  // The gate's check of the package's signature, made when the unit trusts
  // a key: kNone with the key file that verified it, or the fault with the
  // reason and the first file concerned.
  void Signature(integrity::SignatureFault result, std::string_view key, std::string_view reason,
                 std::string_view file);
  // A difference the CRC gate found when it refused the package: `part` is
  // the part ("os-image"), `manifest` its manifest's name ("crcOS.ini"); a
  // file's difference with the checksums as the package's manifest and the
  // unit write them (empty when there is none), or a fault of the whole
  // manifest, which names no file. Both are "crc-difference" events.
  void CrcDifference(std::string_view part, std::string_view manifest,
                     const integrity::CrcDifference& difference);
  void CrcDifference(std::string_view part, std::string_view manifest,
                     integrity::ManifestFault fault);
  // The differences of one manifest the CRC gate found beyond those it
  // told: `count` of them, each a file.
  void CrcDifferencesLeftOut(std::string_view part, std::string_view manifest, size_t count);
  // A unit file ("\NAND_FLASH\touch.dat") that could not be kept across
  // the volume's re-creation: its `step` failed.
  void UnitFileNotKept(UnitFileStep step, std::u16string_view file, std::string_view error);
  // A volume that did not take the tool's changes durably.
  void SyncFailed(std::u16string_view path, std::string_view error);
  // A version manifest (its unit path) that is there but counts as
  // missing: too large (more than kMaxVersionFileBytes) or unreadable, with
  // the host layer's `error`.
  void VersionUnreadable(std::u16string_view file, VersionFault reason, std::string_view error);
  // A record the unit keeps for a later start (the installed version, the
  // failure count, a completed install, what a flashing step took off the
  // card) whose `change` failed.
  void RecordFailed(std::u16string_view record, RecordChange change, std::string_view error);
  // The version decision: both manifests (their fields joined with "|",
  // empty when there is none), whether the installed one is damaged (there,
  // but no usable line: decided as none), the decision before the force
  // marker (a version_decision value), whether the marker forced it, and
  // what the unit does.
  void Version(std::string_view package, std::string_view installed, bool installed_damaged,
               int decision, bool forced, VersionAction action);
  // The CRC gate: passed, skipped (by its marker) or failed with the first
  // failing part, its verdict, the first file concerned and the first
  // difference in words (each may be empty or none).
  void Gate(GateResult result, std::string_view part, GateVerdict verdict, std::string_view file,
            std::string_view detail);
  // A flashing step ("boot-loader" or "os-image"): its result (kNotRecorded:
  // its record could not be dropped, nothing flashed), the last percentage
  // the library reported (-1 none) and the text the unit showed for a
  // failure.
  void Flash(std::string_view step, FlashResult result, int percent, std::u16string_view message);
  // A marker file on the card that does not count: on a unit that trusts a
  // key, the signed manifest does not list it. `name` is its file name.
  void MarkerIgnored(std::string_view name);
  // The TRIP board's probe: its result (a trip::kProbe value).
  void TripProbe(int result);
  // The TRIP firmware step: its result, the transfer attempts made and,
  // for kLinkFailed, the transfer's error (0 for none), logged with its
  // word beside it.
  void TripTransfer(TripResult result, int attempts, int error);
  // The application install: its result, the files copied of the total,
  // and how many read back from the medium as listed (0 when nothing was
  // checked).
  // `file` (may be empty): the file that ended the copy, or the record that
  // could not be written.
  void Install(InstallResult result, uint32_t copied, uint32_t total, uint32_t verified,
               std::u16string_view file = {});
  // A unit with keys judged the package's release counter (`counter`, 0
  // unless `verdict` is ok) against its floor (`floor`, none when it cannot
  // be read); `detail` is the floor's reading in words.
  void Release(uint32_t counter, integrity::CounterVerdict verdict, std::optional<uint32_t> floor,
               ReleaseResult result, std::string_view detail);
  // The floor was to rise to `counter` once the package was installed: the
  // result, and the write's error for kFailed.
  void FloorRaise(uint32_t counter, integrity::FloorRaise result, std::string_view error);
  // A start found the record of a completed install. `card`:
  // kInstalledPackage (the card holds that package, whole or partly
  // deleted: the start finishes the install), kOtherPackage, kNoPackage or
  // kDamaged (the record cannot be read: the start goes on as any other);
  // `installed` is the recorded version's fields joined with "|".
  void CompletedInstall(CompletedCard card, std::string_view installed);
  // The end, then LeaveHistoryOnCard. The outcome kNotRun: another copy
  // runs, or with kLock the instance lock cannot be taken. `reason` (may be
  // none) says why. `skipped` lists the parts the package brought that were
  // not installed, "PART:WHY" each, separated by commas ("" for none);
  // `detail` is the cause in words, with the file where there is one (""
  // for none).
  void End(How how, Outcome outcome, Reason reason, std::string_view skipped = "",
           std::string_view detail = "");
  // What became of the request to close another application's window.
  void WindowClose(std::u16string_view title, bool found);
  // A message sent to every top-level window and how many received it.
  void Broadcast(uint32_t message, int windows);

 private:
  class Event;
  // The status last logged: its screen is the code, the total and the
  // percentage shown.
  struct Shown {
    int code;
    uint32_t done;
    uint32_t total;
    int percent;
  };
  static std::string StatusLine(long long t, int code, uint32_t done, uint32_t total);
  void TellHistoryFault(const RunHistory::Fault& fault);
  // A write that failed in a sink is told after the next event.
  void TellUntoldFault();

  platform::JsonLines lines_;
  std::mutex status_mutex_;  // taken before any of `lines_`'s own
  std::optional<Shown> shown_;
  RunHistory* history_ = nullptr;
  std::vector<RunHistory::Fault> opened_;  // told by Start
  std::atomic<bool> untold_{false};
  std::mutex untold_mutex_;
  std::optional<RunHistory::Fault> untold_fault_;
};
