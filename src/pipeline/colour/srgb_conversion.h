#pragma once
// Bringing decoded pixels into sRGB with Little CMS (relative colorimetric
// intent with black-point compensation) from the colour profile their file
// declares, so that a wide-gamut picture keeps its colours in a file that
// carries no profile. Every road converts here, from the pixels at the depth
// they were decoded at: 8-bit pixels go in as 8 bits, where Little CMS works
// with the profile's own curves and matrix and puts colours beyond sRGB where
// its exact evaluation does; widened to 16 bits first they would go through
// its interpolated table, which strays by up to a dozen levels near the edge
// of the sRGB gamut.

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/result.h"
#include "pipeline/image/raster.h"

namespace quorvel::pipeline {

class SrgbConverter {
 public:
  // RGB or RGBA pixels of `from` samples to sRGB pixels of `to` samples, the
  // same channels, alpha copied. Fails with the JPEG road's messages for a
  // profile that cannot be used; none when the profile maps onto sRGB itself,
  // so the pixels are sRGB already and converting them would only round.
  static Result<std::optional<SrgbConverter>> create(std::string_view profile, Channels channels, Sample from,
                                                     Sample to);
  SrgbConverter(SrgbConverter&&) noexcept;
  SrgbConverter& operator=(SrgbConverter&&) noexcept;
  ~SrgbConverter();
  // `pixels` pixels from `in` into `out`, which do not overlap.
  void convert(const void* in, void* out, std::uint32_t pixels) const;

 private:
  SrgbConverter() = default;
  void* transform_ = nullptr;
};

// The JPEG road: the picture as 16-bit RGB in sRGB (alpha dropped, grey
// expanded), converted from its own samples; the JPEG road's messages for a
// profile that cannot be used.
Result<Raster> srgb_rgb16(Raster image, std::string_view profile);

// The other roads: any RGB or RGBA raster (8-bit, 16-bit or float) in place,
// its layout kept; grey pictures and profiles that cannot be used (not RGB,
// unreadable) leave the pixels as they are.
Status bring_into_srgb(Raster& image, std::string_view profile);

}  // namespace quorvel::pipeline
