/*
 * Turns surfaces into 8-bit RGB PNG data and back through libpng. Both writers share Encode and
 * differ only in the output they attach: a stdio file or a growing byte vector. libpng reports an
 * error by jumping back to the setjmp call, which then returns nonzero, so the work is skipped and
 * control falls to the cleanup and a failure result.
 */
#include "ui/png.h"

#include <png.h>

#include <cstdio>
#include <cstring>

namespace ui {
namespace {

void AppendBytes(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

// Passing null instead would make libpng install its own flush, which treats the io pointer as a
// FILE, and here it is a vector.
void FlushNothing(png_structp) {}

struct Reader {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
};

void ReadBytes(png_structp png, png_bytep out, png_size_t length) {
  auto* reader = static_cast<Reader*>(png_get_io_ptr(png));
  // `at` never exceeds `size`, so the subtraction cannot wrap, as `at + length` could. png_error
  // does not return, so the copy below runs only with enough bytes left.
  if (reader->size - reader->at < length) png_error(png, "short picture");
  memcpy(out, reader->data + reader->at, length);
  reader->at += length;
}

// Writes through `setup`, which points libpng at a file or a buffer.
template <typename Setup>
bool Encode(const Surface& surface, Setup setup) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  bool ok = false;
  // Declared before setjmp so that an error jump does not skip its destructor.
  std::vector<png_byte> row(static_cast<size_t>(surface.width()) * 3);
  if (info != nullptr && setjmp(png_jmpbuf(png)) == 0) {
    setup(png);
    png_set_IHDR(png, info, surface.width(), surface.height(), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, 6);
    png_write_info(png, info);
    for (int y = 0; y < surface.height(); ++y) {
      for (int x = 0; x < surface.width(); ++x) {
        const Color c = surface.At(x, y);
        row[x * 3] = c.r;
        row[x * 3 + 1] = c.g;
        row[x * 3 + 2] = c.b;
      }
      png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    ok = true;
  }
  png_destroy_write_struct(&png, &info);
  return ok;
}

}  // namespace

bool WritePng(const Surface& surface, const std::string& path) {
  FILE* file = fopen(path.c_str(), "wbe");
  if (file == nullptr) return false;
  const bool ok = Encode(surface, [file](png_structp png) { png_init_io(png, file); });
  // fclose comes first so the file is closed even after a failed encode; it also reports buffered
  // bytes that could not be written.
  return fclose(file) == 0 && ok;
}

std::vector<uint8_t> EncodePng(const Surface& surface) {
  std::vector<uint8_t> out;
  if (!Encode(surface, [&out](png_structp png) {
        png_set_write_fn(png, &out, AppendBytes, FlushNothing);
      })) {
    out.clear();
  }
  return out;
}

std::unique_ptr<Surface> DecodePng(const uint8_t* data, size_t size) {
  // The length test must come first, since png_sig_cmp reads eight bytes.
  if (size < 8 || png_sig_cmp(data, 0, 8) != 0) return nullptr;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  Reader reader{data, size};
  std::unique_ptr<Surface> surface;
  std::vector<png_byte> row;
  if (info != nullptr && setjmp(png_jmpbuf(png)) == 0) {
    png_set_read_fn(png, &reader, ReadBytes);
    png_read_info(png, info);
    // Any PNG becomes 8-bit RGB.
    png_set_strip_16(png);
    png_set_palette_to_rgb(png);
    png_set_gray_to_rgb(png);
    png_set_strip_alpha(png);
    png_set_expand_gray_1_2_4_to_8(png);
    // Applies the conversions above to the info, so the channel count checked below is that of the
    // converted rows.
    png_read_update_info(png, info);
    const int width = static_cast<int>(png_get_image_width(png, info));
    const int height = static_cast<int>(png_get_image_height(png, info));
    // The loop below makes one pass over the rows, which is not enough for an interlaced picture.
    // The 4096 limit keeps a row within 12288 bytes.
    if (png_get_channels(png, info) == 3 && width > 0 && height > 0 && width <= 4096 &&
        height <= 4096 && png_get_interlace_type(png, info) == PNG_INTERLACE_NONE) {
      auto picture = std::make_unique<Surface>(width, height);
      row.resize(static_cast<size_t>(width) * 3);
      for (int y = 0; y < height; ++y) {
        png_read_row(png, row.data(), nullptr);
        for (int x = 0; x < width; ++x) {
          picture->Set(x, y, {row[x * 3], row[x * 3 + 1], row[x * 3 + 2]});
        }
      }
      surface = std::move(picture);
    }
  }
  png_destroy_read_struct(&png, &info, nullptr);
  return surface;
}

}  // namespace ui
