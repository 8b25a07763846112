/*
 * Converts RGB rows into sRGB through Little CMS transforms, in two ways. The strict way, create()
 * with convert(), works on 16-bit RGB and fails on a profile it cannot use; convert_to_srgb runs
 * it over a whole raster. The lenient way, bring_into_srgb, takes the raster's own sample format,
 * returns success with the pixels untouched when the profile is unusable, and skips the work when
 * the profile already amounts to sRGB. Both build their transform in to_srgb, and parallel row
 * blocks share that transform while each block owns its scratch row.
 */
#include "pipeline/srgb_conversion.h"

#include <lcms2.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "pipeline/color_profiles.h"
#include "pipeline/layouts.h"

namespace quorvel::pipeline {

namespace {

using ProfilePtr = std::unique_ptr<void, decltype(&cmsCloseProfile)>;
using TransformPtr = std::unique_ptr<void, decltype(&cmsDeleteTransform)>;

constexpr const char* kCannotConvert = "sRGBへ色変換できません: ";

ProfilePtr open_profile(std::string_view profile) {
  return ProfilePtr(cmsOpenProfileFromMem(profile.data(), static_cast<cmsUInt32Number>(profile.size())),
                    cmsCloseProfile);
}

TransformPtr to_srgb(cmsHPROFILE source, cmsUInt32Number in_format, cmsUInt32Number out_format,
                     cmsUInt32Number flags) {
  // The sRGB profile is needed only while the transform is created, so it may close on return; the
  // transform keeps what it needs.
  ProfilePtr srgb(cmsCreate_sRGBProfile(), cmsCloseProfile);
  if (!srgb) return TransformPtr(nullptr, cmsDeleteTransform);
  // Without the one-colour cache a transform can be shared by the row tasks.
  return TransformPtr(cmsCreateTransform(source, in_format, srgb.get(), out_format, INTENT_RELATIVE_COLORIMETRIC,
                                         flags | cmsFLAGS_BLACKPOINTCOMPENSATION | cmsFLAGS_NOCACHE),
                      cmsDeleteTransform);
}

// True when the profile sends every colour of a coarse grid to itself within a
// quarter of an 8-bit level: the pixels are sRGB already, and converting them
// would only add rounding.
bool maps_onto_srgb(cmsHPROFILE source) {
  TransformPtr probe = to_srgb(source, TYPE_RGB_16, TYPE_RGB_16, 0);
  // A failed probe counts as "not sRGB", so the caller goes on to build its own transform and
  // reports the failure there.
  if (!probe) return false;
  // Nine steps per axis give 729 colours at 0, 8191, 16383 and so on up to 65535, so both ends of
  // each channel are tested.
  constexpr int kSteps = 9;
  std::vector<std::uint16_t> in, out(std::size_t(kSteps) * kSteps * kSteps * 3);
  for (int r = 0; r < kSteps; ++r)
    for (int g = 0; g < kSteps; ++g)
      for (int b = 0; b < kSteps; ++b)
        for (int v : {r, g, b}) in.push_back(static_cast<std::uint16_t>(v * 65535 / (kSteps - 1)));
  cmsDoTransform(probe.get(), in.data(), out.data(), kSteps * kSteps * kSteps);
  // One 8-bit level is 257 steps of 16 bits, and a quarter of it is 64.25: a difference of 64
  // still passes, 65 in a single channel ends the test.
  for (std::size_t i = 0; i < in.size(); ++i)
    if (std::abs(int(in[i]) - int(out[i])) > 64) return false;
  return true;
}

// Grey layouts would be described as RGB here, so the caller must have turned them away first, as
// bring_into_srgb does.
cmsUInt32Number lcms_format(const Raster& image) {
  const bool alpha = image.channels() == Channels::rgba;
  switch (image.sample()) {
    case Sample::u8: return alpha ? TYPE_RGBA_8 : TYPE_RGB_8;
    case Sample::u16: return alpha ? TYPE_RGBA_16 : TYPE_RGB_16;
    case Sample::f32: return alpha ? TYPE_RGBA_FLT : TYPE_RGB_FLT;
  }
  return TYPE_RGB_8;
}

// Rows converted through one scratch row each, in parallel blocks.
void transform_rows(cmsHTRANSFORM transform, Raster& image) {
  const std::size_t row_bytes = image.row_bytes();
  for_each_row_block(image.height(), image.width() * 16, [&](std::uint32_t first, std::uint32_t end) {
    std::vector<std::uint8_t> scratch(row_bytes);
    for (std::uint32_t y = first; y < end; ++y) {
      std::uint8_t* row = image.row(y);
      // Alpha is copied from the input row into the output buffer.
      std::memcpy(scratch.data(), row, row_bytes);
      // The transform reads the row and writes to the scratch buffer, so input and output never
      // overlap; the result is then copied back.
      cmsDoTransform(transform, row, scratch.data(), image.width());
      std::memcpy(row, scratch.data(), row_bytes);
    }
  });
}

}  // namespace

SrgbRowConverter::SrgbRowConverter() = default;
// A default-constructed or moved-from converter holds null and has nothing to delete.
SrgbRowConverter::~SrgbRowConverter() {
  if (transform_) cmsDeleteTransform(transform_);
}
SrgbRowConverter::SrgbRowConverter(SrgbRowConverter&& other) noexcept : transform_(std::exchange(other.transform_, nullptr)) {}
SrgbRowConverter& SrgbRowConverter::operator=(SrgbRowConverter&& other) noexcept {
  // The swap hands the old transform to the other converter, whose destructor deletes it, so
  // neither is leaked or deleted twice.
  std::swap(transform_, other.transform_);
  return *this;
}

Result<SrgbRowConverter> SrgbRowConverter::create(std::string_view profile) {
  if (profile.empty()) return fail(std::string("ICCプロファイルが不正です: ") + kLcmsEmptyData);
  ProfilePtr source = open_profile(profile);
  if (!source) return fail(std::string("ICCプロファイルが不正です: ") + kLcmsCannotCreate);
  // The rows are handed over as three-channel RGB, which a CMYK or grey profile could not take as
  // its input.
  if (cmsGetColorSpace(source.get()) != cmsSigRgbData) return fail("RGB以外のICCプロファイルには対応していません。");
  TransformPtr transform = to_srgb(source.get(), TYPE_RGB_16, TYPE_RGB_16, 0);
  if (!transform) return fail(std::string(kCannotConvert) + kLcmsCannotCreate);
  SrgbRowConverter converter;
  // Ownership passes from the smart pointer to the converter, whose destructor now deletes the
  // transform.
  converter.transform_ = transform.release();
  return converter;
}

void SrgbRowConverter::convert(std::uint16_t* rgb16, std::uint32_t pixels, std::uint16_t* scratch) const {
  // Needs a converter that came from create(), since any other has no transform. Threads may share
  // the converter but not the scratch row.
  cmsDoTransform(transform_, rgb16, scratch, pixels);
  std::memcpy(rgb16, scratch, std::size_t(pixels) * 3 * sizeof(std::uint16_t));
}

Status convert_to_srgb(Raster& rgb16, std::string_view profile) {
  // The converter is made before any row is touched, so a refused profile leaves the raster as it
  // was.
  const SrgbRowConverter converter = QV_TRY(SrgbRowConverter::create(profile));
  for_each_row_block(rgb16.height(), rgb16.width() * 16, [&](std::uint32_t first, std::uint32_t end) {
    std::vector<std::uint16_t> scratch(std::size_t(rgb16.width()) * 3);
    for (std::uint32_t y = first; y < end; ++y)
      converter.convert(reinterpret_cast<std::uint16_t*>(rgb16.row(y)), rgb16.width(), scratch.data());
  });
  return {};
}

Status bring_into_srgb(Raster& image, std::string_view profile) {
  if (profile.empty() || image.channels() == Channels::grey || image.channels() == Channels::grey_alpha) return {};
  ProfilePtr source = open_profile(profile);
  if (!source || cmsGetColorSpace(source.get()) != cmsSigRgbData) return {};
  if (maps_onto_srgb(source.get())) return {};
  const cmsUInt32Number format = lcms_format(image);
  // Little CMS leaves extra channels out of the conversion unless told to copy them, hence the
  // flag for rasters with alpha.
  TransformPtr transform =
      to_srgb(source.get(), format, format, image.has_alpha() ? cmsFLAGS_COPY_ALPHA : cmsUInt32Number(0));
  if (!transform) return fail(std::string(kCannotConvert) + kLcmsCannotCreate);
  transform_rows(transform.get(), image);
  return {};
}

}  // namespace quorvel::pipeline
