#include "tests/support/faulty_file_system.h"

#include <map>
#include <mutex>
#include <optional>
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
  std::map<std::pair<Op, int>, Error> failures;
  int mutations = 0;
  std::optional<int> cut_after;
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
  return "?";
}

bool Mutates(Op op) {
  switch (op) {
    case Op::kCreateDirectory:
    case Op::kRemoveDirectory:
    case Op::kDelete:
    case Op::kCopy:
    case Op::kOpenWrite:
    case Op::kWrite:
      return true;
    default:
      return false;
  }
}

// Records a call and tells whether it may be passed on (kOk) or the error it
// fails with instead.
Error Admit(FaultState& state, Op op, std::string_view paths) {
  std::lock_guard lock(state.mutex);
  state.log.push_back(std::string(OpName(op)) + " " + std::string(paths));
  const int nth = ++state.calls[op];
  const bool mutates = Mutates(op);
  if (mutates && state.cut_after && state.mutations >= *state.cut_after) return Error::kIo;
  if (const auto failure = state.failures.find({op, nth}); failure != state.failures.end()) {
    return failure->second;
  }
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
  const std::shared_ptr<FaultState> state_;
  const std::unique_ptr<platform::File> inner_;
  const std::string path_;
};

}  // namespace

FaultyFileSystem::FaultyFileSystem(platform::FileSystem& inner)
    : inner_(inner), state_(std::make_shared<FaultState>()) {}

FaultyFileSystem::~FaultyFileSystem() = default;

void FaultyFileSystem::FailNth(Op op, int nth, Error error) {
  if (error == Error::kOk) throw std::invalid_argument("FailNth needs an error");
  std::lock_guard lock(state_->mutex);
  state_->failures[{op, nth}] = error;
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
  const Error error =
      Admit(*state_, Op::kCopy, platform::ToUtf8(from) + " " + platform::ToUtf8(to));
  return error != Error::kOk ? error : inner_.CopyFile(from, to, fail_if_exists, to_exact);
}

Error FaultyFileSystem::Open(std::u16string_view path, platform::OpenMode mode,
                             std::unique_ptr<platform::File>* file) {
  std::string name = platform::ToUtf8(path);
  const Op op = mode == platform::OpenMode::kRead ? Op::kOpenRead : Op::kOpenWrite;
  if (const Error error = Admit(*state_, op, name); error != Error::kOk) return error;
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
    entries->clear();
    return error;
  }
  return inner_.List(folder, entries);
}

}  // namespace testing_support
