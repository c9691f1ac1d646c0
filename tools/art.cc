/*
 * Paints a fixed set of pictures in code: button faces, dialog and screen backgrounds, an icon and
 * the parts of a progress bar. DrawArt picks a recipe by id, and the recipe creates a surface and
 * paints it layer by layer. Curved and slanted shapes work out how much of a pixel they cover, and
 * Blend mixes their colour into what is already there by that share. Layers must therefore go from
 * back to front, with the backdrop filled before a shape's soft edges fall on it.
 */
#include "tools/art.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "res/bitmaps.h"
#include "ui/font.h"

namespace art {
namespace {

using ui::Color;
using ui::Rect;
using ui::Surface;

// Interpolates each channel and rounds to nearest: 236 towards 178 at 0.5 gives 207. The
// subtraction is done in int, so a falling channel does not wrap, and the clamp keeps the result
// within a byte.
Color Mix(Color a, Color b, double t) {
  const auto m = [t](uint8_t x, uint8_t y) {
    return static_cast<uint8_t>(std::lround(x + (y - x) * std::clamp(t, 0.0, 1.0)));
  };
  return {m(a.r, b.r), m(a.g, b.g), m(a.b, b.b)};
}

void Blend(Surface& s, int x, int y, Color c, double coverage) {
  // Shapes may reach past the surface, since pixels outside it are dropped here.
  if (x < 0 || y < 0 || x >= s.width() || y >= s.height() || coverage <= 0) return;
  s.Set(x, y, Mix(s.At(x, y), c, coverage));
}

// How much of pixel (x, y) lies inside `r` with corners of `radius`.
double RoundRectCoverage(const Rect& r, double radius, int x, int y) {
  const double px = x + 0.5, py = y + 0.5;
  // (cx, cy) is the nearest point of the rectangle shrunk by the radius, so d is measured from a
  // corner's centre near a corner and straight across elsewhere. The radius must not exceed half
  // of either side, or the clamp bounds would cross. With radius 8 at the origin, pixel (2, 2) has
  // d of about 7.78 and coverage 0.72.
  const double cx = std::clamp(px, r.left + radius, r.right - radius);
  const double cy = std::clamp(py, r.top + radius, r.bottom - radius);
  const double d = std::hypot(px - cx, py - cy);
  const double edge = std::min({px - r.left, r.right - px, py - r.top, r.bottom - py}) + 0.5;
  return std::clamp(std::min(radius - d + 0.5, edge), 0.0, 1.0);
}

// A rounded rectangle filled with a vertical gradient from `top` to `bottom`.
void FillRoundRect(Surface& s, const Rect& r, double radius, Color top, Color bottom) {
  for (int y = r.top; y < r.bottom; ++y) {
    // Dividing by the height less one gives the last row exactly `bottom`; the max avoids dividing
    // by zero for a single row.
    const Color c = Mix(top, bottom, double(y - r.top) / std::max(1, r.height() - 1));
    for (int x = r.left; x < r.right; ++x) Blend(s, x, y, c, RoundRectCoverage(r, radius, x, y));
  }
}

// A one-pixel rounded outline in `color`.
void OutlineRoundRect(Surface& s, const Rect& r, double radius, Color color) {
  const Rect inner{r.left + 1, r.top + 1, r.right - 1, r.bottom - 1};
  for (int y = r.top; y < r.bottom; ++y) {
    for (int x = r.left; x < r.right; ++x) {
      // Subtracting the coverage of the shape one pixel further in leaves just the rim. The
      // smaller radius keeps both corner arcs on the same centres, so the line stays even around
      // the bend.
      const double ring =
          RoundRectCoverage(r, radius, x, y) - RoundRectCoverage(inner, radius - 1, x, y);
      Blend(s, x, y, color, ring);
    }
  }
}

void VerticalGradient(Surface& s, const Rect& r, Color top, Color bottom) {
  for (int y = r.top; y < r.bottom; ++y) {
    s.Fill({r.left, y, r.right, y + 1},
           Mix(top, bottom, double(y - r.top) / std::max(1, r.height() - 1)));
  }
}

// A glossy sheen over the upper part of `r`: white fading out downwards.
void Gloss(Surface& s, const Rect& r, double radius, double strength) {
  for (int y = r.top; y < r.bottom; ++y) {
    const double fade = strength * (1.0 - double(y - r.top) / r.height());
    for (int x = r.left; x < r.right; ++x) {
      Blend(s, x, y, {255, 255, 255}, fade * RoundRectCoverage(r, radius, x, y));
    }
  }
}

// Even-odd test: each edge crossing to the right of the point flips the answer. An edge counts
// only if its ends lie on different sides of y, which also skips horizontal edges and so keeps the
// divisor from being zero.
bool InsidePolygon(const std::vector<std::pair<double, double>>& p, double x, double y) {
  bool inside = false;
  for (size_t i = 0, j = p.size() - 1; i < p.size(); j = i++) {
    if ((p[i].second > y) != (p[j].second > y) &&
        x < (p[j].first - p[i].first) * (y - p[i].second) / (p[j].second - p[i].second) +
                p[i].first) {
      inside = !inside;
    }
  }
  return inside;
}

// Fills a polygon with 4 x 4 samples per pixel for smooth edges.
void FillPolygon(Surface& s, const std::vector<std::pair<double, double>>& p, Color c) {
  double left = 1e9, top = 1e9, right = -1e9, bottom = -1e9;
  for (auto [x, y] : p) {
    left = std::min(left, x), right = std::max(right, x);
    top = std::min(top, y), bottom = std::max(bottom, y);
  }
  for (int y = int(top); y <= int(bottom); ++y) {
    for (int x = int(left); x <= int(right); ++x) {
      int hits = 0;
      for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) hits += InsidePolygon(p, x + (i + 0.5) / 4, y + (j + 0.5) / 4);
      }
      // Eight hits of sixteen, for example, blend the colour in at half strength.
      Blend(s, x, y, c, hits / 16.0);
    }
  }
}

// A rising arrow: a bar climbing to the upper right with a head.
void RisingArrow(Surface& s, double x, double y, double size, Color c) {
  const auto at = [&](double u, double v) { return std::make_pair(x + u * size, y + v * size); };
  // Points are fractions of `size` with v growing downwards, listed in order around the outline.
  // For size 44 at (116, 88), the tip (0.95, 0.05) lands at (157.8, 90.2).
  FillPolygon(s,
              {at(0.02, 0.80), at(0.45, 0.37), at(0.33, 0.25), at(0.95, 0.05), at(0.75, 0.67),
               at(0.63, 0.55), at(0.20, 0.98)},
              c);
}

void Label(Surface& s, const char* text, Color color) {
  const auto font = ui::Font::Create(20, 700);
  // Without a font the picture is still produced, only lacking its text.
  if (font == nullptr) return;
  const int y = (s.height() - font->height()) / 2;
  ui::DrawCentered(s, *font, text, {0, y, s.width(), s.height()}, color);
}

std::unique_ptr<Surface> Button(const char* label, bool light) {
  auto s = std::make_unique<Surface>(119, 37);
  // The rounded corners blend with this colour, so it has to be in place first.
  s->Fill({0, 0, 119, 37}, {14, 14, 14});
  const Rect r{0, 0, 119, 37};
  if (light) {
    FillRoundRect(*s, r, 8, {236, 236, 236}, {178, 178, 178});
    OutlineRoundRect(*s, r, 8, {255, 255, 255});
    Label(*s, label, {30, 30, 30});
  } else {
    FillRoundRect(*s, r, 8, {112, 112, 112}, {62, 62, 62});
    OutlineRoundRect(*s, r, 8, {150, 150, 150});
    Label(*s, label, {235, 235, 235});
  }
  return s;
}

std::unique_ptr<Surface> ScreenBackground() {
  auto s = std::make_unique<Surface>(800, 480);
  VerticalGradient(*s, {0, 0, 800, 44}, {226, 226, 226}, {188, 188, 188});
  // Overwrites the last row of the header gradient as a dividing line.
  s->Fill({0, 43, 800, 44}, {120, 120, 120});
  if (auto font = ui::Font::Create(28, 700)) {
    font->Draw(*s, "Upgrade", 18, (44 - font->height()) / 2, {60, 60, 60}, {0, 0, 800, 44});
  }
  VerticalGradient(*s, {0, 44, 800, 480}, {0, 0, 0}, {64, 40, 22});
  const Rect panel{95, 72, 705, 426};
  FillRoundRect(*s, panel, 14, {34, 34, 34}, {34, 34, 34});
  // Inset by two pixels with the radius reduced by two, so its upper corners run parallel to the
  // panel's.
  Gloss(*s, {97, 74, 703, 170}, 12, 0.14);
  OutlineRoundRect(*s, panel, 14, {255, 255, 255});
  RisingArrow(*s, 116, 88, 44, {255, 204, 0});
  return s;
}

std::unique_ptr<Surface> BoxBackground() {
  auto s = std::make_unique<Surface>(400, 180);
  VerticalGradient(*s, {0, 0, 400, 180}, {24, 24, 24}, {8, 8, 8});
  Gloss(*s, {0, 6, 400, 80}, 0, 0.12);
  VerticalGradient(*s, {0, 0, 400, 6}, {214, 24, 24}, {150, 0, 0});
  // Drawn last, because the red strip spans the full width and would cover the border.
  s->Outline({0, 0, 400, 180}, {70, 70, 70});
  return s;
}

std::unique_ptr<Surface> Icon() {
  auto s = std::make_unique<Surface>(32, 32);
  s->Fill({0, 0, 32, 32}, {34, 34, 34});
  RisingArrow(*s, 3, 3, 26, {255, 204, 0});
  return s;
}

}  // namespace

std::unique_ptr<ui::Surface> DrawArt(int id) {
  switch (id) {
    case res::kYesLight:
      return Button("예", true);
    case res::kYesDark:
      return Button("예", false);
    case res::kNoLight:
      return Button("아니오", true);
    case res::kNoDark:
      return Button("아니오", false);
    case res::kOkLight:
      return Button("확인", true);
    case res::kOkDark:
      return Button("확인", false);
    case res::kBoxBackground:
      return BoxBackground();
    case res::kIcon:
      return Icon();
    case res::kScreenBackground:
      return ScreenBackground();
    // Two pixels smaller each way than the frame below, leaving room for a one-pixel border on
    // every side.
    case res::kBarFill: {
      auto s = std::make_unique<Surface>(411, 10);
      VerticalGradient(*s, {0, 0, 411, 10}, {254, 199, 42}, {254, 158, 38});
      return s;
    }
    case res::kBarFrame: {
      auto s = std::make_unique<Surface>(413, 12);
      s->Fill({0, 0, 413, 12}, {34, 34, 34});
      s->Outline({0, 0, 413, 12}, {218, 116, 0});
      return s;
    }
    default:
      return nullptr;
  }
}

}  // namespace art
