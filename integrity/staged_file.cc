#include "integrity/staged_file.h"

#include <memory>
#include <vector>

#include "integrity/crc32.h"

namespace integrity {

namespace {

Staged Copy(platform::FileSystem& files, std::u16string_view from, std::u16string_view to,
            Sha256Digest* digest, uint64_t* size, uint32_t* crc) {
  std::unique_ptr<platform::File> in;
  if (files.Open(from, platform::OpenMode::kRead, &in) != platform::Error::kOk) {
    return Staged::kMissing;
  }
  std::unique_ptr<platform::File> out;
  if (files.Open(to, platform::OpenMode::kWrite, &out) != platform::Error::kOk) {
    return Staged::kNotWritten;
  }
  Sha256 sha;
  uint32_t crc_register = 0xFFFFFFFFu;
  std::vector<uint8_t> buffer(1 << 20);
  *size = 0;
  for (;;) {
    size_t got = 0;
    if (in->Read(buffer.data(), buffer.size(), &got) != platform::Error::kOk) {
      return Staged::kUnreadable;
    }
    if (got == 0) break;
    if (out->Write(buffer.data(), got) != platform::Error::kOk) return Staged::kNotWritten;
    if (digest != nullptr) sha.Add(buffer.data(), got);
    if (crc != nullptr) crc_register = Crc32AddBytes(crc_register, buffer.data(), got);
    *size += got;
  }
  if (digest != nullptr) *digest = sha.Finish();
  if (crc != nullptr) *crc = ~crc_register;
  return Staged::kOk;
}

}  // namespace

Staged StageFile(platform::FileSystem& files, std::u16string_view from, std::u16string_view to,
                 Sha256Digest* digest, uint64_t* size, uint32_t* crc) {
  const Staged staged = Copy(files, from, to, digest, size, crc);
  // Never left for a later step to take: a partial or failed copy is gone.
  if (staged != Staged::kOk) platform::IgnoreError(files.DeleteFile(to));
  return staged;
}

}  // namespace integrity
