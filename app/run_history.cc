#include "app/run_history.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/json_lines.h"

using platform::Error;

namespace {

// Room kept at the end of a capped file for its last line, which is shorter.
constexpr size_t kCappedRoom = 96;
// Numbers that other copies take at the same moment, passed over at most.
constexpr int kCreateTries = 16;

// The run number a name gives: six to nine digits and ".log" in any case;
// 0 for any other name.
uint64_t RunNumber(std::u16string_view name) {
  const size_t dot = name.find(u'.');
  if (dot < 6 || dot > 9 || name.size() != dot + 4) return 0;
  uint64_t number = 0;
  for (size_t i = 0; i < dot; ++i) {
    if (name[i] < u'0' || name[i] > u'9') return 0;
    number = number * 10 + (name[i] - u'0');
  }
  for (size_t i = 0; i < 3; ++i) {
    if ((name[dot + 1 + i] | 0x20) != u"log"[i]) return 0;
  }
  return number;
}

std::u16string Child(std::u16string_view folder, std::u16string_view name) {
  return std::u16string(folder).append(u"\\").append(name);
}

}  // namespace

RunHistory::RunHistory(platform::FileSystem& files, std::u16string_view folder,
                       std::u16string_view card_folder)
    : files_(files), folder_(folder), card_folder_(card_folder) {}

std::u16string RunHistory::FileName(uint64_t number) {
  char name[32];
  snprintf(name, sizeof name, "%06llu.log", static_cast<unsigned long long>(number));
  return std::u16string(name, name + strlen(name));
}

std::string RunHistory::CappedLine(long long t) {
  return platform::JsonLines::Line(t, "log-capped")
      .Field("limit", static_cast<long long>(kMaxBytes))
      .Finish();
}

bool RunHistory::ListRuns(std::u16string_view folder, std::vector<uint64_t>* numbers,
                          Error* error) {
  std::vector<platform::DirEntry> entries;
  *error = files_.List(folder, &entries);
  if (*error != Error::kOk) return false;
  numbers->clear();
  for (const platform::DirEntry& entry : entries) {
    if (const uint64_t number = RunNumber(entry.name); number != 0) numbers->push_back(number);
  }
  std::sort(numbers->begin(), numbers->end());
  return true;
}

std::vector<RunHistory::Fault> RunHistory::Open() {
  std::vector<Fault> faults;
  if (!files_.Exists(folder_)) {
    if (const Error error = files_.CreateDirectory(folder_); error != Error::kOk) {
      faults.push_back({HistoryStep::kFolder, folder_, error});
    }
  }
  std::vector<uint64_t> runs;
  Error error = Error::kOk;
  const bool listed = ListRuns(folder_, &runs, &error);
  if (!listed) {
    if (faults.empty()) faults.push_back({HistoryStep::kList, folder_, error});
    std::vector<uint64_t> on_card;
    if (ListRuns(card_folder_, &on_card, &error)) runs = on_card;
  }
  number_ = runs.empty() ? 1 : runs.back() + 1;
  if (!listed) return faults;

  // Only the runs' own files go, oldest first; a name that is one but no
  // plain file (a folder) is refused and named.
  for (size_t i = 0; i + kKeptRuns <= runs.size(); ++i) {
    const std::u16string old = Child(folder_, FileName(runs[i]));
    if (const Error deleted = files_.DeleteFile(old); deleted != Error::kOk) {
      faults.push_back({HistoryStep::kPrune, old, deleted});
    }
  }
  std::unique_ptr<platform::File> out;
  for (int tries = 0; tries < kCreateTries; ++tries, ++number_) {
    const std::u16string path = Child(folder_, FileName(number_));
    error = files_.Open(path, platform::OpenMode::kCreate, &out);
    if (error == Error::kExists) continue;
    if (error != Error::kOk) {
      faults.push_back({HistoryStep::kCreate, path, error});
      return faults;
    }
    file_ = path;
    break;
  }
  if (file_.empty()) {
    faults.push_back({HistoryStep::kCreate, Child(folder_, FileName(number_)), error});
    return faults;
  }
  std::lock_guard lock(mutex_);
  out_ = std::move(out);
  return faults;
}

std::optional<RunHistory::Fault> RunHistory::Append(std::string_view line, long long t) {
  std::lock_guard lock(mutex_);
  if (capped_) return std::nullopt;
  std::string text(line);
  text += '\n';
  if (text_.size() + text.size() + kCappedRoom > kMaxBytes) {
    text = CappedLine(t) + '\n';
    capped_ = true;
  }
  text_ += text;
  if (out_ == nullptr) return std::nullopt;
  if (const Error error = out_->Write(text.data(), text.size()); error != Error::kOk) {
    out_.reset();
    return Fault{HistoryStep::kWrite, file_, error};
  }
  return std::nullopt;
}

std::optional<RunHistory::Fault> RunHistory::MakeDurable() {
  {
    std::lock_guard lock(mutex_);
    if (out_ == nullptr) return std::nullopt;  // nothing more to keep
  }
  if (const Error error = files_.Sync(folder_); error != Error::kOk) {
    return Fault{HistoryStep::kSync, file_, error};
  }
  return std::nullopt;
}

std::optional<RunHistory::Fault> RunHistory::CopyToCard() {
  std::string text;
  {
    std::lock_guard lock(mutex_);
    text = text_;
  }
  const bool made = !files_.Exists(card_folder_);
  if (made) {
    if (const Error error = files_.CreateDirectory(card_folder_); error != Error::kOk) {
      return Fault{HistoryStep::kFolder, card_folder_, error};
    }
  }
  const std::u16string path = Child(card_folder_, FileName(number_));
  // Replaced whole: a card pulled or a power cut leaves the earlier copy or
  // this one. The bytes wait beside it, on the card.
  const std::u16string staged = path + u".new";
  std::unique_ptr<platform::File> out;
  Error error = files_.Open(staged, platform::OpenMode::kWrite, &out);
  HistoryStep step = HistoryStep::kCreate;
  if (error == Error::kOk) {
    step = HistoryStep::kWrite;
    error = out->Write(text.data(), text.size());
  }
  out.reset();
  if (error == Error::kOk) error = files_.ReplaceFile(staged, path);
  platform::IgnoreError(files_.DeleteFile(staged));  // a leftover is written over next time
  if (error != Error::kOk) return Fault{step, path, error};
  // A folder made now is durable only once the card's own folder is.
  if (made) {
    if (const Error synced = files_.Sync(card_folder_); synced != Error::kOk) {
      return Fault{HistoryStep::kSync, path, synced};
    }
  }
  return std::nullopt;
}
