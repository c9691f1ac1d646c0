// Draws the program's bitmaps and writes them as one C++ source file that
// holds each picture as PNG bytes: refirm-art OUTPUT.cc [PICTURES_DIR]
// With PICTURES_DIR it also writes each bitmap as NNN.png there.

#include <cstdio>
#include <string>

#include "res/bitmaps.h"
#include "tools/art.h"
#include "ui/png.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: refirm-art OUTPUT.cc [PICTURES_DIR]\n");
    return 2;
  }
  std::string source =
      "// Made by refirm-art from tools/art.cc; do not edit.\n"
      "#include \"res/bitmap_data.h\"\n\nnamespace res {\n\n";
  std::string table = "const BitmapData kBitmapData[] = {\n";
  int count = 0;
  for (int id : res::kBitmapIds) {
    const auto picture = art::DrawArt(id);
    const auto png = picture ? ui::EncodePng(*picture) : std::vector<uint8_t>();
    if (png.empty()) {
      fprintf(stderr, "refirm-art: cannot draw bitmap %d\n", id);
      return 1;
    }
    if (argc > 2) ui::WritePng(*picture, std::string(argv[2]) + "/" + std::to_string(id) + ".png");
    const std::string name = "kPng" + std::to_string(id);
    source += "static const unsigned char " + name + "[] = {";
    for (size_t i = 0; i < png.size(); ++i) {
      source.append(i % 20 == 0 ? "\n    " : " ").append(std::to_string(png[i])).append(",");
    }
    source += "\n};\n";
    table.append("    {").append(std::to_string(id)).append(", ").append(name);
    table.append(", sizeof ").append(name).append("},\n");
    ++count;
  }
  source += "\n" + table + "};\nconst int kBitmapCount = " + std::to_string(count) +
            ";\n\n}  // namespace res\n";
  FILE* out = fopen(argv[1], "we");
  if (out == nullptr || fwrite(source.data(), 1, source.size(), out) != source.size() ||
      fclose(out) != 0) {
    fprintf(stderr, "refirm-art: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
