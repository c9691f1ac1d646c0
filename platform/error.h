#pragma once

namespace platform {

// The system's own error codes. Every errno is turned into one of these in
// error.cc and nowhere else, so callers above the host layer never see errno.
enum class Error {
  kOk = 0,
  kNotFound,
  kExists,
  kAccessDenied,
  kBusy,
  kNotEmpty,
  kNoSpace,
  kNotDirectory,
  kIsDirectory,
  kInvalid,
  kIo,
  kUnsupported,
};

Error ErrorFromErrno(int err);
const char* ErrorName(Error error);

}  // namespace platform
