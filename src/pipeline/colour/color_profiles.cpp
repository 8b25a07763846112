/*
 * Makes or fetches ICC profiles as plain byte strings. The two made with Little CMS are created,
 * serialised by profile_bytes and closed again by an owning pointer, so no handle leaves the
 * function that made it. The Nikon one does not go through Little CMS: its file is read from disk
 * as it stands, date included.
 */
#include "pipeline/colour/color_profiles.h"

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/file_ops.h"
#include "core/paths.h"
#include "pipeline/colour/lcms_library.h"
#include "pipeline/sdk/nikon_renderer.h"
#include "shell/app_folders.h"

namespace quorvel::pipeline {

namespace {

constexpr const char* kSrgbFailed = "sRGBプロファイルを生成できません: ";

// The header's creation date (bytes 24 to 35: year, month, day, hour, minute,
// second, 16 bits each, big-endian). Little CMS stamps the current time, which
// would make two exports of the same picture differ; a fixed date keeps them
// byte-identical. The profile ID stays zero, so nothing depends on the date.
void set_fixed_creation_date(std::string& profile) {
  static constexpr std::uint16_t kDate[6] = {2000, 1, 1, 0, 0, 0};
  // The last date byte sits at offset 35, so anything shorter is left as it is.
  if (profile.size() < 36) return;
  for (int i = 0; i < 6; ++i) {
    profile[24 + 2 * i] = static_cast<char>(kDate[i] >> 8);
    profile[25 + 2 * i] = static_cast<char>(kDate[i] & 0xFF);
  }
}

}  // namespace

Result<std::string> profile_bytes(cmsHPROFILE profile) {
  const LcmsLibrary& lib = *QV_TRY(lcms_library());
  // The first call has no buffer and only asks for the length; the second fills a string of that
  // size. The profile stays open and remains the caller's to close.
  cmsUInt32Number size = 0;
  if (!lib.cmsSaveProfileToMem(profile, nullptr, &size) || size == 0) return fail(kLcmsCannotCreate);
  std::string bytes(size, '\0');
  if (!lib.cmsSaveProfileToMem(profile, bytes.data(), &size)) return fail(kLcmsCannotCreate);
  bytes.resize(size);
  set_fixed_creation_date(bytes);
  return bytes;
}

Result<std::string> srgb_profile() {
  const LcmsLibrary& lib = *QV_TRY(lcms_library());
  cmsHPROFILE profile = lib.cmsCreate_sRGBProfile();
  if (!profile) return fail(std::string(kSrgbFailed) + kLcmsCannotCreate);
  std::unique_ptr<void, decltype(&cmsCloseProfile)> owner(profile, lib.cmsCloseProfile);
  auto bytes = profile_bytes(profile);
  if (!bytes) return fail(kSrgbFailed + bytes.error());
  return bytes;
}

Result<std::string> display_p3_profile() {
  const LcmsLibrary& lib = *QV_TRY(lcms_library());
  std::vector<float> table(4096);
  // Entry i stands for the input i / 4095, so the last is exactly 1. Entries 0 to 165 fall on the
  // straight part (165 / 4095 = 0.0403); entry 2048 gives about 0.214.
  for (std::size_t i = 0; i < table.size(); ++i) {
    const float x = static_cast<float>(i) / 4095.0f;
    table[i] = x <= 0.04045f ? x / 12.92f : std::pow((x + 0.055f) / 1.055f, 2.4f);
  }
  cmsToneCurve* curve =
      lib.cmsBuildTabulatedToneCurveFloat(nullptr, static_cast<cmsUInt32Number>(table.size()), table.data());
  if (!curve) return fail(kLcmsCannotCreate);
  const cmsCIExyY white{0.3127, 0.329, 1.0};
  const cmsCIExyYTRIPLE primaries{{0.68, 0.32, 1.0}, {0.265, 0.69, 1.0}, {0.15, 0.06, 1.0}};
  cmsToneCurve* curves[3] = {curve, curve, curve};
  cmsHPROFILE profile = lib.cmsCreateRGBProfile(&white, &primaries, curves);
  // All three channels share this one curve, so it is freed once. The profile holds its own copy,
  // and freeing before the null check covers the failed case too.
  lib.cmsFreeToneCurve(curve);
  if (!profile) return fail(kLcmsCannotCreate);
  std::unique_ptr<void, decltype(&cmsCloseProfile)> owner(profile, lib.cmsCloseProfile);
  return profile_bytes(profile);
}

Result<std::string> nikon_srgb_profile() {
  const std::string* folder = shell::nikon_sdk_folder();
  if (!folder) return fail(kNikonSdkMissing);
  return fs::read_file(paths::join(*folder, kNikonProfileFile));
}

}  // namespace quorvel::pipeline
