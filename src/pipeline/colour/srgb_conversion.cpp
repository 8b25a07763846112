#include "pipeline/colour/srgb_conversion.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "pipeline/colour/color_profiles.h"
#include "pipeline/colour/lcms_library.h"
#include "pipeline/image/layouts.h"

namespace quorvel::pipeline {

namespace {

using ProfilePtr = std::unique_ptr<void, decltype(&cmsCloseProfile)>;
using TransformPtr = std::unique_ptr<void, decltype(&cmsDeleteTransform)>;

constexpr const char* kCannotConvert = "sRGBへ色変換できません: ";

ProfilePtr open_profile(const LcmsLibrary& lib, std::string_view profile) {
  return ProfilePtr(lib.cmsOpenProfileFromMem(profile.data(), static_cast<cmsUInt32Number>(profile.size())),
                    lib.cmsCloseProfile);
}

TransformPtr to_srgb(const LcmsLibrary& lib, cmsHPROFILE source, cmsUInt32Number in_format,
                     cmsUInt32Number out_format, cmsUInt32Number flags) {
  ProfilePtr srgb(lib.cmsCreate_sRGBProfile(), lib.cmsCloseProfile);
  if (!srgb) return TransformPtr(nullptr, lib.cmsDeleteTransform);
  // Without the one-colour cache a transform can be shared by the row tasks.
  return TransformPtr(lib.cmsCreateTransform(source, in_format, srgb.get(), out_format, INTENT_RELATIVE_COLORIMETRIC,
                                             flags | cmsFLAGS_BLACKPOINTCOMPENSATION | cmsFLAGS_NOCACHE),
                      lib.cmsDeleteTransform);
}

// True when the profile sends every colour of a coarse grid to itself within a
// quarter of an 8-bit level.
bool maps_onto_srgb(const LcmsLibrary& lib, cmsHPROFILE source) {
  TransformPtr probe = to_srgb(lib, source, TYPE_RGB_16, TYPE_RGB_16, 0);
  if (!probe) return false;
  constexpr int kSteps = 9;
  std::vector<std::uint16_t> in, out(std::size_t(kSteps) * kSteps * kSteps * 3);
  for (int r = 0; r < kSteps; ++r)
    for (int g = 0; g < kSteps; ++g)
      for (int b = 0; b < kSteps; ++b)
        for (int v : {r, g, b}) in.push_back(static_cast<std::uint16_t>(v * 65535 / (kSteps - 1)));
  lib.cmsDoTransform(probe.get(), in.data(), out.data(), kSteps * kSteps * kSteps);
  for (std::size_t i = 0; i < in.size(); ++i)
    if (std::abs(int(in[i]) - int(out[i])) > 64) return false;
  return true;
}

cmsUInt32Number lcms_format(Channels channels, Sample sample) {
  const bool alpha = channels == Channels::rgba;
  switch (sample) {
    case Sample::u8: return alpha ? TYPE_RGBA_8 : TYPE_RGB_8;
    case Sample::u16: return alpha ? TYPE_RGBA_16 : TYPE_RGB_16;
    case Sample::f32: return alpha ? TYPE_RGBA_FLT : TYPE_RGB_FLT;
  }
  return TYPE_RGB_8;
}

// Every row of `from` converted into the same row of `to` (the same raster
// when converting in place, through one scratch row per block of rows).
void convert_rows(const SrgbConverter& converter, const Raster& from, Raster& to) {
  const bool in_place = &from == &to;
  for_each_row_block(from.height(), from.width() * 16, [&](std::uint32_t first, std::uint32_t end) {
    std::vector<std::uint8_t> scratch(in_place ? to.row_bytes() : 0);
    for (std::uint32_t y = first; y < end; ++y) {
      if (!in_place) {
        converter.convert(from.row(y), to.row(y), from.width());
        continue;
      }
      // Alpha is copied from the input row into the output buffer.
      std::memcpy(scratch.data(), to.row(y), scratch.size());
      converter.convert(scratch.data(), to.row(y), from.width());
    }
  });
}

}  // namespace

SrgbConverter::SrgbConverter(SrgbConverter&& other) noexcept : transform_(std::exchange(other.transform_, nullptr)) {}
SrgbConverter& SrgbConverter::operator=(SrgbConverter&& other) noexcept {
  std::swap(transform_, other.transform_);
  return *this;
}
SrgbConverter::~SrgbConverter() {
  // A transform exists only where create opened the library.
  if (transform_) lcms().cmsDeleteTransform(transform_);
}

Result<std::optional<SrgbConverter>> SrgbConverter::create(std::string_view profile, Channels channels, Sample from,
                                                           Sample to) {
  const LcmsLibrary& lib = *QV_TRY(lcms_library());
  if (profile.empty()) return fail(std::string("ICCプロファイルが不正です: ") + kLcmsEmptyData);
  ProfilePtr source = open_profile(lib, profile);
  if (!source) return fail(std::string("ICCプロファイルが不正です: ") + kLcmsCannotCreate);
  if (lib.cmsGetColorSpace(source.get()) != cmsSigRgbData) return fail("RGB以外のICCプロファイルには対応していません。");
  TransformPtr transform = to_srgb(lib, source.get(), lcms_format(channels, from), lcms_format(channels, to),
                                   channels == Channels::rgba ? cmsFLAGS_COPY_ALPHA : cmsUInt32Number(0));
  if (!transform) return fail(std::string(kCannotConvert) + kLcmsCannotCreate);
  if (maps_onto_srgb(lib, source.get())) return std::optional<SrgbConverter>();
  SrgbConverter converter;
  converter.transform_ = transform.release();
  return std::optional<SrgbConverter>(std::move(converter));
}

void SrgbConverter::convert(const void* in, void* out, std::uint32_t pixels) const {
  lcms().cmsDoTransform(transform_, in, out, pixels);
}

Result<Raster> srgb_rgb16(Raster image, std::string_view profile) {
  // 8-bit pixels stay 8 bits until Little CMS has them.
  const Sample from = image.sample() == Sample::u8 ? Sample::u8 : Sample::u16;
  const auto converter = QV_TRY(SrgbConverter::create(profile, Channels::rgb, from, Sample::u16));
  const bool rgb = image.channels() == Channels::rgb;
  if (!converter || from == Sample::u16) {
    Raster rgb16 = rgb && image.sample() == Sample::u16 ? std::move(image) : QV_TRY(to_rgb16(image));
    if (converter) convert_rows(*converter, rgb16, rgb16);
    return rgb16;
  }
  const Raster rgb8 = rgb ? std::move(image) : QV_TRY(convert_layout(image, Channels::rgb, Sample::u8));
  Raster rgb16 = QV_TRY(Raster::allocate(rgb8.width(), rgb8.height(), Channels::rgb, Sample::u16));
  convert_rows(*converter, rgb8, rgb16);
  return rgb16;
}

Status bring_into_srgb(Raster& image, std::string_view profile) {
  if (image.channels() != Channels::rgb && image.channels() != Channels::rgba) return {};
  // Without the library no profile is usable, which is a failure rather than
  // one more profile that leaves the pixels as decoded.
  QV_CHECK(lcms_library());
  auto converter = SrgbConverter::create(profile, image.channels(), image.sample(), image.sample());
  if (!converter) {
    // Only a transform that Little CMS would not build for a usable profile
    // is a failure here; other profiles leave the pixels as decoded.
    if (converter.error().starts_with(kCannotConvert)) return converter.failure();
    return {};
  }
  if (*converter) convert_rows(**converter, image, image);
  return {};
}

}  // namespace quorvel::pipeline
