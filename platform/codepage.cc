#include "platform/codepage.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>

namespace platform {
namespace {

// One converter per thread and direction: iconv descriptors keep shift state
// and must not be shared between threads.
class Converter {
 public:
  Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~Converter() {
    if (ok()) iconv_close(cd_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

  // Converts `in`; on a sequence that cannot be converted appends
  // `replacement` and skips `skip(in_position)` input bytes.
  template <typename Skip>
  std::string Run(const char* in, size_t in_len, std::string_view replacement, Skip skip) {
    std::string out;
    if (!ok()) return out;
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    // iconv is handed a window of the input, not all that is left: a call
    // costs in proportion to the input it is handed (the converter's steps
    // and the sanitizers' checks of the range look at all of it), and one
    // call ends at every sequence that cannot be converted. The window grows
    // while the text converts and shrinks back after each such sequence, so
    // that the whole stays linear in the input however the faults fall.
    constexpr size_t kMinWindow = 64, kMaxWindow = 64 << 10;
    size_t window = kMinWindow;
    size_t used = 0;
    char* src = const_cast<char*>(in);
    size_t left = in_len;
    while (left > 0) {
      const size_t chunk = std::min(left, window);
      const bool last = chunk == left;
      // Room for the most either conversion makes of `chunk` bytes, and a
      // replacement.
      const size_t room_needed = 2 * chunk + replacement.size();
      if (out.size() - used < room_needed) out.resize(std::max(2 * out.size(), used + room_needed));
      size_t chunk_left = chunk;
      char* dst = out.data() + used;
      size_t room = out.size() - used;
      const size_t rc = iconv(cd_, &src, &chunk_left, &dst, &room);
      const int error = errno;
      used = dst - out.data();
      left -= chunk - chunk_left;
      if (rc != static_cast<size_t>(-1)) {
        window = std::min(2 * window, kMaxWindow);
      } else if (error == E2BIG) {
        out.resize(2 * out.size());
      } else if (error != EINVAL || last) {
        // A sequence that cannot be converted (a sequence cut by the
        // window's end rather than the text's is taken up by the next call).
        std::copy(replacement.begin(), replacement.end(), out.data() + used);
        used += replacement.size();
        const size_t n = std::min(left, skip(src, left));
        src += n;
        left -= n;
        window = kMinWindow;
      }
    }
    out.resize(used);
    return out;
  }

 private:
  iconv_t cd_;
};

}  // namespace

std::string ToAnsi(std::u16string_view text) {
  // The code page holds ASCII as it is: most names need no converter.
  if (std::all_of(text.begin(), text.end(), [](char16_t c) { return c < 0x80; })) {
    return std::string(text.begin(), text.end());
  }
  thread_local Converter converter("CP949", "UTF-16LE");
  std::string bytes;  // little-endian whatever the host's order
  bytes.reserve(text.size() * 2);
  for (char16_t c : text) {
    bytes += static_cast<char>(c & 0xFF);
    bytes += static_cast<char>(c >> 8);
  }
  return converter.Run(bytes.data(), bytes.size(), "?", [](const char* at, size_t left) -> size_t {
    // A high surrogate followed by a low one is one character of four bytes.
    if (left >= 4) {
      const auto hi = static_cast<unsigned char>(at[1]);
      const auto lo = static_cast<unsigned char>(at[3]);
      if (hi >= 0xD8 && hi <= 0xDB && lo >= 0xDC && lo <= 0xDF) return 4;
    }
    return 2;
  });
}

std::u16string FromAnsi(std::string_view text) {
  thread_local Converter converter("UTF-16LE", "CP949");
  const std::string wide = converter.Run(text.data(), text.size(), std::string("\xFD\xFF", 2),
                                         [](const char*, size_t) -> size_t { return 1; });
  std::u16string out;
  out.reserve(wide.size() / 2);
  for (size_t i = 0; i + 1 < wide.size(); i += 2) {
    out += static_cast<char16_t>(static_cast<unsigned char>(wide[i]) |
                                 (static_cast<unsigned char>(wide[i + 1]) << 8));
  }
  return out;
}

}  // namespace platform
