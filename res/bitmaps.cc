#include "res/bitmaps.h"

namespace res {
namespace {

using ui::Color;
using ui::Rect;
using ui::Surface;

void VerticalGradient(Surface& s, const Rect& r, Color top, Color bottom) {
  const int h = r.height();
  for (int y = 0; y < h; ++y) {
    auto mix = [&](uint8_t a, uint8_t b) {
      return static_cast<uint8_t>(h > 1 ? a + (b - a) * y / (h - 1) : a);
    };
    s.Fill({r.left, r.top + y, r.right, r.top + y + 1},
           {mix(top.r, bottom.r), mix(top.g, bottom.g), mix(top.b, bottom.b)});
  }
}

std::unique_ptr<Surface> Button(bool light) {
  auto s = std::make_unique<Surface>(119, 37);
  s->Fill({0, 0, 119, 37}, {0, 0, 0});
  VerticalGradient(*s, {1, 1, 118, 36}, light ? Color{230, 230, 230} : Color{120, 120, 120},
                   light ? Color{170, 170, 170} : Color{70, 70, 70});
  s->Outline({0, 0, 119, 37}, {200, 200, 200});
  return s;
}

}  // namespace

std::unique_ptr<ui::Surface> LoadBitmap(int id) {
  switch (id) {
    case kYesLight:
    case kNoLight:
    case kOkLight:
      return Button(true);
    case kYesDark:
    case kNoDark:
    case kOkDark:
      return Button(false);
    case kBoxBackground: {
      auto s = std::make_unique<Surface>(400, 180);
      VerticalGradient(*s, {0, 0, 400, 180}, {40, 40, 40}, {10, 10, 10});
      s->Fill({0, 0, 400, 4}, {200, 0, 0});
      return s;
    }
    case kIcon: {
      auto s = std::make_unique<Surface>(32, 32);
      s->Fill({0, 0, 32, 32}, {34, 34, 34});
      s->Fill({6, 14, 26, 26}, {254, 190, 40});
      return s;
    }
    case kBarFill: {
      auto s = std::make_unique<Surface>(411, 10);
      VerticalGradient(*s, {0, 0, 411, 10}, {254, 199, 42}, {254, 158, 38});
      return s;
    }
    case kScreenBackground: {
      auto s = std::make_unique<Surface>(800, 480);
      s->Fill({0, 0, 800, 44}, {200, 200, 200});
      VerticalGradient(*s, {0, 44, 800, 480}, {0, 0, 0}, {60, 40, 20});
      s->Fill({95, 72, 705, 426}, {34, 34, 34});
      s->Outline({95, 72, 705, 426}, {255, 255, 255});
      return s;
    }
    case kBarFrame: {
      auto s = std::make_unique<Surface>(413, 12);
      s->Fill({0, 0, 413, 12}, {34, 34, 34});
      s->Outline({0, 0, 413, 12}, {218, 116, 0});
      return s;
    }
    default:
      return nullptr;
  }
}

}  // namespace res
