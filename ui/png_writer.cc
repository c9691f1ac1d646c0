/*
 * Writes a surface to a PNG file through libpng, converting one row of pixels at a time into a
 * reused RGB buffer. A libpng error jumps back to setjmp, leaving `ok` false, and the structs and
 * the file are still released on the way out.
 */
#include "ui/png_writer.h"

#include <png.h>

#include <cstdio>
#include <vector>

namespace ui {

bool WritePng(const Surface& surface, const std::string& path) {
  FILE* file = fopen(path.c_str(), "wbe");
  if (file == nullptr) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  bool ok = false;
  std::vector<png_byte> row(static_cast<size_t>(surface.width()) * 3);
  if (info != nullptr && setjmp(png_jmpbuf(png)) == 0) {
    png_init_io(png, file);
    png_set_IHDR(png, info, surface.width(), surface.height(), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, 1);  // pictures are written during the run: favour speed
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
  // Closing before testing `ok` releases the file on failure too, and a failed final flush turns
  // the result false.
  return fclose(file) == 0 && ok;
}

}  // namespace ui
