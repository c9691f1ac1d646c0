#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "platform/file_system.h"
#include "platform/words.h"

// What keeping the history failed at: the history-failed event's `step`.
enum class HistoryStep { kFolder, kList, kPrune, kCreate, kWrite, kSync };
inline constexpr platform::Word<HistoryStep> kHistoryStepWords[] = {
    {HistoryStep::kFolder, "folder"}, {HistoryStep::kList, "list"},
    {HistoryStep::kPrune, "prune"},   {HistoryStep::kCreate, "create"},
    {HistoryStep::kWrite, "write"},   {HistoryStep::kSync, "sync"},
};

// The unit's history of runs: the run log of each of the last kKeptRuns
// runs in a folder of the unit, one file per run named by its run number
// ("000042.log", one past the highest there), and at the run's end a copy
// of it in a folder on the card under the same name. A file is capped at
// kMaxBytes: its last line then says so (CappedLine). Nothing here ever
// stops the run: each call says what failed, and the history goes on with
// what it can still do (the card's copy is made from memory when the unit's
// file could not be). Safe from any thread.
class RunHistory {
 public:
  static constexpr size_t kKeptRuns = 10;
  static constexpr size_t kMaxBytes = size_t{1} << 20;

  struct Fault {
    HistoryStep step;
    std::u16string path;  // the unit path concerned
    platform::Error error;
  };

  // `folder` (\_Temp\runs) and `card_folder` (\SD_CARD\refirm-runs) are unit
  // paths; `folder`'s parent must exist.
  RunHistory(platform::FileSystem& files, std::u16string_view folder,
             std::u16string_view card_folder);
  RunHistory(const RunHistory&) = delete;
  RunHistory& operator=(const RunHistory&) = delete;

  // Before the first Append. Takes the run's number, deletes the oldest runs' files so that with
  // this one kKeptRuns remain, and makes this run's file, new: a number that
  // another copy of the tool has just taken is passed over. Only names of
  // the form NNNNNN.log (six to nine digits, the case of "log" aside) are
  // runs; anything else in the folder is neither counted nor deleted.
  // Without a folder to list, the number is one past the highest on the
  // card. Returns what failed, in order; without the file, the lines are
  // still kept for the card.
  std::vector<Fault> Open();
  // The run's number (0 before Open) and its file's unit path (empty
  // unless Open made it).
  uint64_t number() const { return number_; }
  const std::u16string& file() const { return file_; }

  // One line of the log, without its line feed, written before the call
  // returns; `t` is the log's time, for the capped line. The first write
  // that fails is returned, and the file is written no more.
  std::optional<Fault> Append(std::string_view line, long long t);
  // The file made durable: a power cut then keeps every line appended.
  std::optional<Fault> MakeDurable();
  // The log as it stands copied onto the card in one step, durably,
  // replacing an earlier copy of this run. The fault names the card path.
  std::optional<Fault> CopyToCard();

  // The last line of a capped log.
  static std::string CappedLine(long long t);
  // The file name of run `number`.
  static std::u16string FileName(uint64_t number);

 private:
  // The numbers of the runs in `folder`, ascending; false when it cannot be
  // listed.
  bool ListRuns(std::u16string_view folder, std::vector<uint64_t>* numbers, platform::Error* error);

  platform::FileSystem& files_;
  const std::u16string folder_;
  const std::u16string card_folder_;
  uint64_t number_ = 0;
  std::u16string file_;

  std::mutex mutex_;
  std::unique_ptr<platform::File> out_;  // null once a write failed
  std::string text_;                     // what the file holds, or would
  bool capped_ = false;
};
