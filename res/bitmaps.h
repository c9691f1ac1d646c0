#pragma once

#include <cstdint>
#include <span>

namespace res {

// Bitmap resources of the program.
constexpr int kYesDark = 102;
constexpr int kBoxBackground = 103;
constexpr int kNoLight = 104;
constexpr int kNoDark = 105;
constexpr int kYesLight = 106;
constexpr int kOkDark = 108;
constexpr int kOkLight = 109;
constexpr int kIcon = 128;
constexpr int kBarFill = 131;
constexpr int kScreenBackground = 132;
constexpr int kBarFrame = 135;

constexpr int kBitmapIds[] = {kYesDark,  kBoxBackground,    kNoLight, kNoDark,
                              kYesLight, kOkDark,           kOkLight, kIcon,
                              kBarFill,  kScreenBackground, kBarFrame};

// The PNG bytes of bitmap `id` as built into the program; empty when the
// program has no such bitmap. The bytes live as long as the program.
std::span<const uint8_t> BitmapPng(int id);

}  // namespace res
