/*
 * Folds errno values into the smaller set of Error values and gives each of those a short text.
 * OpenErrorFromErrno gives two codes another meaning and hands the others to ErrorFromErrno, so
 * the general mapping stays in one switch. Neither reads errno itself: the caller passes the value
 * in.
 */
#include "platform/error.h"

#include <cerrno>

namespace platform {

Error ErrorFromErrno(int err) {
  switch (err) {
    case 0:
      return Error::kOk;
    case ENOENT:
    case ENXIO:
    case ENODEV:
      return Error::kNotFound;
    case EEXIST:
      return Error::kExists;
    case EACCES:
    case EPERM:
    case EROFS:
      return Error::kAccessDenied;
    case EBUSY:
    case EAGAIN:
    case ETXTBSY:
      return Error::kBusy;
    case ENOTEMPTY:
      return Error::kNotEmpty;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return Error::kNoSpace;
    case ENOTDIR:
    case ELOOP:
      return Error::kNotDirectory;
    case EISDIR:
      return Error::kIsDirectory;
    case EINVAL:
    case ENAMETOOLONG:
      return Error::kInvalid;
    case ENOSYS:
    // ENOTSUP has the same value on Linux, so a case of its own would not compile.
    case EOPNOTSUPP:
      return Error::kUnsupported;
    // Codes without a case, such as EMFILE, end here as well as EIO.
    default:
      return Error::kIo;
  }
}

Error OpenErrorFromErrno(int err) {
  switch (err) {
    case ELOOP:
      return Error::kAccessDenied;
    case ENXIO:
      return Error::kNotFile;
    default:
      return ErrorFromErrno(err);
  }
}

// The switch has no default, so a compiler's switch warning can point out an enumerator without a
// text; a value outside the enumerators gives "unknown".
const char* ErrorName(Error error) {
  switch (error) {
    case Error::kOk:
      return "ok";
    case Error::kNotFound:
      return "not found";
    case Error::kExists:
      return "already exists";
    case Error::kAccessDenied:
      return "access denied";
    case Error::kBusy:
      return "busy";
    case Error::kNotEmpty:
      return "not empty";
    case Error::kNoSpace:
      return "no space";
    case Error::kNotDirectory:
      return "not a folder";
    case Error::kIsDirectory:
      return "is a folder";
    case Error::kInvalid:
      return "invalid";
    case Error::kIo:
      return "input/output error";
    case Error::kUnsupported:
      return "unsupported";
    case Error::kNotFile:
      return "not a plain file";
  }
  return "unknown";
}

}  // namespace platform
