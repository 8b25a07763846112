#pragma once
// Colour descriptions that travel with converted images: an ICC profile taken
// from the source, or one built with Little CMS from the coded colour
// parameters (primaries and transfer characteristics) that HEIF and AVIF files
// may carry instead, so that wide-gamut pictures keep their colours.

#include <cstdint>
#include <optional>
#include <string>

#include "core/result.h"

namespace quorvel::pipeline {

struct Chromaticities {
  float red_x, red_y, green_x, green_y, blue_x, blue_y, white_x, white_y;
};

// Coded colour parameters (ITU-T H.273 code points).
struct CodedColour {
  std::uint16_t primaries = 2;  // 2: unspecified
  std::uint16_t transfer = 2;
  std::optional<Chromaticities> chromaticities;  // decoded values, when the decoder gives them
};

struct ColourDescription {
  std::string icc;                   // wins over the coded parameters
  std::optional<CodedColour> coded;
};

// The ICC profile to embed: the source's own, else one built from the coded
// parameters; none when the picture is plain sRGB, or its transfer (PQ, HLG)
// cannot be described by a tone curve.
std::optional<std::string> profile_to_embed(const ColourDescription& colour);

// Embeds the profile into a JPEG's APP2 segments.
Result<std::string> embed_jpeg_icc(std::string_view jpeg, std::string_view profile);

}  // namespace quorvel::pipeline
