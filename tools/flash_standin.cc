// A stand-in for the unit's flashing libraries, for tests and the demo.
//
// Built as NorUp.so (FLASH_STANDIN_NOR) and NandUp.so (FLASH_STANDIN_NAND).
// The flash entry point copies the image it is handed, a unit path, into
// dev/NOR.img or dev/NAND.img of the unit root named by REFIRM_ROOT, and
// GetInformationOfUpdate reports how far it has got (0 to 100). Files in dev/
// change its behaviour (NOR shown; NAND alike):
//
//   dev/NOR.path      written on every call: the path exactly as received
//                     (UTF-16LE bytes for NorUpdate, the 8-bit bytes for
//                     NandUpdate), without the terminating zero
//   dev/NOR.fail      stops half-way and reports failure; no image is written
//   dev/NOR.slow      milliseconds to wait after each tenth: decimal digits,
//                     0 to 600000, blanks and line ends around them allowed;
//                     anything else fails the call before anything is
//                     reported, with a line naming the file on standard error
//   dev/NOR.over      reports up to 150 percent
//   dev/NOR.lockstep  each new percentage waits until it has been asked for
//                     (at most five seconds), so that a caller that polls sees
//                     every value
//
// FLASH_STANDIN_QUERY_ONLY builds a library with GetInformationOfUpdate alone,
// FLASH_STANDIN_NO_ENTRY one with none of the entry points.

#include <dirent.h>
#include <iconv.h>
#include <strings.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

#if defined(FLASH_STANDIN_NAND)
constexpr char kDevice[] = "NAND";
constexpr char kLibrary[] = "NandUp.so";
#else
constexpr char kDevice[] = "NOR";
constexpr char kLibrary[] = "NorUp.so";
#endif
constexpr int kSteps = 10;
constexpr int kLockstepWaitMs = 5000;

// The reported percentage in the low half and, in the high half, a count of
// the values reported so far; `asked` is the count the last query saw.
std::atomic<uint64_t> state{0};
std::atomic<uint32_t> asked{0};

std::string DevicePath(const char* suffix) {
  const char* root = getenv("REFIRM_ROOT");
  std::string path = root != nullptr && *root != '\0' ? root : "/";
  if (path.back() != '/') path += '/';
  return path + "dev/" + kDevice + suffix;
}

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

bool ReadFile(const std::string& path, std::string* bytes) {
  FILE* file = fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  bytes->clear();
  char buffer[65536];
  size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, file)) > 0) bytes->append(buffer, got);
  const bool ok = ferror(file) == 0;
  fclose(file);
  return ok;
}

[[maybe_unused]] bool WriteFile(const std::string& path, const std::string& bytes) {
  FILE* file = fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  bool ok = fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  ok = fclose(file) == 0 && ok;
  return ok;
}

// The host path of a unit path ("\SD_CARD\SYSTEM\nk.bin", UTF-8): a component
// that does not exist as written is looked up ignoring ASCII case.
std::string HostPath(const std::string& unit_path) {
  const char* root = getenv("REFIRM_ROOT");
  std::string host = root != nullptr && *root != '\0' ? root : "/";
  size_t start = 0;
  while (start <= unit_path.size()) {
    size_t end = unit_path.find_first_of("\\/", start);
    if (end == std::string::npos) end = unit_path.size();
    std::string name = unit_path.substr(start, end - start);
    start = end + 1;
    if (name.empty() || name == "." || name == "..") continue;
    if (host.back() != '/') host += '/';
    if (!Exists(host + name)) {
      if (DIR* dir = opendir(host.c_str())) {
        while (dirent* entry = readdir(dir)) {
          if (strcasecmp(entry->d_name, name.c_str()) == 0) {
            name = entry->d_name;
            break;
          }
        }
        closedir(dir);
      }
    }
    host += name;
  }
  return host;
}

void Report(int percent, bool lockstep) {
  const uint32_t count = static_cast<uint32_t>(state.load() >> 32) + 1;
  state.store(static_cast<uint64_t>(count) << 32 | static_cast<uint32_t>(percent));
  if (!lockstep) return;
  for (int waited = 0; asked.load() != count && waited < kLockstepWaitMs; ++waited) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// The milliseconds of dev/NOR.slow (0 without the file); false, said on
// standard error, when the file holds anything else.
[[maybe_unused]] bool ReadSlowMs(int* ms) {
  constexpr long kMaxMs = 600000;
  const std::string path = DevicePath(".slow");
  *ms = 0;
  if (!Exists(path)) return true;
  std::string text;
  bool ok = ReadFile(path, &text);
  const size_t first = text.find_first_not_of(" \t\r\n");
  const size_t last = text.find_last_not_of(" \t\r\n");
  const std::string digits =
      first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
  ok = ok && !digits.empty() && digits.size() <= 6 &&
       digits.find_first_not_of("0123456789") == std::string::npos &&
       atol(digits.c_str()) <= kMaxMs;
  if (!ok) {
    fprintf(stderr,
            "%s stand-in: %s must hold the milliseconds per tenth as decimal digits "
            "(0 to %ld), not '%s'\n",
            kLibrary, path.c_str(), kMaxMs, text.substr(0, 40).c_str());
    return false;
  }
  *ms = static_cast<int>(atol(digits.c_str()));
  return true;
}

// Copies the image in tenths, reporting each; 1 when the image was written.
[[maybe_unused]] int Flash(const std::string& unit_path) {
  const bool fail = Exists(DevicePath(".fail"));
  const bool over = Exists(DevicePath(".over"));
  const bool lockstep = Exists(DevicePath(".lockstep"));
  int slow_ms = 0;
  if (!ReadSlowMs(&slow_ms)) return 0;

  Report(0, lockstep);
  std::string image;
  if (!ReadFile(HostPath(unit_path), &image)) return 0;
  const std::string part = DevicePath(".img.part");
  FILE* out = fopen(part.c_str(), "wb");
  if (out == nullptr) return 0;
  bool ok = true;
  for (int step = 1; step <= kSteps; ++step) {
    if (fail && step > kSteps / 2) {
      ok = false;
      break;
    }
    const size_t from = image.size() * (step - 1) / kSteps;
    const size_t to = image.size() * step / kSteps;
    ok = ok && fwrite(image.data() + from, 1, to - from, out) == to - from;
    if (slow_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(slow_ms));
    Report(step * 100 / kSteps * (over ? 3 : 2) / 2, lockstep);
  }
  ok = fclose(out) == 0 && ok;
  if (!ok || rename(part.c_str(), DevicePath(".img").c_str()) != 0) {
    remove(part.c_str());
    return 0;
  }
  return 1;
}

[[maybe_unused]] std::string Utf16ToUtf8(const char16_t* text) {
  std::string out;
  for (size_t i = 0; text[i] != 0; ++i) {
    uint32_t c = text[i];
    if (c >= 0xD800 && c < 0xDC00 && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | c >> 6);
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | c >> 12);
      out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | c >> 18);
      out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
      out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// The unit's code page (CP949) to UTF-8; "?" for what does not convert.
[[maybe_unused]] std::string AnsiToUtf8(const std::string& text) {
  iconv_t cd = iconv_open("UTF-8", "CP949");
  if (cd == reinterpret_cast<iconv_t>(-1)) return text;
  std::string out;
  char* in = const_cast<char*>(text.data());
  size_t left = text.size();
  while (left > 0) {
    char buffer[256];
    char* dst = buffer;
    size_t room = sizeof buffer;
    const size_t rc = iconv(cd, &in, &left, &dst, &room);
    out.append(buffer, dst - buffer);
    if (rc == static_cast<size_t>(-1) && errno != E2BIG) {
      out += '?';
      ++in;
      --left;
    }
  }
  iconv_close(cd);
  return out;
}

}  // namespace

#if !defined(FLASH_STANDIN_NO_ENTRY)
extern "C" __attribute__((visibility("default"))) int GetInformationOfUpdate(void) {
  const uint64_t now = state.load();
  asked.store(static_cast<uint32_t>(now >> 32));
  return static_cast<int>(static_cast<uint32_t>(now));
}
#else
extern "C" __attribute__((visibility("default"))) int FlashStandInWithoutEntryPoints(void) {
  return 0;
}
#endif

#if defined(FLASH_STANDIN_NOR)
extern "C" __attribute__((visibility("default"))) int NorUpdate(const char16_t* path, int) {
  size_t length = 0;
  while (path[length] != 0) ++length;
  std::string bytes;
  for (size_t i = 0; i < length; ++i) {
    bytes += static_cast<char>(path[i] & 0xFF);
    bytes += static_cast<char>(path[i] >> 8);
  }
  WriteFile(DevicePath(".path"), bytes);
  return Flash(Utf16ToUtf8(path));
}
#endif

#if defined(FLASH_STANDIN_NAND)
extern "C" __attribute__((visibility("default"))) int NandUpdate(const char* path, int) {
  const std::string bytes(path);
  WriteFile(DevicePath(".path"), bytes);
  return Flash(AnsiToUtf8(bytes));
}
#endif
