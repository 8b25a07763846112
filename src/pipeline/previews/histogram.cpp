#include "pipeline/previews/histogram.h"

#include "core/file_kinds.h"
#include "pipeline/cache/cache_files.h"
#include "pipeline/codecs/decode.h"
#include "pipeline/previews/display.h"
#include "pipeline/render/edits.h"
#include "container/format.h"
#include "pipeline/image/limits.h"
#include "pipeline/sdk/nikon_renderer.h"
#include "container/exif_orientation.h"
#include "pipeline/render/orientation.h"
#include "pipeline/image/raster_memo.h"
#include "pipeline/raw/raw.h"
#include "pipeline/image/render_math.h"
#include "pipeline/render/resample.h"

namespace quorvel::pipeline {

namespace {

RasterMemo& source_memo() {
  static RasterMemo memo;
  return memo;
}

inline std::uint32_t value8(std::uint8_t v) { return v; }
inline std::uint32_t value8(std::uint16_t v) { return (std::uint32_t(v) + 128) / 257; }
inline std::uint32_t value8(float v) { return u32_saturating(round_half_away(min_f(1.0f, max_f(0.0f, v)) * 255.0f)); }

template <class T>
void count(const Raster& image, Histogram& h) {
  const unsigned n = image.channel_count();
  const bool grey = n <= 2;
  const std::size_t pixels = std::size_t(image.width()) * image.height();
  const T* p = image.samples<T>();
  for (std::size_t i = 0; i < pixels; ++i, p += n) {
    const std::uint32_t r = value8(p[0]);
    ++h.r[r];
    ++h.g[grey ? r : value8(p[1])];
    ++h.b[grey ? r : value8(p[2])];
  }
}

Json counts_json(const std::array<std::uint32_t, 256>& counts) {
  Json out = Json::array();
  for (std::uint32_t c : counts) out.push_back(c);
  return out;
}

struct Source {
  std::string path;
  records::Sidecar record;
};

Result<Source> choose_source(const std::string& image_path, records::Sidecar record) {
  if (paths::is_nikon_raw_path(image_path)) {
    // As shot, the displayable file shows the picture; other Nikon settings
    // come from a preview render of the maker's SDK. Either way only the
    // transform is applied on top.
    const records::NikonDevelop as_shot;
    const auto nikon = record.develop.nikon;
    std::string source = nikon && *nikon != as_shot
                             ? QV_TRY(render_nikon_cached(image_path, *nikon, /*preview=*/true, /*sixteen_bit=*/false))
                             : QV_TRY(decode_locked(image_path, shell::CacheConfig{2048, 30}, nullptr, true));
    record.develop = records::Develop{};
    return Source{std::move(source), std::move(record)};
  }
  ProcessingSource source = QV_TRY(load_for_processing(image_path, record));
  return Source{std::move(source.path), std::move(source.record)};
}

// The decoded source, upright as shown, fitted into 512 × 512 (small images
// enlarged) with nearest-neighbour sampling.
Result<Raster> fitted_source(const std::string& path) {
  const std::string bytes = QV_TRY(read_image_file(path));
  const ImageFormat format = QV_TRY(require_format(bytes));
  Raster decoded = QV_TRY(decode_image(bytes, format));
  decoded = QV_TRY(apply_orientation(std::move(decoded), QV_TRY(orientation_of_container(bytes, kShownOrientation))));
  if (decoded.width() == kHistogramSide && decoded.height() == kHistogramSide) return decoded;
  const Size size = fit_box(decoded.width(), decoded.height(), kHistogramSide);
  return resample(decoded, size.width, size.height, Filter::nearest);
}

}  // namespace

Json histogram_json(const Histogram& h) {
  Json out = Json::object();
  out["r"] = counts_json(h.r);
  out["g"] = counts_json(h.g);
  out["b"] = counts_json(h.b);
  return out;
}

Histogram count_histogram(const Raster& image) {
  Histogram h;
  switch (image.sample()) {
    case Sample::u8: count<std::uint8_t>(image, h); break;
    case Sample::u16: count<std::uint16_t>(image, h); break;
    case Sample::f32: count<float>(image, h); break;
  }
  return h;
}

Result<Histogram> compute_histogram(const std::string& image_path, const std::optional<records::Sidecar>& sidecar) {
  const records::Sidecar normalised = records::normalize_sidecar(sidecar.value_or(records::Sidecar{}));
  const Source source = QV_TRY(choose_source(image_path, normalised));

  std::optional<std::uint64_t> modified;
  if (auto facts = read_file_facts(source.path)) modified = facts->modified;
  std::shared_ptr<const Raster> fitted = source_memo().find(source.path, modified);
  if (!fitted) {
    fitted = std::make_shared<const Raster>(QV_TRY(fitted_source(source.path)));
    source_memo().store(source.path, modified, fitted);
  }
  if (!sidecar) return count_histogram(*fitted);
  const Raster edited = QV_TRY(apply_edits(*fitted, source.record));
  return count_histogram(edited);
}

void forget_histogram_memo_for_tests() { source_memo().clear(); }
void poison_histogram_memo_for_tests() { source_memo().poison_for_tests(); }

}  // namespace quorvel::pipeline
