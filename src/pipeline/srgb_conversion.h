#pragma once
// Bringing decoded pixels into sRGB with Little CMS (relative colorimetric
// intent with black-point compensation) from the colour profile their file
// declares, so that a wide-gamut picture keeps its colours in a file that
// carries no profile.

#include <cstdint>
#include <string_view>

#include "core/result.h"
#include "pipeline/raster.h"

namespace quorvel::pipeline {

// 16-bit RGB in place, with the messages of the JPEG road for a profile that
// cannot be used.
Status convert_to_srgb(Raster& rgb16, std::string_view profile);

// The same conversion for one row at a time.
class SrgbRowConverter {
 public:
  static Result<SrgbRowConverter> create(std::string_view profile);
  SrgbRowConverter();
  ~SrgbRowConverter();
  SrgbRowConverter(SrgbRowConverter&&) noexcept;
  SrgbRowConverter& operator=(SrgbRowConverter&&) noexcept;
  // `pixels` 16-bit RGB pixels in place; `scratch` holds at least pixels × 3.
  void convert(std::uint16_t* rgb16, std::uint32_t pixels, std::uint16_t* scratch) const;

 private:
  void* transform_ = nullptr;
};

// Any RGB or RGBA raster (8-bit, 16-bit or float) in place, its layout and
// alpha kept. A profile that maps onto sRGB itself leaves the pixels exactly
// as they are; grey pictures and profiles that are not RGB stay unconverted.
Status bring_into_srgb(Raster& image, std::string_view profile);

}  // namespace quorvel::pipeline
