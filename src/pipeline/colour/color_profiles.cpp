#include "pipeline/colour/color_profiles.h"

#include <lcms2.h>

#include <cstdint>
#include <memory>

#include "core/file_ops.h"
#include "core/paths.h"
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
  if (profile.size() < 36) return;
  for (int i = 0; i < 6; ++i) {
    profile[24 + 2 * i] = static_cast<char>(kDate[i] >> 8);
    profile[25 + 2 * i] = static_cast<char>(kDate[i] & 0xFF);
  }
}

}  // namespace

Result<std::string> profile_bytes(cmsHPROFILE profile) {
  cmsUInt32Number size = 0;
  if (!cmsSaveProfileToMem(profile, nullptr, &size) || size == 0) return fail(kLcmsCannotCreate);
  std::string bytes(size, '\0');
  if (!cmsSaveProfileToMem(profile, bytes.data(), &size)) return fail(kLcmsCannotCreate);
  bytes.resize(size);
  set_fixed_creation_date(bytes);
  return bytes;
}

Result<std::string> srgb_profile() {
  cmsHPROFILE profile = cmsCreate_sRGBProfile();
  if (!profile) return fail(std::string(kSrgbFailed) + kLcmsCannotCreate);
  std::unique_ptr<void, decltype(&cmsCloseProfile)> owner(profile, cmsCloseProfile);
  auto bytes = profile_bytes(profile);
  if (!bytes) return fail(kSrgbFailed + bytes.error());
  return bytes;
}

Result<std::string> nikon_srgb_profile() {
  const std::string* folder = shell::nikon_sdk_folder();
  if (!folder) return fail(kNikonSdkMissing);
  return fs::read_file(paths::join(*folder, kNikonProfileFile));
}

}  // namespace quorvel::pipeline
