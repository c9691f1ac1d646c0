// Tests of the error codes: the errno tables and the names.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <set>
#include <string>

#include "platform/error.h"

namespace platform {
namespace {

// Pins the translation of errno values into Error codes, and the text ErrorName gives for a code.
// ErrorFromErrno is the general table, in which several errno values share one Error and a number
// it does not know, such as -1 or 100000, becomes kIo. OpenErrorFromErrno is the variant for
// opening a plain file, and the last test walks the whole enumeration by number.
TEST(PlatformError, ErrnoTable) {
  const struct {
    int err;
    Error error;
  } cases[] = {
      {0, Error::kOk},
      {ENOENT, Error::kNotFound},
      {ENXIO, Error::kNotFound},
      {ENODEV, Error::kNotFound},
      {EEXIST, Error::kExists},
      {EACCES, Error::kAccessDenied},
      {EPERM, Error::kAccessDenied},
      {EROFS, Error::kAccessDenied},
      {EBUSY, Error::kBusy},
      {EAGAIN, Error::kBusy},
      {EWOULDBLOCK, Error::kBusy},
      {ETXTBSY, Error::kBusy},
      {ENOTEMPTY, Error::kNotEmpty},
      {ENOSPC, Error::kNoSpace},
      {EDQUOT, Error::kNoSpace},
      {EFBIG, Error::kNoSpace},
      {ENOTDIR, Error::kNotDirectory},
      {ELOOP, Error::kNotDirectory},
      {EISDIR, Error::kIsDirectory},
      {EINVAL, Error::kInvalid},
      {ENAMETOOLONG, Error::kInvalid},
      {ENOSYS, Error::kUnsupported},
      {EOPNOTSUPP, Error::kUnsupported},
      {EIO, Error::kIo},
      {EMFILE, Error::kIo},
      {EPIPE, Error::kIo},
      {-1, Error::kIo},
      {100000, Error::kIo},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ErrorFromErrno(c.err), c.error)
        << "errno " << c.err << " gives " << ErrorName(ErrorFromErrno(c.err));
  }
}

// An open of an entry that must be a plain file tells a link and a socket
// (or a device without its driver) from the rest.
TEST(PlatformError, OpenErrnoTable) {
  // Just the first two rows differ from the general table, where ELOOP gives kNotDirectory and
  // ENXIO gives kNotFound; the other four must agree with it.
  const struct {
    int err;
    Error error;
  } cases[] = {
      {ELOOP, Error::kAccessDenied},   {ENXIO, Error::kNotFile},       {ENOENT, Error::kNotFound},
      {ENOTDIR, Error::kNotDirectory}, {EACCES, Error::kAccessDenied}, {EIO, Error::kIo},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(OpenErrorFromErrno(c.err), c.error)
        << "errno " << c.err << " gives " << ErrorName(OpenErrorFromErrno(c.err));
  }
}

TEST(PlatformError, EveryErrorHasItsOwnName) {
  // Has to be the enumerator with the highest value: an error added behind it is not visited until
  // this constant moves along.
  constexpr Error kLast = Error::kNotFile;
  std::set<std::string> names;
  for (int e = static_cast<int>(Error::kOk); e <= static_cast<int>(kLast); ++e) {
    const std::string name = ErrorName(static_cast<Error>(e));
    EXPECT_FALSE(name.empty());
    EXPECT_NE(name, "unknown") << e;
    names.insert(name);
  }
  // The set swallows duplicates, so two errors with one name make it too small. The count fits
  // only while the values run without a gap from kOk at 0.
  EXPECT_EQ(names.size(), static_cast<size_t>(kLast) + 1);
  EXPECT_STREQ(ErrorName(Error::kNotEmpty), "not empty");
}

}  // namespace
}  // namespace platform
