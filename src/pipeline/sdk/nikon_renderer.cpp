/*
 * Holds one render function for the whole process behind a mutex. A render copies it under the
 * lock and runs the copy after release, so long renders can overlap, and one already begun keeps
 * its function if another is installed.
 */
#include "pipeline/sdk/nikon_renderer.h"

#include <mutex>

namespace quorvel::pipeline {
namespace {

std::mutex renderer_mutex;
NikonRenderer& installed() {
  static NikonRenderer renderer;
  return renderer;
}

}  // namespace

void set_nikon_renderer(NikonRenderer renderer) {
  std::lock_guard lock(renderer_mutex);
  installed() = std::move(renderer);
}

Result<std::string> render_nikon_cached(const std::string& path, const records::NikonDevelop& settings, bool preview,
                                        bool sixteen_bit) {
  NikonRenderer renderer;
  {
    std::lock_guard lock(renderer_mutex);
    renderer = installed();
  }
  if (!renderer) return fail(kNikonSdkMissing);
  return renderer(path, settings, preview, sixteen_bit);
}

}  // namespace quorvel::pipeline
