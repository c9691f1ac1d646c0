/*
 * Reads and writes a release counter, a decimal number in a small file, and reports how the file
 * stands against a signed listing. The reader hashes and collects bytes in one pass, compares the
 * digest, and only then parses the text. The strict parser gives each number one spelling apart
 * from its line ending.
 */
#include "integrity/release_counter.h"

#include <algorithm>
#include <memory>

#include "integrity/sha256.h"

namespace integrity {

// "0" passes but "07" does not. Ten digits at most keep the sum far inside 64 bits, so 4294967295
// is accepted and 4294967296 is refused by the range test. `value` is written only on success.
bool ParseCounterDigits(std::string_view digits, uint32_t* value) {
  if (digits.empty() || digits.size() > 10 || (digits[0] == '0' && digits.size() > 1)) {
    return false;
  }
  uint64_t number = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return false;
    number = number * 10 + static_cast<uint64_t>(c - '0');
  }
  if (number > UINT32_MAX) return false;
  *value = static_cast<uint32_t>(number);
  return true;
}

// Strips one line ending at most: "7\r\n" gives 7, while "7\n\n" leaves "7\n" and fails on the
// newline.
bool ParseReleaseCounter(std::string_view bytes, uint32_t* counter) {
  if (bytes.ends_with("\r\n")) {
    bytes.remove_suffix(2);
  } else if (bytes.ends_with('\n')) {
    bytes.remove_suffix(1);
  }
  return ParseCounterDigits(bytes, counter);
}

std::string ReleaseCounterText(uint32_t counter) {
  return std::to_string(counter) + "\n";
}

const char* CounterVerdictName(CounterVerdict verdict) {
  switch (verdict) {
    case CounterVerdict::kAbsent:
      return "absent";
    case CounterVerdict::kOk:
      return "ok";
    case CounterVerdict::kMalformed:
      return "malformed";
    case CounterVerdict::kMissing:
      return "missing";
    case CounterVerdict::kUnlisted:
      return "unlisted";
    case CounterVerdict::kChanged:
      return "changed";
    case CounterVerdict::kUnreadable:
      return "unreadable";
  }
  return "?";
}

CounterVerdict ReadReleaseCounter(platform::FileSystem& files, std::u16string_view package,
                                  std::u16string_view path, const SignedListing* listing,
                                  uint32_t* counter) {
  *counter = 0;
  const Sha256Digest* listed =
      listing == nullptr ? nullptr : listing->Find(ListedPath(package, path));
  std::unique_ptr<platform::File> file;
  const platform::Error opened = files.Open(path, platform::OpenMode::kRead, &file);
  if (opened == platform::Error::kNotFound) {
    return listed != nullptr ? CounterVerdict::kMissing : CounterVerdict::kAbsent;
  }
  // Tested before the open error, so an unlisted file that also cannot be opened is reported as
  // unlisted.
  if (listing != nullptr && listed == nullptr) return CounterVerdict::kUnlisted;
  if (opened != platform::Error::kOk) return CounterVerdict::kUnreadable;

  // A listed file is hashed whole, however large, so that a changed one is
  // named changed; of its bytes only the first few can be a counter.
  Sha256 sha;
  std::string bytes;
  char buffer[4096];
  for (;;) {
    size_t got = 0;
    if (file->Read(buffer, sizeof buffer, &got) != platform::Error::kOk) {
      return CounterVerdict::kUnreadable;
    }
    if (got == 0) break;
    sha.Add(buffer, got);
    if (bytes.size() <= kMaxReleaseCounterBytes) {
      // Keeps up to one byte over the limit, which is how an oversized file shows afterwards. The
      // test above keeps the subtraction from wrapping.
      bytes.append(buffer, std::min(got, kMaxReleaseCounterBytes + 1 - bytes.size()));
    } else if (listed == nullptr) {
      break;  // too large to be a counter, and no digest to compare
    }
  }
  // Compared before parsing, so altered content is reported as changed even when it is also
  // malformed.
  if (listed != nullptr && sha.Finish() != *listed) return CounterVerdict::kChanged;
  uint32_t value = 0;
  if (bytes.size() > kMaxReleaseCounterBytes || !ParseReleaseCounter(bytes, &value)) {
    return CounterVerdict::kMalformed;
  }
  *counter = value;
  return CounterVerdict::kOk;
}

}  // namespace integrity
