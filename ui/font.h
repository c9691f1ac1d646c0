#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "ui/geometry.h"
#include "ui/surface.h"

namespace ui {

// A font of the face "System": a Korean-capable sans-serif found through
// fontconfig. `cell_height` is the height of a line in pixels (ascent plus
// descent) and is met exactly or from below; weights of 600 and more are
// bold. Text is antialiased and drawn on a transparent background.
//
// Every font shares one lock, so fonts may be used from any thread.
class Font {
 public:
  // Null when no suitable font is installed.
  static std::unique_ptr<Font> Create(int cell_height, int weight);
  ~Font();
  Font(const Font&) = delete;
  Font& operator=(const Font&) = delete;

  int height() const { return height_; }
  // Width of `utf8` drawn as one line.
  int TextWidth(std::string_view utf8) const;
  // The text as one line in `color` over transparent pixels (an ARGB
  // surface to blend onto a picture); null for empty text.
  std::unique_ptr<Surface> Render(std::string_view utf8, Color color) const;
  // Draws one line with its top left at (x, y), clipped to `clip`.
  void Draw(Surface& target, std::string_view utf8, int x, int y, Color color,
            const Rect& clip) const;

  // Where the face was found (file and face index), for diagnostics.
  const std::string& file() const { return file_; }

 private:
  struct Face;  // the open face, in font.cc
  Font(std::unique_ptr<Face> face, std::string file);

  std::unique_ptr<Face> face_;
  std::string file_;
  int height_ = 0;
};

// DrawText with DT_CENTER on one line: centred across `rect`, its top at
// rect.top, clipped to `rect`.
void DrawCentered(Surface& target, const Font& font, std::string_view utf8, const Rect& rect,
                  Color color);

}  // namespace ui
