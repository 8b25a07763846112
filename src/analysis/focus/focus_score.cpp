/*
 * Measures how sharp one image is, as a whole and around its AF point. `score_focus` obtains a
 * source for the image, decodes it once and hands the same picture to `global_sharpness` and, if
 * an AF point was found, to `af_area_ratio`. Both shrink or enlarge it to a fixed box, turn it
 * grey and work on Laplacian responses. Failing to decode gives no score at all, whereas a missing
 * AF ratio leaves a score with sharpness only.
 */
#include "analysis/focus/focus_score.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "analysis/focus/nikon_af.h"
#include "browser/file_stamp.h"
#include "core/file_ops.h"
#include "pipeline/codecs/decode.h"
#include "container/format.h"
#include "pipeline/codecs/jpeg_codec.h"
#include "pipeline/render/scaler.h"

namespace quorvel::analysis {

namespace {

constexpr shell::CacheConfig kAnalysisLimits{2048, 30};
// Measuring at a fixed scale keeps the values of large and small pictures comparable, which the
// fixed limit in `focus_warning` relies on. Changing a box changes the measures, so scores already
// cached would no longer fit.
constexpr std::uint32_t kGlobalBox = 512;
constexpr std::uint32_t kAfBox = 2048;
constexpr int kAfHalfWindow = 80;

struct Grey {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> samples;
  double at(std::uint32_t x, std::uint32_t y) const { return samples[std::size_t(y) * width + x]; }
  // Only for pixels with a neighbour on all four sides: nothing is checked, and x - 1 wraps around
  // at 0. An even area gives 0, as 4 * 100 - 4 * 100.
  double laplacian(std::uint32_t x, std::uint32_t y) const {
    return 4 * at(x, y) - at(x - 1, y) - at(x + 1, y) - at(x, y - 1) - at(x, y + 1);
  }
};

// Fitted into box × box (enlarging a smaller picture too) by area averaging,
// then 8-bit grey with the integer luma weights.
std::optional<Grey> fitted_grey(const pipeline::Raster& picture, std::uint32_t box) {
  const auto size = pipeline::fit_within(picture.width(), picture.height(), box);
  auto scaled = pipeline::resize_area(picture, size.width, size.height);
  if (!scaled) return std::nullopt;
  auto rgb = pipeline::to_rgb8(*scaled);
  if (!rgb) return std::nullopt;
  Grey grey{rgb->width(), rgb->height(), std::vector<std::uint8_t>(std::size_t(rgb->width()) * rgb->height())};
  const std::uint8_t* p = rgb->data();
  // The weights add up to 10000, so white stays 255; pure red gives 2126 * 255 / 10000 = 54,
  // rounded down.
  for (std::size_t i = 0; i < grey.samples.size(); ++i, p += 3)
    grey.samples[i] = static_cast<std::uint8_t>((2126u * p[0] + 7152u * p[1] + 722u * p[2]) / 10000u);
  return grey;
}

// `target` serves only the scaled JPEG attempt. When that yields nothing, the format is guessed
// from the bytes and the picture decoded without it.
std::optional<pipeline::Raster> decode_source(const std::string& source, std::uint32_t target) {
  auto bytes = fs::read_file(source);
  if (!bytes) return std::nullopt;
  if (auto picture = pipeline::decode_jpeg_scaled(*bytes, target)) return picture;
  auto format = pipeline::guess_format(*bytes);
  if (!format) return std::nullopt;
  auto picture = pipeline::decode_image(*bytes, *format);
  if (!picture) return std::nullopt;
  return std::move(*picture);
}

}  // namespace

std::optional<std::uint64_t> modified_seconds(const std::string& path) {
  auto stamp = browser::read_file_stamp(path);
  if (!stamp || !stamp->modified) return std::nullopt;
  return stamp->modified->first;
}

// The variance of the Laplacian over the inner pixels, as mean square minus squared mean:
// responses 2 and -2 give 4 - 0 = 4. A picture too small to have inner pixels gives 0, which
// `focus_warning` reports as a warning.
double global_sharpness(const pipeline::Raster& picture) {
  const auto grey = fitted_grey(picture, kGlobalBox);
  if (!grey || grey->width <= 2 || grey->height <= 2) return 0;
  double n = 0, sum = 0, sum_sq = 0;
  for (std::uint32_t y = 1; y + 1 < grey->height; ++y)
    for (std::uint32_t x = 1; x + 1 < grey->width; ++x) {
      const double l = grey->laplacian(x, y);
      n += 1;
      sum += l;
      sum_sq += l * l;
    }
  const double mean = sum / n;
  const double variance = sum_sq / n - mean * mean;
  return variance > 0 ? variance : 0;
}

std::optional<double> af_area_ratio(const pipeline::Raster& picture, double x, double y) {
  const auto grey = fitted_grey(picture, kAfBox);
  if (!grey) return std::nullopt;
  const auto px = static_cast<std::int64_t>(x * grey->width);
  const auto py = static_cast<std::int64_t>(y * grey->height);
  if (px < kAfHalfWindow || py < kAfHalfWindow || px + kAfHalfWindow > grey->width ||
      py + kAfHalfWindow > grey->height)
    return std::nullopt;
  const auto left = static_cast<std::uint32_t>(px - kAfHalfWindow);
  const auto top = static_cast<std::uint32_t>(py - kAfHalfWindow);
  double detail = 0, gradient = 0;
  // Offsets 1 to 158 keep each pixel's neighbours within the window's 160 × 160 pixels.
  for (std::uint32_t wy = 1; wy <= 158; ++wy)
    for (std::uint32_t wx = 1; wx <= 158; ++wx) {
      const std::uint32_t gx_ = left + wx, gy_ = top + wy;
      const double l = grey->laplacian(gx_, gy_);
      const double gx = (grey->at(gx_ + 1, gy_) - grey->at(gx_ - 1, gy_)) * 0.5;
      const double gy = (grey->at(gx_, gy_ + 1) - grey->at(gx_, gy_ - 1)) * 0.5;
      detail += l * l;
      gradient += gx * gx + gy * gy;
    }
  // An almost even window has too little gradient to divide by.
  if (gradient < 1) return std::nullopt;
  // Fine detail raises the ratio, smooth slopes lower it: a lone pixel of 100 on black gives
  // 200000 / 10000 = 20, a straight ramp 0.
  return detail / gradient;
}

std::optional<FocusScore> score_focus(const FocusCandidate& candidate, const pipeline::SiblingMap& siblings) {
  auto source = pipeline::decode_locked(candidate.image_path, kAnalysisLimits, &siblings, false);
  if (!source) return std::nullopt;
  // The camera data live in the file itself, not in the picture shown for it.
  const auto af_point = find_af_point(candidate.image_path);
  // The AF window is cut from the 2048 box and needs the larger decode; without an AF point only
  // the 512 box is filled, and 1024 is enough.
  const auto picture = decode_source(*source, af_point ? kAfBox : 1024);
  if (!picture) return std::nullopt;

  FocusScore score{candidate.image_path, candidate.cache_file_path, candidate.image_key, global_sharpness(*picture),
                   std::nullopt};
  if (af_point) score.af_ratio = af_area_ratio(*picture, af_point->x, af_point->y);

  // A file rewritten while it was measured would store a score under a stale key.
  if (modified_seconds(candidate.image_path) != candidate.modified_seconds) return std::nullopt;
  return score;
}

}  // namespace quorvel::analysis
