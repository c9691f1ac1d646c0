#pragma once

namespace platform {

// The system's own error codes. Every errno is turned into one of these in
// error.cc and nowhere else, so callers above the host layer never see errno.
// A result may not be dropped silently: a caller that has no use for it on
// purpose passes it to IgnoreError, where the reason is written down.
enum class [[nodiscard]] Error{
    kOk = 0,  kNotFound,     kExists,      kAccessDenied, kBusy, kNotEmpty,
    kNoSpace, kNotDirectory, kIsDirectory, kInvalid,      kIo,   kUnsupported,
};

Error ErrorFromErrno(int err);
const char* ErrorName(Error error);

// Marks a result that the caller ignores on purpose (say why beside it).
inline void IgnoreError(Error) {}

}  // namespace platform
