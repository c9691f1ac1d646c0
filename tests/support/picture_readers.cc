/*
 * Decodes PNG files and X window dumps into the same RGB Picture, so that tests can compare them
 * pixel by pixel. libpng does the work for PNG; for XWD the header is checked field by field
 * before any pixel is touched, and the pixel loop relies on those checks for its bounds and its
 * colour masks. Failures come back as an empty optional with the path and the reason in *error,
 * which is left alone on success.
 */
#include "tests/support/picture_readers.h"

#include <png.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace testing_support {
namespace {

bool ReadWhole(const std::string& path, std::string* bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::stringstream text;
  text << in.rdbuf();
  *bytes = text.str();
  return true;
}

// The caller must make sure that at + 3 is inside `bytes`. The step through uint8_t stops a byte
// such as 0xff from being sign-extended over the higher bits.
uint32_t BigEndian32(const std::string& bytes, size_t at) {
  const auto b = [&](size_t i) {
    return static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + i]));
  };
  return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
}

// One colour channel of a pixel value through its visual mask, scaled to
// 8 bits.
uint8_t Channel(uint32_t pixel, uint32_t mask) {
  // The mask must have passed UsableMask: with a zero mask this loop would find no set bit to stop
  // at.
  int shift = 0;
  while (((mask >> shift) & 1) == 0) ++shift;
  const uint32_t top = mask >> shift;  // all ones, `bits` wide
  int bits = 0;
  while ((top >> bits) & 1) ++bits;
  const uint32_t value = (pixel & mask) >> shift;
  if (bits == 8) return static_cast<uint8_t>(value);
  // Adding half of `top` rounds to the nearest value. With mask 0xf800, shift is 11 and top is 31,
  // so a value of 16 gives (16 * 255 + 15) / 31 = 132, and 31 gives 255.
  return static_cast<uint8_t>((static_cast<uint64_t>(value) * 255 + top / 2) / top);
}

// A mask usable by Channel: non-zero, one run of ones, at most 16 bits wide.
bool UsableMask(uint32_t mask) {
  if (mask == 0) return false;
  while ((mask & 1) == 0) mask >>= 1;
  // Once the low zeros are gone, a single run of ones plus one shares no bit with itself: 0111 &
  // 1000 is 0, while 0101 & 0110 leaves 0100 and is refused. The width limit applies to the
  // shifted mask, so 0xff0000 passes.
  return (mask & (mask + 1)) == 0 && mask <= 0xffff;
}

// The fields of the XWD header, in file order, 4 bytes each.
enum XwdField {
  // Each value is the field's index in the header, so its byte offset is four times that: kNColors
  // is 19 and is read at byte 76. Adding or moving a name shifts the fields after it.
  kHeaderSize,
  kFileVersion,
  kPixmapFormat,
  kPixmapDepth,
  kPixmapWidth,
  kPixmapHeight,
  kXOffset,
  kByteOrder,
  kBitmapUnit,
  kBitmapBitOrder,
  kBitmapPad,
  kBitsPerPixel,
  kBytesPerLine,
  kVisualClass,
  kRedMask,
  kGreenMask,
  kBlueMask,
  kBitsPerRgb,
  kColormapEntries,
  kNColors,
  kFieldCount = 25,  // window size, place and border follow; not needed here
};

constexpr uint32_t kXwdVersion = 7;
constexpr uint32_t kZPixmap = 2;
constexpr uint32_t kTrueColor = 4;
constexpr uint32_t kLsbFirst = 0;
constexpr uint32_t kMsbFirst = 1;
constexpr size_t kXwdColorSize = 12;

}  // namespace

std::string ColorText(const ui::Color& color) {
  char text[8];
  // Seven characters and the closing NUL fill the buffer exactly.
  snprintf(text, sizeof text, "#%02x%02x%02x", color.r, color.g, color.b);
  return text;
}

std::optional<Picture> ReadPng(const std::string& path, std::string* error) {
  png_image image;
  // libpng wants the structure zeroed and its version set before the first call.
  memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_file(&image, path.c_str()) == 0) {
    *error = path + ": " + image.message;
    png_image_free(&image);
    return std::nullopt;
  }
  image.format = PNG_FORMAT_RGB;
  std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
  // A row stride of 0 means rows packed without padding, which the i * 3 indexing below depends
  // on.
  if (png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr) == 0) {
    *error = path + ": " + image.message;
    png_image_free(&image);
    return std::nullopt;
  }
  Picture picture;
  picture.width = static_cast<int>(image.width);
  picture.height = static_cast<int>(image.height);
  picture.pixels.resize(static_cast<size_t>(picture.width) * picture.height);
  for (size_t i = 0; i < picture.pixels.size(); ++i) {
    picture.pixels[i] = {rgb[i * 3], rgb[i * 3 + 1], rgb[i * 3 + 2]};
  }
  return picture;
}

std::optional<Picture> ReadXwd(const std::string& path, std::string* error) {
  std::string bytes;
  if (!ReadWhole(path, &bytes)) {
    *error = path + ": cannot be read";
    return std::nullopt;
  }
  const auto fail = [&](const std::string& why) {
    *error = path + ": " + why;
    return std::nullopt;
  };
  if (bytes.size() < kFieldCount * 4) {
    return fail("only " + std::to_string(bytes.size()) + " bytes, shorter than an XWD header");
  }
  // Safe to call only after the size check above, which guarantees all 25 fields (100 bytes).
  const auto field = [&](XwdField f) { return BigEndian32(bytes, static_cast<size_t>(f) * 4); };

  if (field(kFileVersion) != kXwdVersion) {
    return fail("XWD version " + std::to_string(field(kFileVersion)) + ", not 7");
  }
  const uint64_t header_size = field(kHeaderSize);
  if (header_size < kFieldCount * 4 || header_size > bytes.size()) {
    return fail("header size " + std::to_string(header_size) + " out of range");
  }
  if (field(kPixmapFormat) != kZPixmap) {
    return fail("pixmap format " + std::to_string(field(kPixmapFormat)) + ", not ZPixmap");
  }
  if (field(kVisualClass) != kTrueColor) {
    return fail("visual class " + std::to_string(field(kVisualClass)) + ", not TrueColor");
  }
  const uint32_t bits_per_pixel = field(kBitsPerPixel);
  if (bits_per_pixel != 24 && bits_per_pixel != 32) {
    return fail(std::to_string(bits_per_pixel) + " bits per pixel, not 24 or 32");
  }
  const uint32_t byte_order = field(kByteOrder);
  if (byte_order != kLsbFirst && byte_order != kMsbFirst) {
    return fail("byte order " + std::to_string(byte_order));
  }
  const uint32_t masks[3] = {field(kRedMask), field(kGreenMask), field(kBlueMask)};
  for (uint32_t mask : masks) {
    if (!UsableMask(mask)) return fail("colour mask " + std::to_string(mask) + " is not usable");
  }
  const uint64_t width = field(kPixmapWidth);
  const uint64_t height = field(kPixmapHeight);
  const uint64_t bytes_per_line = field(kBytesPerLine);
  const uint64_t pixel_bytes = bits_per_pixel / 8;
  // The limit of 32768 a side keeps the int casts below exact and the picture at no more than 2^30
  // pixels. The sums that follow use 64 bits, so 32-bit header values cannot wrap them.
  if (width == 0 || height == 0 || width > 1 << 15 || height > 1 << 15) {
    return fail("size " + std::to_string(width) + " x " + std::to_string(height));
  }
  if (bytes_per_line < width * pixel_bytes) {
    return fail(std::to_string(bytes_per_line) + " bytes per line for " + std::to_string(width) +
                " pixels");
  }
  // The pixels start after the header and the colour entries: a 107-byte header with 256 entries
  // puts them at 107 + 256 * 12 = 3179.
  const uint64_t image_at = header_size + uint64_t{field(kNColors)} * kXwdColorSize;
  if (image_at + bytes_per_line * height > bytes.size()) {
    return fail("the image needs " + std::to_string(image_at + bytes_per_line * height) +
                " bytes, the file has " + std::to_string(bytes.size()));
  }

  Picture picture;
  picture.width = static_cast<int>(width);
  picture.height = static_cast<int>(height);
  picture.pixels.resize(width * height);
  for (uint64_t y = 0; y < height; ++y) {
    // Rows are found by bytes_per_line, not by width, since a row may be padded: three 24-bit
    // pixels take 9 bytes but may occupy 12.
    const auto* row =
        reinterpret_cast<const uint8_t*>(bytes.data() + image_at + y * bytes_per_line);
    for (uint64_t x = 0; x < width; ++x) {
      const uint8_t* p = row + x * pixel_bytes;
      uint32_t pixel = 0;
      for (uint64_t i = 0; i < pixel_bytes; ++i) {
        // The bytes 12 34 56 (hex) give 0x123456 when the most significant comes first and
        // 0x563412 otherwise. The masks apply to this assembled value.
        if (byte_order == kMsbFirst) {
          pixel = pixel << 8 | p[i];
        } else {
          pixel |= static_cast<uint32_t>(p[i]) << (8 * i);
        }
      }
      picture.pixels[y * width + x] = {Channel(pixel, masks[0]), Channel(pixel, masks[1]),
                                       Channel(pixel, masks[2])};
    }
  }
  return picture;
}

}  // namespace testing_support
