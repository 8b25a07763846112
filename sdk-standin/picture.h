#pragma once
// The stand-in's development after LibRaw: a linear sRGB picture and the
// adjustments that approximate the maker's settings. Every adjustment is
// monotone in its setting:
//   exposure          linear gain 2^EV
//   white balance     von Kries gain from the as-shot light to the preset's
//   noise reduction   blend with a 3×3 box blur: none 0, weak 0.25, normal 0.5, strong 0.75
//   Active D-Lighting shadow lift x·(1+k)/(1+k·x) on luminance: none 0, low 0.5,
//                     normal 1, high 1.5, extra high 1/2 2 and 2.5
//   Picture Control   contrast and saturation of the encoded picture
//                     (monochrome: saturation 0)

#include <array>
#include <cstdint>
#include <vector>

namespace nkstandin {

struct Picture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<float> rgb;  // linear, interleaved, rows top to bottom

  float* at(std::uint32_t x, std::uint32_t y) { return &rgb[(std::size_t{y} * width + x) * 3]; }
  const float* at(std::uint32_t x, std::uint32_t y) const { return &rgb[(std::size_t{y} * width + x) * 3]; }
};

struct Look {
  double contrast;
  double saturation;
};

double noise_reduction_strength(std::uint32_t code);
double d_lighting_strength(std::uint32_t code);
Look picture_control_look(std::uint32_t code);

void scale_channels(Picture& picture, const std::array<double, 3>& gains);
void reduce_noise(Picture& picture, double strength);
// The picture as EXIF orientation 2 to 8 says it stands: 2 mirrored, 3 turned
// a half, 4 flipped, 5 transposed, 6 turned clockwise, 7 transversed, 8 turned
// counter-clockwise; 1 and other values leave it as stored.
Picture turn_upright(const Picture& picture, int orientation);
// Area average to exactly width × height.
Picture resample(const Picture& picture, std::uint32_t width, std::uint32_t height);
void lift_shadows(Picture& picture, double strength);
// sRGB encoding, the look, then 8 or 16 bits per sample (16 little-endian).
void encode(const Picture& picture, const Look& look, std::uint32_t bytes_per_sample, std::uint8_t* out);

}  // namespace nkstandin
