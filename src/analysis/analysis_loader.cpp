#include "analysis/analysis_loader.h"

#include "browser/siblings.h"
#include "core/paths.h"
#include "pipeline/codecs/decode.h"
#include "pipeline/codecs/jpeg_codec.h"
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

namespace {

struct EncodedFile {
  pipeline::ImageFormat format;
  std::string bytes;
};

// A file's bytes and the format its extension names.
std::optional<EncodedFile> read_by_extension(const std::string& path) {
  auto format = format_from_extension(path);
  if (!format) return std::nullopt;
  auto bytes = pipeline::read_image_file(path);
  if (!bytes) return std::nullopt;
  return EncodedFile{*format, std::move(*bytes)};
}

}  // namespace

std::optional<pipeline::Raster> decode_file_by_extension(const std::string& path) {
  auto file = read_by_extension(path);
  if (!file) return std::nullopt;
  auto picture = pipeline::decode_image(file->bytes, file->format);
  if (!picture) return std::nullopt;
  return std::move(*picture);
}

namespace {

// A colour JPEG's rows go into the reduction as they come from the decoder; the
// whole picture is never in memory. Nothing when it is not a colour JPEG or not
// to be reduced (that picture is decoded whole); a failure where the whole
// decode would fail just the same.
Result<std::optional<pipeline::Raster>> jpeg_reduced_by_rows(std::string_view bytes, const FitRule& fit) {
  pipeline::JpegRowDecoder decoder;
  if (!decoder.open(bytes)) return std::optional<pipeline::Raster>();
  const std::uint32_t width = decoder.width(), height = decoder.height();
  const pipeline::Size size = fit(width, height);
  if (size.width == width && size.height == height) return std::optional<pipeline::Raster>();
  auto reducer = QV_TRY(pipeline::AreaRowReducer::create(width, height, size.width, size.height));
  // A few rows at a time: the reduction takes several rows at once.
  constexpr std::uint32_t kRows = 4;
  for (std::uint32_t y = 0; y < height; y += kRows) {
    const std::uint32_t n = std::min(kRows, height - y);
    QV_CHECK(reducer.push(QV_TRY(decoder.next_rows(n)), n));
  }
  return std::optional<pipeline::Raster>(QV_TRY(reducer.finish()));
}

}  // namespace

std::optional<pipeline::Raster> decode_file_fitted(const std::string& path, const FitRule& fit) {
  auto file = read_by_extension(path);
  if (!file) return std::nullopt;
  if (file->format == pipeline::ImageFormat::jpeg) {
    auto reduced = jpeg_reduced_by_rows(file->bytes, fit);
    if (!reduced) return std::nullopt;
    if (*reduced) return std::move(**reduced);
  }
  auto picture = pipeline::decode_image(file->bytes, file->format);
  if (!picture) return std::nullopt;
  const pipeline::Size size = fit(picture->width(), picture->height());
  if (size.width == picture->width() && size.height == picture->height()) return std::move(*picture);
  auto reduced = pipeline::resize_area(*picture, size.width, size.height);
  if (!reduced) return std::nullopt;
  return std::move(*reduced);
}

void finish_analysis_pass(AnalysisContext& context) {
  if (context.throttle.dirty.load()) shell::prune_cache(kAnalysisCacheLimits.max_size_mb, kAnalysisCacheLimits.max_age_days);
}

}  // namespace quorvel::analysis
