#pragma once
// Colour temperature and tint from white-balance multipliers, and the colour
// of a blackbody's light, in linear sRGB.

#include <array>
#include <cstdint>

namespace nkstandin {

struct WhiteBalanceReading {
  std::int32_t kelvin;  // 2000 to 12000
  double tint;          // -12 to 12, positive for light above the blackbody locus (greenish)
};

// `multipliers` are the per-colour gains that make the light neutral in the
// camera's colours; `rgb_cam` turns camera colours into linear sRGB.
WhiteBalanceReading reading_from_multipliers(const float multipliers[4], const float rgb_cam[3][4], int colours);

// Linear sRGB of the light of a blackbody at `kelvin`, green = 1.
std::array<double, 3> light_colour(double kelvin);

}  // namespace nkstandin
