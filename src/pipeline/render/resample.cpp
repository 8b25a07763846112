/*
 * Resizes pictures through weight tables worked out beforehand: make_taps turns two lengths and a
 * filter into a run of source samples and weights for each output sample, once per axis. resample
 * gives both tables to the shared separable code for a whole raster, while RowResampler keeps them
 * in its Plan and takes 16-bit RGB row by row. The two share make_taps and FilterStore, so a
 * change to either reaches both. A RowResampler has to come from create before rows are fed to it.
 */
#include "pipeline/render/resample.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

#include "pipeline/image/layouts.h"
#include "pipeline/image/limits.h"
#include "pipeline/image/render_math.h"
#include "pipeline/render/separable.h"

namespace quorvel::pipeline {

namespace {

constexpr float kPi = 3.14159265358979323846f;

// The limit at zero is 1, but the formula would give 0 / 0 there.
float sinc(float x) {
  if (x == 0.0f) return 1.0f;
  const float a = x * kPi;
  return ::sinf(a) / a;
}

float kernel(Filter filter, float x) {
  const float t = ::fabsf(x);
  switch (filter) {
    case Filter::nearest: return t <= 0.5f ? 1.0f : 0.0f;
    case Filter::triangle: return t < 1.0f ? 1.0f - t : 0.0f;
    case Filter::lanczos3: return t < 3.0f ? sinc(x) * sinc(x / 3.0f) : 0.0f;
  }
  return 0.0f;
}

// With nearest's reach of 0 a run starts at floor(centre) and still gets one sample, because
// make_taps keeps right above left.
float support(Filter filter) {
  switch (filter) {
    case Filter::nearest: return 0.0f;
    case Filter::triangle: return 1.0f;
    case Filter::lanczos3: return 3.0f;
  }
  return 0.0f;
}

using separable::Taps;

// For one axis: the run of source samples behind each output sample and their
// normalised weights.
Taps make_taps(std::uint32_t in, std::uint32_t out, Filter filter) {
  // Triangle from 4 samples to 2 has ratio 2 and reach 2. Output 0 has its centre at 1, so its run
  // is samples 0 to 2 with raw weights 0.75, 0.75 and 0.25; divided by their sum of 1.75 they
  // become about 0.43, 0.43 and 0.14.
  Taps t;
  t.first.resize(out);
  t.count.resize(out);
  t.offset.resize(out);
  const float ratio = float(in) / float(out);
  // Held at 1 or more: a reduction stretches the kernel over more samples, an enlargement keeps it
  // at its own width.
  const float scale = max_f(ratio, 1.0f);
  const float reach = support(filter) * scale;
  std::vector<float> run;
  for (std::uint32_t o = 0; o < out; ++o) {
    // Measured from the picture's edge, where sample i spans i to i + 1. The kernel measures
    // between sample middles, hence the centre - 0.5 below.
    const float centre = (float(o) + 0.5f) * ratio;
    // Both ends are held inside the source. As left is at most in - 1, left + 1 never exceeds in,
    // so the second clamp has valid bounds and the run has at least one sample.
    const std::int64_t left = std::clamp<std::int64_t>(i32_saturating(floor_f(centre - reach)), 0, std::int64_t(in) - 1);
    const std::int64_t right = std::clamp<std::int64_t>(i32_saturating(ceil_f(centre + reach)), left + 1, in);
    run.clear();
    float sum = 0.0f;
    for (std::int64_t i = left; i < right; ++i) {
      const float w = kernel(filter, (float(i) - (centre - 0.5f)) / scale);
      run.push_back(w);
      sum += w;
    }
    if (!(sum != 0.0f)) {
      // No tap under the kernel (only at the very edges): the nearest sample.
      std::fill(run.begin(), run.end(), 0.0f);
      const auto nearest = std::clamp<std::int64_t>(std::int64_t(floor_f(centre)), left, right - 1);
      run[std::size_t(nearest - left)] = 1.0f;
      sum = 1.0f;
    }
    t.first[o] = static_cast<std::uint32_t>(left);
    t.count[o] = static_cast<std::uint32_t>(right - left);
    t.offset[o] = t.weights.size();
    // Dividing by the sum makes the weights add up to 1, also where the edge has cut a run short,
    // so a flat area keeps its value.
    for (float w : run) t.weights.push_back(w / sum);
  }
  return t;
}

// How a filtered sum becomes a sample.
template <class T> struct FilterStore;
// Lanczos weights can be negative, so a sum beside a hard edge may overshoot the source's values;
// each sample type names the conversion that deals with its sums.
template <> struct FilterStore<std::uint8_t> : separable::SampleStore<std::uint8_t, quantize_u8> {};
template <> struct FilterStore<std::uint16_t> : separable::SampleStore<std::uint16_t, quantize_u16> {};
template <> struct FilterStore<float> : separable::SampleStore<float, clamp01> {};

}  // namespace

Result<Raster> resample(const Raster& source, std::uint32_t width, std::uint32_t height, Filter filter) {
  if (width == 0 || height == 0 || source.empty()) return fail(kEmptyImage);
  if (width == source.width() && height == source.height()) return source.clone();
  auto out = QV_TRY(Raster::allocate(width, height, source.channels(), source.sample()));
  // The tables and their vectors throw when memory runs out; the caller gets a failed Result
  // instead.
  try {
    const Taps h = make_taps(source.width(), width, filter);
    const Taps v = make_taps(source.height(), height, filter);
    separable::resample_raster<FilterStore>(source, out, h, v);
  } catch (const std::bad_alloc&) {
    return fail(kOutOfMemory);
  }
  return out;
}

struct RowResampler::Plan : separable::RowStream<std::uint16_t, 3, FilterStore<std::uint16_t>> {
  using RowStream::RowStream;
};

// Defaulted here rather than in the header because unique_ptr can only destroy a Plan whose
// definition is visible.
RowResampler::RowResampler() = default;
RowResampler::~RowResampler() = default;
RowResampler::RowResampler(RowResampler&&) noexcept = default;
RowResampler& RowResampler::operator=(RowResampler&&) noexcept = default;

Result<RowResampler> RowResampler::create(std::uint32_t in_width, std::uint32_t in_height, std::uint32_t out_width,
                                          std::uint32_t out_height, Filter filter) {
  if (in_width == 0 || in_height == 0 || out_width == 0 || out_height == 0) return fail(kEmptyImage);
  // The calls below go through plan_, which a default-constructed or moved-from object does not
  // have.
  RowResampler r;
  try {
    r.plan_ = std::make_unique<Plan>(make_taps(in_width, out_width, filter), make_taps(in_height, out_height, filter),
                                     in_width, out_width, out_height);
  } catch (const std::bad_alloc&) {
    return fail(kOutOfMemory);
  }
  return r;
}

std::size_t RowResampler::filtered_samples() const { return plan_->filtered_samples(); }
std::size_t RowResampler::scratch_samples() const { return plan_->scratch_samples(); }

// Threads that filter different rows each need their own filtered and scratch buffers.
void RowResampler::filter(const std::uint16_t* row, float* filtered, float* scratch) const {
  plan_->filter(row, filtered, scratch);
}

Status RowResampler::push(const std::uint16_t* row, const RowSink& sink) { return plan_->push(row, 1, sink); }

Status RowResampler::push_filtered(std::vector<float> filtered, const RowSink& sink) {
  return plan_->push_filtered(std::move(filtered), sink);
}

// 4000 × 3000 into 1000 gives the ratio 0.25 and 1000 × 750. For 10000 × 10 into 100 the short
// side comes to 0.1, rounds to 0 and is raised to 1.
Size fit_box(std::uint32_t width, std::uint32_t height, std::uint32_t box) {
  const float ratio = min_f(float(box) / float(width), float(box) / float(height));
  auto side = [&](std::uint32_t s) { return std::max<std::uint32_t>(1, u32_saturating(round_half_away(float(s) * ratio))); };
  return {side(width), side(height)};
}

}  // namespace quorvel::pipeline
