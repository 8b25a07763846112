/*
 * Turns a picture into a short string of bits that record brightness differences, so that similar
 * pictures tend to get similar hashes. The picture is fitted into a box of 512 by 512, made grey,
 * reduced with a Lanczos3 filter to a small grid and compared sample by sample. hash_image starts
 * from a file and hash_picture from a raster in memory; both end in hash_fitted. Rounding, summing
 * order and bit order all shape the result, so changing any of them can make new hashes differ
 * from those already cached.
 */
#include "analysis/hashing/perceptual_hash.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "pipeline/codecs/decode.h"
#include "pipeline/image/layouts.h"
#include "pipeline/render/separable.h"

namespace quorvel::analysis {

namespace {

constexpr std::uint32_t kAnalysisBox = 512;

float sinc(float x) {
  // The limit at 0 is 1; the division below would give 0/0, a NaN that spoils the whole sum.
  if (x == 0.0f) return 1.0f;
  const float a = x * std::numbers::pi_v<float>;
  return std::sin(a) / a;
}

float lanczos3(float x) { return std::fabs(x) < 3.0f ? sinc(x) * sinc(x / 3.0f) : 0.0f; }

// weights[k] belongs to source sample first + k. The weights are not normalised; finish_sample
// divides by their sum.
struct Taps {
  std::size_t first = 0;
  std::vector<float> weights;
};

// The source samples and weights of each output sample along one axis.
std::vector<Taps> axis_taps(std::uint32_t source, std::uint32_t target) {
  std::vector<Taps> taps(target);
  const float s = static_cast<float>(source) / static_cast<float>(target);
  // When shrinking, the filter is stretched by the scale so that it covers every source sample;
  // when enlarging it keeps its own width. From 512 to 8, s and t are 64, the first centre is 32,
  // and its taps run from -160, clamped to 0, up to 224.
  const float t = std::max(1.0f, s);
  for (std::uint32_t j = 0; j < target; ++j) {
    const float c = (static_cast<float>(j) + 0.5f) * s;
    const auto lo = static_cast<std::int64_t>(std::floor(c - 3.0f * t));
    const auto hi = static_cast<std::int64_t>(std::ceil(c + 3.0f * t));
    const std::int64_t first = std::clamp<std::int64_t>(lo, 0, std::int64_t(source) - 1);
    // At least first + 1, so each output sample has one tap or more. This needs a source of at
    // least 1.
    const std::int64_t end = std::clamp<std::int64_t>(hi, first + 1, source);
    taps[j].first = static_cast<std::size_t>(first);
    for (std::int64_t i = first; i < end; ++i)
      taps[j].weights.push_back(lanczos3((static_cast<float>(i) + 0.5f - c) / t));
  }
  return taps;
}

// A weighted sum made a sample: divided by the weights' sum, clamped, rounded;
// with no weight at all, the run's first sample.
std::uint8_t finish_sample(float sum, float weight_sum, std::uint8_t first) {
  if (weight_sum == 0.0f) return first;
  // Lanczos3 has negative weights, so a sum near a sharp edge can fall below 0 or exceed 255,
  // which the 8-bit cast could not hold.
  const float v = std::clamp(sum / weight_sum, 0.0f, 255.0f);
  return static_cast<std::uint8_t>(std::round(v));
}

std::uint8_t weighted_sample(const Taps& taps, const std::uint8_t* base, std::size_t stride) {
  float sum = 0.0f, weight_sum = 0.0f;
  for (std::size_t k = 0; k < taps.weights.size(); ++k) {
    sum += taps.weights[k] * static_cast<float>(base[(taps.first + k) * stride]);
    weight_sum += taps.weights[k];
  }
  return finish_sample(sum, weight_sum, base[taps.first * stride]);
}

// The grey step's products of every 8-bit sample with its channel's weight,
// l = (0.2126 R + 0.7152 G) + 0.0722 B in 32-bit float: looked up, a product
// is the one the multiplication gives.
struct LumaProducts {
  float r[256], g[256], b[256];
};

const LumaProducts& luma_products() {
  // Built once, on first use; C++ guards the initialisation of a local static, so pool workers can
  // call this at the same time.
  static const LumaProducts products = [] {
    LumaProducts t{};
    for (int v = 0; v < 256; ++v) {
      t.r[v] = 0.2126f * v;
      t.g[v] = 0.7152f * v;
      t.b[v] = 0.0722f * v;
    }
    return t;
  }();
  return products;
}

// Lowest bit first: k = 10 sets bit 2 of byte 1, adding 4. It only sets bits, so the hash must
// start as zeros.
void pack_bit(Hash& hash, std::size_t k, bool bit) {
  if (bit) hash[k / 8] = static_cast<std::uint8_t>(hash[k / 8] | (1u << (k % 8)));
}

}  // namespace

pipeline::Size analysis_fit(std::uint32_t width, std::uint32_t height) {
  if (width <= kAnalysisBox && height <= kAnalysisBox) return {width, height};
  const double ratio = std::min(double(kAnalysisBox) / width, double(kAnalysisBox) / height);
  auto side = [&](std::uint32_t s) { return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::llround(s * ratio))); };
  return {side(width), side(height)};
}

// Reduces the height first, into tall, and then the width. The samples are rounded to 8 bits
// between the two steps, so swapping them could change the result. grey must hold width * height
// samples.
std::vector<std::uint8_t> lanczos3_grey(const std::vector<std::uint8_t>& grey, std::uint32_t width,
                                        std::uint32_t height, std::uint32_t new_width, std::uint32_t new_height) {
  std::vector<std::uint8_t> tall(std::size_t(width) * new_height);
  const auto rows = axis_taps(height, new_height);
  // Down the columns a row at a time: every column's sum still adds its taps
  // in order, but the source is read along its rows, widened to floats once.
  std::vector<float> source(grey.size()), sums(width);
  pipeline::separable::widen(grey.data(), source.data(), grey.size());
  for (std::uint32_t y = 0; y < new_height; ++y) {
    const Taps& taps = rows[y];
    std::fill(sums.begin(), sums.end(), 0.0f);
    float weight_sum = 0.0f;
    for (std::size_t k = 0; k < taps.weights.size(); ++k) {
      const float w = taps.weights[k];
      pipeline::separable::add_weighted(sums.data(), source.data() + (taps.first + k) * width, w, width);
      weight_sum += w;
    }
    const std::uint8_t* first = grey.data() + taps.first * width;
    for (std::uint32_t x = 0; x < width; ++x) tall[std::size_t(y) * width + x] = finish_sample(sums[x], weight_sum, first[x]);
  }
  std::vector<std::uint8_t> out(std::size_t(new_width) * new_height);
  const auto columns = axis_taps(width, new_width);
  for (std::uint32_t y = 0; y < new_height; ++y)
    for (std::uint32_t x = 0; x < new_width; ++x)
      out[std::size_t(y) * new_width + x] = weighted_sample(columns[x], tall.data() + std::size_t(y) * width, 1);
  return out;
}

namespace {

// The hash of a picture already fitted into the analysis box: its grey samples,
// their Lanczos3 reduction and the bits.
std::optional<Hash> hash_fitted(const pipeline::Raster& fitted, SimilarityAlgorithm method, std::uint32_t g) {
  // 8-bit RGB or RGBA has the red, green and blue of its RGBA conversion already.
  const bool has_rgb8 = fitted.sample() == pipeline::Sample::u8 &&
                        (fitted.channels() == pipeline::Channels::rgb || fitted.channels() == pipeline::Channels::rgba);
  std::optional<pipeline::Raster> converted;
  if (!has_rgb8) {
    auto r = pipeline::to_rgba8(fitted);
    if (!r) return std::nullopt;
    converted = std::move(*r);
  }
  // Refers either to the picture passed in or to converted, which is declared out here so that it
  // lives as long as the reference.
  const pipeline::Raster& colour = converted ? *converted : fitted;
  // The distance between pixels. Only the first three samples of each are read, so alpha has no
  // influence.
  const unsigned step = colour.channel_count();

  std::vector<std::uint8_t> grey(std::size_t(colour.width()) * colour.height());
  const LumaProducts& luma = luma_products();
  for (std::uint32_t y = 0; y < colour.height(); ++y) {
    const std::uint8_t* p = colour.row(y);
    for (std::uint32_t x = 0; x < colour.width(); ++x, p += step) {
      const float l = (luma.r[p[0]] + luma.g[p[1]]) + luma.b[p[2]];
      // The cast cuts the fraction off instead of rounding: 99.9 becomes 99.
      grey[std::size_t(y) * colour.width() + x] = static_cast<std::uint8_t>(l);
    }
  }

  // Half of g, rounded up: 4 for g = 8 and 5 for g = 9. The gradient methods reduce to one sample
  // more along the compared direction, since g comparisons need g + 1 neighbours.
  const std::uint32_t n = (g + 1) / 2;
  std::uint32_t w = g + 1, h = g;
  switch (method) {
    case SimilarityAlgorithm::VertGradient: w = g; h = g + 1; break;
    case SimilarityAlgorithm::DoubleGradient: w = n + 1; h = n + 1; break;
    case SimilarityAlgorithm::AHash: w = g; h = g; break;
    // Any other method is hashed as DHash; setting method here keeps the bit count and the second
    // switch in step with the grid chosen.
    default: method = SimilarityAlgorithm::DHash; break;
  }
  const auto small = lanczos3_grey(grey, colour.width(), colour.height(), w, h);
  auto P = [&](std::uint32_t x, std::uint32_t y) { return small[std::size_t(y) * w + x]; };

  // For g = 8, DoubleGradient gives 2 * 4 * 5 = 40 bits, or 5 bytes, and the others 64 bits, or 8
  // bytes. The loops below must pack exactly this many.
  const std::size_t bits = method == SimilarityAlgorithm::DoubleGradient ? std::size_t(2) * n * (n + 1) : std::size_t(g) * g;
  Hash hash((bits + 7) / 8, 0);
  std::size_t k = 0;
  switch (method) {
    case SimilarityAlgorithm::VertGradient:
      // Walks column by column, while the default case goes row by row.
      for (std::uint32_t x = 0; x < g; ++x)
        for (std::uint32_t y = 0; y < g; ++y) pack_bit(hash, k++, P(x, y) < P(x, y + 1));
      break;
    case SimilarityAlgorithm::DoubleGradient:
      // All horizontal comparisons come first and the vertical ones follow: for g = 8 the vertical
      // ones start at bit 20.
      for (std::uint32_t y = 0; y <= n; ++y)
        for (std::uint32_t x = 0; x < n; ++x) pack_bit(hash, k++, P(x, y) < P(x + 1, y));
      for (std::uint32_t x = 0; x <= n; ++x)
        for (std::uint32_t y = 0; y < n; ++y) pack_bit(hash, k++, P(x, y) < P(x, y + 1));
      break;
    case SimilarityAlgorithm::AHash: {
      std::uint32_t sum = 0;
      for (auto v : small) sum += v;
      // Integer division rounds the mean down, and a sample equal to it sets its bit, so a picture
      // of one grey gives all ones. g must not be 0.
      const std::uint32_t mean = sum / (g * g);
      for (auto v : small) pack_bit(hash, k++, v >= mean);
      break;
    }
    default:
      for (std::uint32_t y = 0; y < g; ++y)
        for (std::uint32_t x = 0; x < g; ++x) pack_bit(hash, k++, P(x, y) < P(x + 1, y));
      break;
  }
  return hash;
}

}  // namespace

std::optional<Hash> hash_picture(const pipeline::Raster& picture, SimilarityAlgorithm method, std::uint32_t g) {
  if (picture.empty() || picture.width() == 0 || picture.height() == 0) return std::nullopt;
  const pipeline::Size fit = analysis_fit(picture.width(), picture.height());
  // A picture that already fits is hashed as it is, without a resize that could alter its samples.
  if (fit.width == picture.width() && fit.height == picture.height()) return hash_fitted(picture, method, g);
  auto reduced = pipeline::resize_area(picture, fit.width, fit.height);
  if (!reduced) return std::nullopt;
  return hash_fitted(*reduced, method, g);
}

std::optional<Hash> hash_image(AnalysisContext& context, const std::string& image_path, SimilarityAlgorithm method,
                               std::uint32_t hash_size) {
  auto source = load_image_for_analysis(context, image_path);
  auto fitted = decode_file_fitted(source ? *source : image_path, analysis_fit);
  // If the path answered by load_image_for_analysis did not decode, the image itself is tried.
  // Both calls pass analysis_fit, because hash_fitted does no fitting of its own.
  if (!fitted) fitted = decode_file_fitted(image_path, analysis_fit);
  if (!fitted || fitted->empty() || fitted->width() == 0 || fitted->height() == 0) return std::nullopt;
  return hash_fitted(*fitted, method, hash_size);
}

}  // namespace quorvel::analysis
