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
    char buffer[256];
    char* src = const_cast<char*>(in);
    size_t left = in_len;
    while (left > 0) {
      char* dst = buffer;
      size_t room = sizeof buffer;
      const size_t rc = iconv(cd_, &src, &left, &dst, &room);
      out.append(buffer, dst - buffer);
      if (rc == static_cast<size_t>(-1)) {
        if (errno == E2BIG) continue;
        out.append(replacement);
        const size_t n = std::min(left, skip(src, left));
        src += n;
        left -= n;
      }
    }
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
