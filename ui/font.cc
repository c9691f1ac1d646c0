/*
 * Finds the face's file through fontconfig, opens it with SDL_ttf and renders lines of text to
 * surfaces. Create looks up the file, then searches for the resolution whose line height fits the
 * requested cell; TextWidth, Render and Draw work on the face it opened. The SDL_ttf calls that
 * touch a font hold the one lock from TtfLock, while the face lookup has its own lock.
 */
#include "ui/font.h"

#include <SDL_ttf.h>
#include <fontconfig/fontconfig.h>

#include <optional>
#include <string>

#include "platform/debug_output.h"
#include "ui/sdl_surface.h"

namespace ui {
namespace {

std::mutex& TtfLock() {
  static std::mutex lock;
  return lock;
}

struct FaceFile {
  std::string path;
  int index = 0;
};

// Asking for the family alone finds a face without Hangul: ask for Korean
// and the weight as well. The answer is kept: it does not change during a run.
bool FindFace(bool bold, FaceFile* face) {
  static std::mutex lock;
  // Slot 0 is regular and slot 1 bold. A failed search is not stored, so the next call tries
  // again.
  static std::optional<FaceFile> found[2];
  std::lock_guard guard(lock);
  if (found[bold]) {
    *face = *found[bold];
    return true;
  }
  if (!FcInit()) return false;
  FcPattern* pattern = FcPatternCreate();
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>("System"));
  FcPatternAddString(pattern, FC_LANG, reinterpret_cast<const FcChar8*>("ko"));
  FcPatternAddInteger(pattern, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
  FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result;
  FcPattern* match = FcFontMatch(nullptr, pattern, &result);
  FcPatternDestroy(pattern);
  if (match == nullptr) return false;
  FcChar8* file = nullptr;
  bool ok = FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch;
  if (ok) {
    // The string belongs to match, so it is copied before match is destroyed.
    face->path = reinterpret_cast<const char*>(file);
    if (FcPatternGetInteger(match, FC_INDEX, 0, &face->index) != FcResultMatch) face->index = 0;
    found[bold] = *face;
  }
  FcPatternDestroy(match);
  return ok;
}

}  // namespace

struct Font::Face {
  TTF_Font* ttf;
};

std::unique_ptr<Font> Font::Create(int cell_height, int weight) {
  FaceFile face;
  if (!FindFace(weight >= 600, &face)) {
    platform::DebugPrint("no font for the face System\n");
    return nullptr;
  }
  std::lock_guard lock(TtfLock());
  if (!TTF_WasInit() && TTF_Init() != 0) return nullptr;
  // Whole point sizes cannot hit a cell height exactly; the resolution can:
  // take the largest whose line height still fits the cell.
  TTF_Font* font = TTF_OpenFontIndexDPI(face.path.c_str(), cell_height, face.index, 72, 72);
  if (font == nullptr) {
    platform::DebugPrint("cannot open %s: %s\n", face.path.c_str(), TTF_GetError());
    return nullptr;
  }
  // low is the answer so far and high the largest still possible. mid rounds up: with low 1 and
  // high 2 it is 2, where rounding down would give 1 and could loop for ever. When no resolution
  // fits, low stays at 1.
  unsigned low = 1, high = 144;
  while (low < high) {
    const unsigned mid = (low + high + 1) / 2;
    TTF_SetFontSizeDPI(font, cell_height, mid, mid);
    if (TTF_FontHeight(font) <= cell_height) {
      low = mid;
    } else {
      high = mid - 1;
    }
  }
  // The last size tried may have been one that was too tall.
  TTF_SetFontSizeDPI(font, cell_height, low, low);
  TTF_SetFontHinting(font, TTF_HINTING_NORMAL);
  // The constructor is private, so std::make_unique could not call it.
  std::unique_ptr<Font> result(
      new Font(std::make_unique<Face>(Face{font}), face.path + ":" + std::to_string(face.index)));
  result->height_ = TTF_FontHeight(font);
  return result;
}

Font::Font(std::unique_ptr<Face> face, std::string file)
    : face_(std::move(face)), file_(std::move(file)) {}

Font::~Font() {
  std::lock_guard lock(TtfLock());
  TTF_CloseFont(face_->ttf);
}

int Font::TextWidth(std::string_view utf8) const {
  if (utf8.empty()) return 0;
  // SDL_ttf needs a string that ends in a null, which a string_view does not promise.
  const std::string text(utf8);
  int w = 0, h = 0;
  std::lock_guard lock(TtfLock());
  if (TTF_SizeUTF8(face_->ttf, text.c_str(), &w, &h) != 0) return 0;
  return w;
}

std::unique_ptr<Surface> Font::Render(std::string_view utf8, Color color) const {
  if (utf8.empty()) return nullptr;
  const std::string text(utf8);
  SDL_Surface* rendered;
  {
    std::lock_guard lock(TtfLock());
    rendered =
        TTF_RenderUTF8_Blended(face_->ttf, text.c_str(), SDL_Color{color.r, color.g, color.b, 255});
  }
  if (rendered == nullptr) return nullptr;
  return SdlSurface::Adopt(rendered);
}

void Font::Draw(Surface& target, std::string_view utf8, int x, int y, Color color,
                const Rect& clip) const {
  if (auto text = Render(utf8, color)) target.Blend(*text, x, y, clip);
}

void DrawCentered(Surface& target, const Font& font, std::string_view utf8, const Rect& rect,
                  Color color) {
  const int x = rect.left + (rect.width() - font.TextWidth(utf8)) / 2;
  font.Draw(target, utf8, x, rect.top, color, rect);
}

}  // namespace ui
