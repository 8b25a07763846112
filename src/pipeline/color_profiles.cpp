#include "pipeline/color_profiles.h"

#include <lcms2.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "core/file_ops.h"
#include "core/os_error.h"
#include "core/paths.h"
#include "pipeline/nikon_renderer.h"
#include "shell/app_folders.h"

namespace quorvel::pipeline {

namespace {
constexpr const char* kSrgbFailed = "sRGBプロファイルを生成できません: ";
constexpr std::size_t kWriteBuffer = 8192;
}  // namespace

Result<std::string> srgb_profile() {
  cmsHPROFILE profile = cmsCreate_sRGBProfile();
  if (!profile) return fail(std::string(kSrgbFailed) + kLcmsCannotCreate);
  std::unique_ptr<void, decltype(&cmsCloseProfile)> owner(profile, cmsCloseProfile);
  cmsUInt32Number size = 0;
  if (!cmsSaveProfileToMem(profile, nullptr, &size) || size == 0)
    return fail(std::string(kSrgbFailed) + kLcmsCannotCreate);
  std::string bytes(size, '\0');
  if (!cmsSaveProfileToMem(profile, bytes.data(), &size)) return fail(std::string(kSrgbFailed) + kLcmsCannotCreate);
  bytes.resize(size);
  return bytes;
}

Result<std::string> nikon_srgb_profile() {
  const std::string* folder = shell::nikon_sdk_folder();
  if (!folder) return fail(kNikonSdkMissing);
  return fs::read_file(paths::join(*folder, kNikonProfileFile));
}

Status write_container_file(std::string_view container, std::FILE* temporary, const std::string& temporary_path,
                            const std::string& target) {
  std::unique_ptr<std::FILE, decltype(&std::fclose)> file(temporary, std::fclose);
  if (int e = fs::injected_fault(fs::Op::write, temporary_path)) return fail(os_error_text(e));
  if (std::setvbuf(file.get(), nullptr, _IOFBF, kWriteBuffer) != 0) return fail(last_os_error_text());
  if (!container.empty() && std::fwrite(container.data(), 1, container.size(), file.get()) != container.size())
    return fail(last_os_error_text());
  if (std::fflush(file.get()) != 0) return fail(last_os_error_text());
  if (::fsync(::fileno(file.get())) != 0) return fail(last_os_error_text());
  if (std::fclose(file.release()) != 0) return fail(last_os_error_text());
  return fs::rename(temporary_path, target);
}

}  // namespace quorvel::pipeline
