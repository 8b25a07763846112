#include "analysis/analysis_loader.h"

#include "browser/siblings.h"
#include "core/paths.h"
#include "pipeline/codecs/decode.h"
#include "pipeline/image/layouts.h"
#include "pipeline/image/limits.h"

namespace quorvel::analysis {

namespace {

// Analysis passes keep the cache within the fixed defaults, not the user's limits.
constexpr shell::CacheConfig kAnalysisCacheLimits{2048, 30};

std::optional<pipeline::ImageFormat> format_from_extension(const std::string& path) {
  const std::string ext = paths::lower_extension(path);
  using pipeline::ImageFormat;
  if (ext == "jpg" || ext == "jpeg" || ext == "jpe" || ext == "jfif") return ImageFormat::jpeg;
  if (ext == "png") return ImageFormat::png;
  if (ext == "webp") return ImageFormat::webp;
  if (ext == "tif" || ext == "tiff") return ImageFormat::tiff;
  if (ext == "avif") return ImageFormat::avif;
  if (ext == "heic" || ext == "heif") return ImageFormat::heif;
  return std::nullopt;
}

}  // namespace

AnalysisContext AnalysisContext::for_images(const std::vector<std::string>& paths) {
  return AnalysisContext(browser::find_raw_jpeg_siblings(paths));
}

Result<std::string> load_image_for_analysis(AnalysisContext& context, const std::string& image_path) {
  auto source = QV_TRY(pipeline::decode_locked(image_path, kAnalysisCacheLimits, &context.siblings, false));
  if (context.siblings.count(image_path)) return source;
  // A RAW file without a JPEG sibling may just have been rendered into the cache.
  if (paths::is_raw_path(image_path)) context.throttle.mark_dirty();
  return source;
}

std::optional<pipeline::Raster> decode_file_by_extension(const std::string& path) {
  auto format = format_from_extension(path);
  if (!format) return std::nullopt;
  auto bytes = pipeline::read_image_file(path);
  if (!bytes) return std::nullopt;
  auto picture = pipeline::decode_image(*bytes, *format);
  if (!picture) return std::nullopt;
  return std::move(*picture);
}

void finish_analysis_pass(AnalysisContext& context) {
  if (context.throttle.dirty.load()) shell::prune_cache(kAnalysisCacheLimits.max_size_mb, kAnalysisCacheLimits.max_age_days);
}

}  // namespace quorvel::analysis
