/*
 * Gets the cached Nikon render first and transforms it only when asked: a failed render returns
 * before the transform, and without one the render is passed on unchanged.
 */
#include "nikon/develop_preview.h"

#include "nikon/render_cache.h"
#include "pipeline/previews/generic_preview.h"

namespace quorvel::nikon {

Result<std::string> develop_nikon_preview(const std::string& image_path, const records::NikonDevelop& settings,
                                          const std::optional<records::Transform>& transform, bool full_resolution) {
  std::string render = QV_TRY(render_nikon_cached(image_path, settings, !full_resolution, false));
  if (!transform) return render;
  return pipeline::render_transformed_preview(render, *transform);
}

}  // namespace quorvel::nikon
