/*
 * Puts a layer in front of another file system that logs, counts and, on request, fails or damages
 * calls. A call first goes through Admit, which makes its entry and decides its fate under one
 * lock; only when Admit answers kOk is the wrapped file system asked. Files opened here come back
 * as FaultyFile objects holding the same FaultState, so their reads, writes and sizes join the
 * same log, counters and power cut. Faults match by call number, so they must be set before the
 * call they aim at.
 */
#include "tests/support/faulty_file_system.h"

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <utility>

#include "platform/text.h"

namespace testing_support {

using platform::Error;
using Op = FaultyFileSystem::Op;

namespace internal {

struct FaultState {
  mutable std::mutex mutex;
  std::vector<std::string> log;
  std::map<Op, int> calls;
  // Keyed by kind and call number, the first call being 1, so an entry for 0 or for a number
  // already passed never matches.
  std::map<std::pair<Op, int>, Error> failures;
  std::set<std::pair<Op, int>> corruptions;
  int mutations = 0;
  std::optional<int> cut_after;
  bool cut_reached = false;  // a call has fallen on the cut
};

}  // namespace internal

namespace {

using internal::FaultState;

const char* OpName(Op op) {
  switch (op) {
    case Op::kExists:
      return "exists";
    case Op::kCreateDirectory:
      return "create-directory";
    case Op::kRemoveDirectory:
      return "remove-directory";
    case Op::kDelete:
      return "delete";
    case Op::kCopy:
      return "copy";
    case Op::kReplace:
      return "replace";
    case Op::kRename:
      return "rename";
    case Op::kSync:
      return "sync";
    case Op::kFreeBytes:
      return "free-bytes";
    case Op::kOpenRead:
      return "open-read";
    case Op::kOpenWrite:
      return "open-write";
    case Op::kList:
      return "list";
    case Op::kRead:
      return "read";
    case Op::kWrite:
      return "write";
    case Op::kSize:
      return "size";
  }
  // Reached only by a value outside the enumerators, since the switch names each of them.
  return "?";
}

// Decides what the power cut stops and what Mutations() counts. A new kind counts as harmless
// until it is listed here.
bool Mutates(Op op) {
  switch (op) {
    case Op::kCreateDirectory:
    case Op::kRemoveDirectory:
    case Op::kDelete:
    case Op::kCopy:
    case Op::kReplace:
    case Op::kRename:
    case Op::kSync:
    case Op::kOpenWrite:
    case Op::kWrite:
      return true;
    default:
      return false;
  }
}

// Records a call and tells whether it may be passed on (kOk) or the error it
// fails with instead; `*corrupt` tells whether its target is to be damaged,
// `*on_cut` whether the cut falls on this very call.
Error Admit(FaultState& state, Op op, std::string_view paths, bool* corrupt = nullptr,
            bool* on_cut = nullptr) {
  // Held for the bookkeeping only and released before the caller reaches the wrapped file system,
  // so calls from several threads may take effect there in another order than the log shows.
  std::lock_guard lock(state.mutex);
  state.log.push_back(std::string(OpName(op)) + " " + std::string(paths));
  const int nth = ++state.calls[op];
  // Set before the call's fate is known, so callers must check for kOk as well before damaging
  // anything.
  if (corrupt != nullptr) *corrupt = state.corruptions.count({op, nth}) != 0;
  const bool mutates = Mutates(op);
  // With a cut after 2, two admitted changes raise mutations to 2; the third finds 2 >= 2 and is
  // the one on the cut, and the fourth is refused with on_cut false. Refused calls return before
  // the increment, so the count stays at the cut. Testing this before the chosen failures is what
  // makes kIo win over them.
  if (mutates && state.cut_after && state.mutations >= *state.cut_after) {
    if (on_cut != nullptr) *on_cut = !state.cut_reached;
    state.cut_reached = true;
    return Error::kIo;
  }
  if (const auto failure = state.failures.find({op, nth}); failure != state.failures.end()) {
    return failure->second;
  }
  // Counts what is passed on, even if the wrapped file system then fails it. A call failed by
  // FailNth is not counted and so does not bring the cut nearer.
  if (mutates) ++state.mutations;
  return Error::kOk;
}

class FaultyFile : public platform::File {
 public:
  FaultyFile(std::shared_ptr<FaultState> state, std::unique_ptr<platform::File> inner,
             std::string path)
      : state_(std::move(state)), inner_(std::move(inner)), path_(std::move(path)) {}

  Error Read(void* data, size_t size, size_t* read) override {
    if (const Error error = Admit(*state_, Op::kRead, path_); error != Error::kOk) {
      *read = 0;
      return error;
    }
    return inner_->Read(data, size, read);
  }

  Error Write(const void* data, size_t size) override {
    const Error error = Admit(*state_, Op::kWrite, path_);
    return error != Error::kOk ? error : inner_->Write(data, size);
  }

  Error Size(uint64_t* size) override {
    const Error error = Admit(*state_, Op::kSize, path_);
    return error != Error::kOk ? error : inner_->Size(size);
  }

 private:
  // Shared ownership keeps the log and counters alive for a file that outlives its
  // FaultyFileSystem.
  const std::shared_ptr<FaultState> state_;
  const std::unique_ptr<platform::File> inner_;
  const std::string path_;
};

}  // namespace

FaultyFileSystem::FaultyFileSystem(platform::FileSystem& inner)
    : inner_(inner), state_(std::make_shared<FaultState>()) {}

FaultyFileSystem::~FaultyFileSystem() = default;

void FaultyFileSystem::FailNth(Op op, int nth, Error error) {
  // Admit would return a stored kOk before counting the mutation, so the call would go through
  // uncounted.
  if (error == Error::kOk) throw std::invalid_argument("FailNth needs an error");
  std::lock_guard lock(state_->mutex);
  // A second choice for the same call replaces the first.
  state_->failures[{op, nth}] = error;
}

void FaultyFileSystem::CorruptNth(Op op, int nth) {
  // Only CopyFile and ReplaceFile ask Admit about corruption; for another kind the request would
  // have no effect.
  if (op != Op::kCopy && op != Op::kReplace) throw std::invalid_argument("CorruptNth: copies only");
  std::lock_guard lock(state_->mutex);
  state_->corruptions.insert({op, nth});
}

void FaultyFileSystem::CutPowerAfter(int mutations) {
  std::lock_guard lock(state_->mutex);
  state_->cut_after = mutations;
}

int FaultyFileSystem::Mutations() const {
  std::lock_guard lock(state_->mutex);
  return state_->mutations;
}

std::vector<std::string> FaultyFileSystem::Log() const {
  std::lock_guard lock(state_->mutex);
  return state_->log;
}

bool FaultyFileSystem::Exists(std::u16string_view path) {
  return Admit(*state_, Op::kExists, platform::ToUtf8(path)) == Error::kOk && inner_.Exists(path);
}

Error FaultyFileSystem::CreateDirectory(std::u16string_view path) {
  const Error error = Admit(*state_, Op::kCreateDirectory, platform::ToUtf8(path));
  return error != Error::kOk ? error : inner_.CreateDirectory(path);
}

Error FaultyFileSystem::RemoveDirectory(std::u16string_view path) {
  const Error error = Admit(*state_, Op::kRemoveDirectory, platform::ToUtf8(path));
  return error != Error::kOk ? error : inner_.RemoveDirectory(path);
}

Error FaultyFileSystem::DeleteFile(std::u16string_view path) {
  const Error error = Admit(*state_, Op::kDelete, platform::ToUtf8(path));
  return error != Error::kOk ? error : inner_.DeleteFile(path);
}

Error FaultyFileSystem::CopyFile(std::u16string_view from, std::u16string_view to,
                                 bool fail_if_exists, bool to_exact) {
  bool corrupt = false;
  bool on_cut = false;
  Error error = Admit(*state_, Op::kCopy, platform::ToUtf8(from) + " " + platform::ToUtf8(to),
                      &corrupt, &on_cut);
  if (error == Error::kOk) error = inner_.CopyFile(from, to, fail_if_exists, to_exact);
  if (error == Error::kOk && corrupt) Damage(to);
  if (on_cut) {
    // Ended part-way: the target was opened, emptied, and got nothing.
    std::unique_ptr<platform::File> emptied;
    // Goes straight to the wrapped file system, so it is neither logged nor counted. Its result is
    // dropped because the copy reports kIo either way, for instance when the target's folder is
    // missing.
    platform::IgnoreError(inner_.Open(to, platform::OpenMode::kWrite, &emptied));
  }
  return error;
}

Error FaultyFileSystem::Rename(std::u16string_view from, std::u16string_view to) {
  const Error error =
      Admit(*state_, Op::kRename, platform::ToUtf8(from) + " " + platform::ToUtf8(to));
  return error == Error::kOk ? inner_.Rename(from, to) : error;
}

Error FaultyFileSystem::ReplaceFile(std::u16string_view from, std::u16string_view to) {
  bool corrupt = false;
  // Asks nothing about the cut, as the target must stay whole. Admit still marks the cut as
  // reached, so a later copy does not empty its target.
  Error error =
      Admit(*state_, Op::kReplace, platform::ToUtf8(from) + " " + platform::ToUtf8(to), &corrupt);
  if (error == Error::kOk) error = inner_.ReplaceFile(from, to);
  if (error == Error::kOk && corrupt) Damage(to);
  return error;
}

Error FaultyFileSystem::Sync(std::u16string_view path) {
  const Error error = Admit(*state_, Op::kSync, platform::ToUtf8(path));
  return error != Error::kOk ? error : inner_.Sync(path);
}

Error FaultyFileSystem::FreeBytes(std::u16string_view path, uint64_t* bytes) {
  const Error error = Admit(*state_, Op::kFreeBytes, platform::ToUtf8(path));
  return error != Error::kOk ? error : inner_.FreeBytes(path, bytes);
}

// Reads the whole target into memory, changes it and writes it back, all unlogged and uncounted.
// Trouble here throws instead of returning an Error, so the code under test cannot take it for a
// file system failure.
void FaultyFileSystem::Damage(std::u16string_view path) {
  std::string bytes;
  std::unique_ptr<platform::File> file;
  if (inner_.Open(path, platform::OpenMode::kRead, &file) != Error::kOk) {
    throw std::logic_error("CorruptNth: the copy's target cannot be read");
  }
  char buffer[4096];
  for (size_t got = 0; file->Read(buffer, sizeof buffer, &got) == Error::kOk && got > 0;) {
    bytes.append(buffer, got);
  }
  if (bytes.empty()) {
    bytes.push_back('\x01');
  } else {
    // Flips one bit of the middle byte and keeps the length: of 5 bytes, index 2 changes, 0x41
    // becoming 0x51. A comparison of sizes alone will not notice.
    bytes[bytes.size() / 2] ^= 0x10;
  }
  // Opening for writing empties the file, so the bytes must all have been read by now.
  if (inner_.Open(path, platform::OpenMode::kWrite, &file) != Error::kOk ||
      file->Write(bytes.data(), bytes.size()) != Error::kOk) {
    throw std::logic_error("CorruptNth: the copy's target cannot be written");
  }
}

Error FaultyFileSystem::Open(std::u16string_view path, platform::OpenMode mode,
                             std::unique_ptr<platform::File>* file) {
  std::string name = platform::ToUtf8(path);
  // Both modes can change the disk by the opening alone, so they count as mutations; the rest are
  // open-read.
  const bool writes = mode == platform::OpenMode::kWrite || mode == platform::OpenMode::kCreate;
  const Op op = writes ? Op::kOpenWrite : Op::kOpenRead;
  if (const Error error = Admit(*state_, op, name); error != Error::kOk) return error;
  // Received in a local first, so the caller's pointer is replaced only on success, and then by
  // the wrapper.
  std::unique_ptr<platform::File> opened;
  const Error error = inner_.Open(path, mode, &opened);
  if (error == Error::kOk) {
    *file = std::make_unique<FaultyFile>(state_, std::move(opened), std::move(name));
  }
  return error;
}

Error FaultyFileSystem::List(std::u16string_view folder, std::vector<platform::DirEntry>* entries) {
  if (const Error error = Admit(*state_, Op::kList, platform::ToUtf8(folder));
      error != Error::kOk) {
    // A refused listing leaves no entries from an earlier call behind.
    entries->clear();
    return error;
  }
  return inner_.List(folder, entries);
}

Error FaultyFileSystem::ListThroughLink(std::u16string_view folder,
                                        std::vector<platform::DirEntry>* entries,
                                        size_t* left_out) {
  // Shares its numbering with List: after one List, this is call 2 of kList for FailNth.
  if (const Error error = Admit(*state_, Op::kList, platform::ToUtf8(folder));
      error != Error::kOk) {
    entries->clear();
    if (left_out != nullptr) *left_out = 0;
    return error;
  }
  return inner_.ListThroughLink(folder, entries, left_out);
}

}  // namespace testing_support
