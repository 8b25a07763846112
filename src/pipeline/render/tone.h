#pragma once
// The tone development of an edit record: exposure, highlights and shadows,
// highlight protection, contrast, the tone profile's curve and saturation,
// worked in linear light on every pixel.

#include <cstdint>
#include <string_view>

#include "core/result.h"
#include "pipeline/image/layouts.h"
#include "pipeline/image/raster.h"
#include "records/sidecar.h"

namespace quorvel::pipeline {

enum class ToneProfile : std::uint8_t { standard = 0, natural = 1, vivid = 2, portrait = 3 };

// Exact, case-sensitive names; anything else is the standard profile.
ToneProfile tone_profile_code(std::string_view name);

struct LinearRgb {
  float r = 0, g = 0, b = 0;
};

// The profile's gains, then the curve x / (0.18·k·x + 1) capped at 4.
LinearRgb tone_map_pixel(ToneProfile profile, float r, float g, float b);

// True when every adjustment is neutral and the profile is the standard one:
// then the raster passes unchanged.
bool develop_is_identity(const records::Develop& develop);

// The last step of a develop for one channel: clamped to 0..1, encoded to sRGB
// and quantised to 0..255 or 0..65535.
std::uint32_t encode_level_u8(float c);
std::uint32_t encode_level_u16(float c);
// The 16-bit level made 8-bit as 16-bit samples are, (v + 128) / 257.
std::uint32_t encode_level_u16_to_u8(float c);

struct DevelopConstants {
  float gain = 1, contrast = 1, highlights = 0, shadows = 0, protection = 0, saturation = 1;
  ToneProfile profile = ToneProfile::standard;
};

// A develop prepared once and applied row by row. The output is RGB: 16-bit
// from 16-bit samples, 8-bit from any other (alpha dropped, a grey value in
// all three channels). The standard profile is not neutral: its curve
// compresses the highlights.
class ToneDevelop {
 public:
  explicit ToneDevelop(const records::Develop& develop);
  static Sample output_sample(Sample input) { return input == Sample::u16 ? Sample::u16 : Sample::u8; }
  // With `eight_bit` a 16-bit input gives the 8-bit RGB that its 16-bit
  // result turns into ((v + 128) / 257), without the 16-bit step.
  void row(const std::uint8_t* in, Channels channels, Sample sample, std::uint32_t pixels, std::uint8_t* out,
           bool eight_bit = false) const;

 private:
  DevelopConstants k_;
};

// The whole raster through ToneDevelop.
Result<Raster> develop(const Raster& raster, const records::Develop& develop);

}  // namespace quorvel::pipeline
