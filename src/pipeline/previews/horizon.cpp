#include "pipeline/previews/horizon.h"

#include <algorithm>
#include <cstdlib>
#include <new>
#include <vector>

#include "pipeline/codecs/decode.h"
#include "pipeline/previews/display.h"
#include "container/exif_orientation.h"
#include "container/format.h"
#include "pipeline/image/layouts.h"
#include "pipeline/image/limits.h"
#include "pipeline/render/orientation.h"
#include "pipeline/image/render_math.h"
#include "pipeline/render/resample.h"

namespace quorvel::pipeline {

namespace {

constexpr int kBins = 201;          // −10° … 10° in steps of 0.1°
constexpr float kMinimumGradient2 = 3600.0f;  // magnitude 60, squared
constexpr float kMaximumDeviation = 13.0f;
constexpr float kVoteSpread = 3.0f;           // each edge votes ±3° around its own angle

struct AngleTable {
  float sin[kBins], cos[kBins];
  AngleTable() {
    for (int b = 0; b < kBins; ++b) {
      const float theta = (float(b) * 0.1f + (-10.0f)) * 0.017453292f;
      sin[b] = ::sinf(theta);
      cos[b] = ::cosf(theta);
    }
    sin[kBins - 1] = 0.17364818f;
    cos[kBins - 1] = 0.98480773f;
  }
};

struct Peak {
  int bin = 0;
  float score = 0;
};

// The maximum score; among equal ones the highest bin.
Peak peak_of(const std::vector<float>& scores) {
  Peak p{0, scores[0]};
  for (int b = 1; b < kBins; ++b)
    if (scores[b] >= p.score) p = {b, scores[b]};
  return p;
}

std::vector<float> scores_of(const std::vector<std::uint32_t>& votes, std::size_t columns, std::uint32_t threshold) {
  std::vector<float> scores(kBins, 0.0f);
  for (int b = 0; b < kBins; ++b) {
    const std::uint32_t* row = votes.data() + std::size_t(b) * columns;
    float s = 0.0f;
    for (std::size_t c = 0; c < columns; ++c)
      if (row[c] > threshold) s += float(row[c] - threshold);
    scores[b] = s;
  }
  return scores;
}

float centroid(const std::vector<float>& scores, int peak) {
  float weighted = 0.0f, total = 0.0f;
  for (int k = std::max(peak - 3, 0); k <= std::min(peak + 3, kBins - 1); ++k) {
    weighted += float(k) * scores[k];
    total += scores[k];
  }
  return weighted / total;
}

}  // namespace

std::optional<float> measure_horizon(const Raster& grey) {
  const std::uint32_t w = grey.width(), h = grey.height();
  if (w < 3 || h < 3) return std::nullopt;
  const std::uint32_t big = std::max(w, h), small = std::min(w, h);
  const std::size_t columns = std::size_t(big) * 3;
  static const AngleTable angles;
  std::vector<std::uint32_t> level(kBins * columns, 0), upright(kBins * columns, 0);
  const std::size_t stride = grey.row_bytes();
  const std::uint8_t* px = grey.data();
  auto p = [&](std::uint32_t x, std::uint32_t y) { return float(px[stride * y + x]); };
  const std::int64_t offset = big;

  for (std::uint32_t y = 1; y + 1 < h; ++y) {
    for (std::uint32_t x = 1; x + 1 < w; ++x) {
      const float gx = (p(x + 1, y - 1) + 2.0f * p(x + 1, y) + p(x + 1, y + 1)) -
                       (p(x - 1, y - 1) + 2.0f * p(x - 1, y) + p(x - 1, y + 1));
      const float gy = (p(x - 1, y + 1) + 2.0f * p(x, y + 1) + p(x + 1, y + 1)) -
                       (p(x - 1, y - 1) + 2.0f * p(x, y - 1) + p(x + 1, y - 1));
      if (gx * gx + gy * gy < kMinimumGradient2) continue;
      float a = ::atan2f(gy, gx) * 57.29578f + (-90.0f);
      if (a <= -90.0f) a += 180.0f;
      const bool horizontal = ::fabsf(a) < 45.0f;
      const float d = horizontal ? a : (a > 0.0f ? a - 90.0f : a + 90.0f);
      if (::fabsf(d) >= kMaximumDeviation) continue;
      const int lo = std::max(0, int(ceil_f(((d + (-kVoteSpread)) + 10.0f) / 0.1f)));
      const int hi = std::min(kBins - 1, int(floor_f(((d + kVoteSpread) + 10.0f) / 0.1f)));
      const float fx = float(x), fy = float(y);
      std::vector<std::uint32_t>& table = horizontal ? level : upright;
      for (int b = lo; b <= hi; ++b) {
        const float rho = horizontal ? round_half_away(angles.cos[b] * fy - angles.sin[b] * fx)
                                     : round_half_away(angles.sin[b] * fy + angles.cos[b] * fx);
        const std::int64_t c = std::int64_t(i32_saturating(rho)) + offset;
        if (c >= 0 && c < std::int64_t(columns)) ++table[std::size_t(b) * columns + std::size_t(c)];
      }
    }
  }

  const std::uint32_t threshold = u32_saturating(0.1f * float(small));
  const std::vector<float> level_scores = scores_of(level, columns, threshold);
  const std::vector<float> upright_scores = scores_of(upright, columns, threshold);
  const Peak upright_peak = peak_of(upright_scores), level_peak = peak_of(level_scores);
  float c;
  if (upright_peak.score >= 0.2f * float(small)) c = centroid(upright_scores, upright_peak.bin);
  else if (level_peak.score >= 1.5f * float(small)) c = centroid(level_scores, level_peak.bin);
  else return std::nullopt;
  const float r = round_half_away((c * 0.1f + (-10.0f)) * (-10.0f)) / 10.0f;
  if (::fabsf(r) > 3.0f) return std::nullopt;
  return r + 0.0f;
}

Result<Raster> horizon_analysis_image(Raster decoded, std::uint32_t orientation) {
  Raster upright = QV_TRY(apply_orientation(std::move(decoded), orientation));
  if (upright.width() != kHorizonSide || upright.height() != kHorizonSide) {
    const Size size = fit_box(upright.width(), upright.height(), kHorizonSide);
    upright = QV_TRY(resample(upright, size.width, size.height, Filter::triangle));
  }
  const Raster rgb = QV_TRY(convert_layout(upright, Channels::rgb, Sample::u8));
  Raster grey = QV_TRY(Raster::allocate(rgb.width(), rgb.height(), Channels::grey, Sample::u8));
  const std::size_t pixels = std::size_t(rgb.width()) * rgb.height();
  const std::uint8_t* in = rgb.data();
  std::uint8_t* out = grey.data();
  for (std::size_t i = 0; i < pixels; ++i, in += 3)
    out[i] = static_cast<std::uint8_t>((2126u * in[0] + 7152u * in[1] + 722u * in[2]) / 10000u);
  return grey;
}

Result<std::optional<float>> detect_horizon(const std::string& image_path, const shell::CacheConfig& config) {
  const std::string display = QV_TRY(decode_locked(image_path, config, nullptr, true));
  Raster grey;
  {
    const std::string bytes = QV_TRY(read_image_file(display));
    const ImageFormat format = QV_TRY(require_format(bytes));
    Raster decoded = QV_TRY(decode_image(bytes, format));
    grey = QV_TRY(horizon_analysis_image(std::move(decoded), QV_TRY(orientation_of_container(bytes, kHorizonOrientation))));
  }
  try {
    return measure_horizon(grey);
  } catch (const std::bad_alloc&) {
    return fail(kOutOfMemory);
  }
}

Json horizon_json(std::optional<float> correction) {
  if (!correction) return Json(nullptr);
  // The double whose shortest text is the float's, so that the reply reads
  // as the 32-bit value does.
  return Json(std::strtod(shortest_text(*correction).c_str(), nullptr));
}

}  // namespace quorvel::pipeline
