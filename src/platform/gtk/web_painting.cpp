#include "platform/gtk/web_painting.h"

#include <cstdlib>
#include <string>
#include <system_error>

namespace quorvel::platform {

namespace {

constexpr const char* kCpuPainting = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";

}  // namespace

bool lacks_render_node(const std::filesystem::path& dri_dir) {
  std::error_code error;
  for (std::filesystem::directory_iterator it(dri_dir, error), end; !error && it != end; it.increment(error))
    if (it->path().filename().string().starts_with("renderD")) return false;
  return true;
}

bool choose_web_painting(const std::filesystem::path& dri_dir) {
  if (std::getenv(kCpuPainting) != nullptr || !lacks_render_node(dri_dir)) return false;
  return ::setenv(kCpuPainting, "1", 0) == 0;
}

}  // namespace quorvel::platform
