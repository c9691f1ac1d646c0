#pragma once

namespace platform {

// The system's own error codes. Every errno is turned into one of these in
// error.cc and nowhere else, so callers above the host layer never see errno.
// A result may not be dropped silently: a caller that has no use for it on
// purpose passes it to IgnoreError, where the reason is written down.
enum class [[nodiscard]] Error{
    kOk = 0,  kNotFound,     kExists,      kAccessDenied, kBusy, kNotEmpty,
    kNoSpace, kNotDirectory, kIsDirectory, kInvalid,      kIo,   kUnsupported,
    kNotFile,  // a FIFO, socket or device where a plain file must be
};

Error ErrorFromErrno(int err);
// The same for a failed open of an entry that must be a plain file, opened
// without following a link and without waiting: there ELOOP means a link
// (kAccessDenied) and ENXIO a socket or a device without its driver
// (kNotFile).
Error OpenErrorFromErrno(int err);
const char* ErrorName(Error error);

// Marks a result that the caller ignores on purpose (say why beside it).
inline void IgnoreError(Error) {}

}  // namespace platform
