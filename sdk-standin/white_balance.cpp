/*
 * Converts white-balance multipliers into a colour temperature and tint, and a temperature into
 * the linear sRGB colour of its light. The first direction goes from camera neutral through sRGB
 * and XYZ to a chromaticity, takes the temperature from it and measures the tint as the distance
 * to the blackbody locus. The second starts on the same locus and runs back to sRGB. Multipliers
 * that give no usable colour read as 5000 K with tint 0.
 */
#include "white_balance.h"

#include <algorithm>
#include <cmath>

namespace nkstandin {
namespace {

constexpr double kMinKelvin = 2000, kMaxKelvin = 12000;
constexpr double kTintPerDuv = 400;  // so that ±0.03 Duv spans the ±12 of the tint scale

constexpr double kRgbToXyz[3][3] = {
    {0.4124, 0.3576, 0.1805}, {0.2126, 0.7152, 0.0722}, {0.0193, 0.1192, 0.9505}};
constexpr double kXyzToRgb[3][3] = {
    {3.2406, -1.5372, -0.4986}, {-0.9689, 1.8758, 0.0415}, {0.0557, -0.2040, 1.0570}};

// CIE 1960 (u, v) of the blackbody locus (Krystek's approximation, 1000 K to 15000 K).
void planck_uv(double t, double& u, double& v) {
  u = (0.860117757 + 1.54118254e-4 * t + 1.28641212e-7 * t * t) / (1 + 8.42420235e-4 * t + 7.08145163e-7 * t * t);
  v = (0.317398726 + 4.22806245e-5 * t + 4.20481691e-8 * t * t) / (1 - 2.89741816e-5 * t + 1.61456053e-7 * t * t);
}

}  // namespace

WhiteBalanceReading reading_from_multipliers(const float multipliers[4], const float rgb_cam[3][4], int colours) {
  double neutral_cam[4] = {0, 0, 0, 0};
  // A gain undoes the light's strength in its channel, so a multiplier of 2 means the neutral
  // response there was 0.5. Channels without a positive multiplier contribute nothing.
  for (int c = 0; c < colours && c < 4; ++c) neutral_cam[c] = multipliers[c] > 0 ? 1.0 / multipliers[c] : 0;
  double rgb[3] = {0, 0, 0};
  for (int i = 0; i < 3; ++i)
    for (int c = 0; c < colours && c < 4; ++c) rgb[i] += rgb_cam[i][c] * neutral_cam[c];
  double xyz[3] = {0, 0, 0};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) xyz[i] += kRgbToXyz[i][j] * rgb[j];
  double sum = xyz[0] + xyz[1] + xyz[2];
  // Written as a negation so that NaN is caught along with zero and negative sums.
  if (!(sum > 0)) return {5000, 0};
  double x = xyz[0] / sum, y = xyz[1] / sum;

  // McCamy's cubic for the correlated colour temperature.
  double n = (x - 0.3320) / (0.1858 - y);
  double kelvin = 449 * n * n * n + 3525 * n * n + 6823.3 * n + 5520.33;
  // The division above has no finite result when y equals 0.1858.
  if (!std::isfinite(kelvin)) return {5000, 0};
  kelvin = std::clamp(kelvin, kMinKelvin, kMaxKelvin);

  double denom = -2 * x + 12 * y + 3;
  double u = 4 * x / denom, v = 6 * y / denom;
  double pu, pv;
  planck_uv(kelvin, pu, pv);
  // The distance takes its sign from v, so light above the locus is positive. It is measured to
  // the clamped temperature's point.
  double duv = std::copysign(std::hypot(u - pu, v - pv), v - pv);
  // Rounded to hundredths: a distance of 0.00512 gives 2.048 and so 2.05. NaN passes through
  // clamp, hence the check below.
  double tint = std::clamp(std::round(duv * kTintPerDuv * 100) / 100, -12.0, 12.0);
  return {static_cast<std::int32_t>(std::lround(kelvin)), std::isfinite(tint) ? tint : 0};
}

std::array<double, 3> light_colour(double kelvin) {
  double u, v;
  // Keeps the temperature inside the range the approximation is made for.
  planck_uv(std::clamp(kelvin, 1000.0, 15000.0), u, v);
  double x = 3 * u / (2 * u - 8 * v + 4), y = 2 * v / (2 * u - 8 * v + 4);
  double xyz[3] = {x / y, 1, (1 - x - y) / y};
  std::array<double, 3> rgb{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) rgb[i] += kXyzToRgb[i][j] * xyz[j];
  for (double& c : rgb) c = std::max(c, 1e-6) / std::max(rgb[1], 1e-6);
  return rgb;
}

}  // namespace nkstandin
