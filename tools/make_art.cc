// Draws the program's bitmaps and writes them as one C++ source file that
// holds each picture as PNG bytes: refirm-art OUTPUT.cc [PICTURES_DIR]
// With PICTURES_DIR it also writes each bitmap as NNN.png there.

#include <cstdio>
#include <string>
#include <vector>

#include "platform/command_line.h"
#include "res/bitmaps.h"
#include "tools/art.h"
#include "ui/png.h"

int main(int argc, char** argv) {
  const platform::CommandLine line(
      "refirm-art",
      "usage: refirm-art OUTPUT.cc [PICTURES_DIR]\n"
      "\n"
      "Draws the program's bitmaps and writes them as one C++ source file, OUTPUT.cc,\n"
      "that holds each picture as PNG bytes; with PICTURES_DIR (an existing folder) it\n"
      "also writes each bitmap there as NNN.png, NNN its resource number.\n");
  std::vector<std::string> operands;
  if (const int status = line.Run(argc, argv, &operands); status != -1) return status;
  if (operands.empty()) return line.UsageError("no OUTPUT.cc");
  if (operands.size() > 2) return line.UsageError("unexpected argument " + operands[2]);
  const std::string output = operands[0];
  const std::string pictures = operands.size() > 1 ? operands[1] : "";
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
      return platform::kExitFailure;
    }
    if (!pictures.empty() &&
        !ui::WritePng(*picture, pictures + "/" + std::to_string(id) + ".png")) {
      fprintf(stderr, "refirm-art: cannot write a picture into %s\n", pictures.c_str());
      return platform::kExitFailure;
    }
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
  FILE* out = fopen(output.c_str(), "we");
  if (out == nullptr || fwrite(source.data(), 1, source.size(), out) != source.size() ||
      fclose(out) != 0) {
    fprintf(stderr, "refirm-art: cannot write %s\n", output.c_str());
    return platform::kExitFailure;
  }
  return platform::kExitSuccess;
}
