/*
 * Chooses the ICC profile that goes with a converted picture and places it in a JPEG.
 * profile_to_embed prefers the source's own bytes and otherwise hands the coded parameters to
 * build_profile, which settles the primaries and the curve, assembles a profile with Little CMS
 * and has profile_bytes serialise it. A failure while building ends in no profile rather than an
 * error, whereas embed_jpeg_icc reports its failures.
 */
#include "pipeline/colour/jpeg_color.h"

#include <memory>

#include "pipeline/colour/color_profiles.h"
#include "pipeline/colour/lcms_library.h"
#include "container/containers.h"

namespace quorvel::pipeline {

namespace {

// Each row runs red, green, blue, white as x, y pairs. Codes 11 and 12 differ only in the white
// point. An unlisted code, 2 among them, gives none.
std::optional<Chromaticities> known_primaries(std::uint16_t code) {
  switch (code) {
    case 1: return Chromaticities{0.640f, 0.330f, 0.300f, 0.600f, 0.150f, 0.060f, 0.3127f, 0.3290f};   // BT.709
    case 5: return Chromaticities{0.640f, 0.330f, 0.290f, 0.600f, 0.150f, 0.060f, 0.3127f, 0.3290f};   // BT.470 B/G
    case 6:
    case 7: return Chromaticities{0.630f, 0.340f, 0.310f, 0.595f, 0.155f, 0.070f, 0.3127f, 0.3290f};   // BT.601
    case 9: return Chromaticities{0.708f, 0.292f, 0.170f, 0.797f, 0.131f, 0.046f, 0.3127f, 0.3290f};   // BT.2020
    case 11: return Chromaticities{0.680f, 0.320f, 0.265f, 0.690f, 0.150f, 0.060f, 0.314f, 0.351f};    // DCI-P3
    case 12: return Chromaticities{0.680f, 0.320f, 0.265f, 0.690f, 0.150f, 0.060f, 0.3127f, 0.3290f};  // Display P3
    default: return std::nullopt;
  }
}

const char* primaries_name(std::uint16_t code) {
  switch (code) {
    case 9: return "BT.2020";
    case 11: return "DCI-P3";
    case 12: return "Display P3";
    default: return "RGB";
  }
}

// Parametric curve type 4 of Little CMS: Y = (aX + b)^g for X >= d, Y = cX below.
cmsToneCurve* transfer_curve(const LcmsLibrary& lib, std::uint16_t code) {
  switch (code) {
    case 13: {  // sRGB
      // The order is g, a, b, c, d. An input of 0.5 gives ((0.5 + 0.055) / 1.055)^2.4, about
      // 0.214; 0.04 lies below d and gives 0.04 / 12.92, about 0.0031.
      const cmsFloat64Number p[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
      return lib.cmsBuildParametricToneCurve(nullptr, 4, p);
    }
    case 1:
    case 6:
    case 14:
    case 15: {  // BT.709 family
      const cmsFloat64Number p[5] = {1.0 / 0.45, 1.0 / 1.099, 0.099 / 1.099, 1.0 / 4.5, 0.081};
      return lib.cmsBuildParametricToneCurve(nullptr, 4, p);
    }
    case 4: return lib.cmsBuildGamma(nullptr, 2.2);
    case 5: return lib.cmsBuildGamma(nullptr, 2.8);
    case 8: return lib.cmsBuildGamma(nullptr, 1.0);
    // PQ (16) and HLG (18) end here. The caller sees the same null as for a curve Little CMS could
    // not build, and makes no profile either way.
    default: return nullptr;
  }
}

// Transfers 1 and 6 count as sRGB only together with primaries 1 or 2; with primaries 9 they still
// get the BT.709 curve.
bool is_srgb(const CodedColour& c) {
  const bool srgb_primaries = c.primaries == 1 || c.primaries == 2;
  const bool srgb_transfer = c.transfer == 13 || c.transfer == 2 || c.transfer == 1 || c.transfer == 6;
  return srgb_primaries && srgb_transfer;
}

std::optional<std::string> build_profile(const CodedColour& coded) {
  if (is_srgb(coded)) return std::nullopt;
  auto primaries = coded.chromaticities;
  // Decoded chromaticities win over the code's table row, unless the red x or the white y is not
  // positive.
  if (!primaries || primaries->red_x <= 0 || primaries->white_y <= 0) primaries = known_primaries(coded.primaries);
  if (!primaries) return std::nullopt;
  // An unspecified transfer on specified primaries is taken as the sRGB curve,
  // which is what the decoders' RGB output is encoded with in practice.
  const std::uint16_t transfer = coded.transfer == 2 ? 13 : coded.transfer;
  // Without Little CMS the picture is as one whose profile cannot be made:
  // it goes without one.
  auto opened = lcms_library();
  if (!opened) return std::nullopt;
  const LcmsLibrary& lib = **opened;
  cmsToneCurve* curve = transfer_curve(lib, transfer);
  if (!curve) return std::nullopt;
  const cmsCIExyY white{primaries->white_x, primaries->white_y, 1.0};
  const cmsCIExyYTRIPLE rgb{{primaries->red_x, primaries->red_y, 1.0},
                            {primaries->green_x, primaries->green_y, 1.0},
                            {primaries->blue_x, primaries->blue_y, 1.0}};
  cmsToneCurve* curves[3] = {curve, curve, curve};
  cmsHPROFILE profile = lib.cmsCreateRGBProfile(&white, &rgb, curves);
  lib.cmsFreeToneCurve(curve);
  if (!profile) return std::nullopt;
  std::unique_ptr<void, decltype(&cmsCloseProfile)> owner(profile, lib.cmsCloseProfile);
  // The name has to be written before the bytes are taken below. It is optional: if the text
  // cannot be allocated, the profile still goes out. The tag keeps a copy, so the text can be
  // freed at once.
  if (cmsMLU* text = lib.cmsMLUalloc(nullptr, 1)) {
    lib.cmsMLUsetASCII(text, "en", "US", primaries_name(coded.primaries));
    lib.cmsWriteTag(profile, cmsSigProfileDescriptionTag, text);
    lib.cmsMLUfree(text);
  }
  auto bytes = profile_bytes(profile);
  if (!bytes) return std::nullopt;
  return *std::move(bytes);
}

}  // namespace

std::optional<std::string> profile_to_embed(const ColourDescription& colour) {
  if (!colour.icc.empty()) return colour.icc;
  if (colour.coded) return build_profile(*colour.coded);
  return std::nullopt;
}

Result<std::string> embed_jpeg_icc(std::string_view jpeg, std::string_view profile) {
  auto file = QV_TRY(JpegFile::parse(jpeg));
  QV_CHECK(file.set_icc_profile(profile));
  return file.serialize();
}

}  // namespace quorvel::pipeline
