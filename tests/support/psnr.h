#pragma once
// How close two 8-bit pictures of the same size are, as the peak
// signal-to-noise ratio in decibels over their samples; 99 when equal, 0
// when their sizes differ or they are empty.

#include <cmath>
#include <cstdint>
#include <string_view>

namespace quorvel::testing {

inline double psnr8(std::string_view a, std::string_view b) {
  if (a.size() != b.size() || a.empty()) return 0;
  double squared = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const double d = double(std::uint8_t(a[i])) - double(std::uint8_t(b[i]));
    squared += d * d;
  }
  if (squared == 0) return 99;
  return 10 * std::log10(255.0 * 255.0 / (squared / double(a.size())));
}

}  // namespace quorvel::testing
