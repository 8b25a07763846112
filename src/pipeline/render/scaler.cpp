/*
 * Resizes by area averaging and supplies the separable namespace with its vector loops. make_taps
 * weighs the source pixels under each output pixel by how much of them it covers; resize_area
 * applies the tables to a whole raster, while AreaRowReducer takes 8-bit RGB rows as they arrive
 * and collects the output until finish hands it over. The AVX2 loops are compiled beside the
 * baseline ones and chosen at run time, so whoever calls them must first know that the processor
 * has AVX2.
 */
#include "pipeline/render/scaler.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "core/cpu_features.h"
#include "pipeline/image/limits.h"
#include "pipeline/render/separable.h"

namespace quorvel::pipeline {

namespace {

using separable::Taps;

// For one axis: the source pixels that each output pixel covers and their weights.
Taps make_taps(std::uint32_t in, std::uint32_t out) {
  // From 5 pixels to 2 the scale is 2.5. Output 0 spans 0 to 2.5 and weighs pixels 0 to 2 by 1, 1
  // and 0.5, normalised to 0.4, 0.4 and 0.2; output 1 takes the other half of pixel 2. Enlarging
  // works the same way: from 2 to 3, the middle output straddles both pixels and gets half of
  // each.
  Taps t;
  t.first.resize(out);
  t.count.resize(out);
  t.offset.resize(out);
  const double scale = double(in) / out;
  for (std::uint32_t o = 0; o < out; ++o) {
    // The end is capped at the source length because (o + 1) * scale can round to slightly more
    // than it.
    const double start = o * scale, end = std::min<double>((o + 1) * scale, in);
    auto first = static_cast<std::uint32_t>(std::floor(start));
    auto last = std::min<std::uint32_t>(static_cast<std::uint32_t>(std::ceil(end)), in);
    // A run holds at least one pixel, which the fallback weight below relies on.
    if (last <= first) last = first + 1;
    t.first[o] = first;
    t.count[o] = last - first;
    t.offset[o] = t.weights.size();
    double total = 0;
    for (std::uint32_t i = first; i < last; ++i) {
      // The overlap of pixel i with the span: 1 for pixels wholly inside, a fraction at the two
      // ends. Rounding may leave a pixel just outside, and its negative overlap counts as none.
      double w = std::min<double>(i + 1, end) - std::max<double>(i, start);
      if (w < 0) w = 0;
      t.weights.push_back(static_cast<float>(w));
      total += w;
    }
    if (total <= 0) {
      t.weights[t.offset[o]] = 1.0f;
      total = 1.0;
    }
    // After this the run adds up to 1, so an even area keeps its brightness.
    for (std::uint32_t k = 0; k < t.count[o]; ++k) t.weights[t.offset[o] + k] /= static_cast<float>(total);
  }
  return t;
}

// How an average becomes a sample: rounded half up and clamped. Cached
// thumbnails and the hashes stored beside the photos hold these values.
std::uint8_t area_u8(float v) { return static_cast<std::uint8_t>(std::clamp(v + 0.5f, 0.0f, 255.0f)); }
std::uint16_t area_u16(float v) { return static_cast<std::uint16_t>(std::clamp(v + 0.5f, 0.0f, 65535.0f)); }
// Float samples are neither rounded nor clamped here, so values below 0 or above 1 survive, unlike
// in the FilterStore of resample.cpp.
float area_f32(float v) { return v; }

template <class T> struct AreaStore;
template <> struct AreaStore<std::uint16_t> : separable::SampleStore<std::uint16_t, area_u16> {};
template <> struct AreaStore<float> : separable::SampleStore<float, area_f32> {};
// The 8-bit one sixteen samples at a time where the vector unit can: the same
// sum + 0.5, clamped and truncated.
template <> struct AreaStore<std::uint8_t> {
  void row(const float* sums, std::uint8_t* out, std::size_t n) const {
    std::size_t i = 0;
#ifdef __SSE2__
    const __m128 half = _mm_set1_ps(0.5f), low = _mm_setzero_ps(), high = _mm_set1_ps(255.0f);
    // The clamp has to come before the conversion: a float too large for an int converts to the
    // most negative one, which the packing below would turn into 0 instead of 255.
    auto four = [&](std::size_t at) {
      const __m128 v = _mm_min_ps(_mm_max_ps(_mm_add_ps(_mm_loadu_ps(sums + at), half), low), high);
      return _mm_cvttps_epi32(v);
    };
    // Four groups of four ints narrow to 16 bits and then to bytes. The values already lie in
    // 0..255, so the saturating packs change nothing.
    for (; i + 16 <= n; i += 16) {
      const __m128i lo = _mm_packs_epi32(four(i), four(i + 4)), hi = _mm_packs_epi32(four(i + 8), four(i + 12));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(lo, hi));
    }
#endif
    for (; i < n; ++i) out[i] = area_u8(sums[i]);
  }
};

}  // namespace

namespace separable {

namespace {

#if defined(__x86_64__) || defined(__i386__)
// The target attribute allows AVX2 in this function alone, so it may run only after
// cpu::has_avx2(). Each load reads exactly 8 bytes and stays inside n.
__attribute__((target("avx2"))) void widen_bytes_avx2(const std::uint8_t* in, float* out, std::size_t n) {
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + i));
    _mm256_storeu_ps(out + i, _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(bytes)));
  }
  for (; i < n; ++i) out[i] = static_cast<float>(in[i]);
}
#endif

// SSE2 has no direct widening from bytes to ints, so interleaving with zeros does it in two steps,
// from 8 to 16 and from 16 to 32 bits. Without SSE2 the last loop does all the work.
void widen_bytes_sse2(const std::uint8_t* in, float* out, std::size_t n) {
  std::size_t i = 0;
#ifdef __SSE2__
  const __m128i zero = _mm_setzero_si128();
  for (; i + 16 <= n; i += 16) {
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    const __m128i lo = _mm_unpacklo_epi8(b, zero), hi = _mm_unpackhi_epi8(b, zero);
    _mm_storeu_ps(out + i, _mm_cvtepi32_ps(_mm_unpacklo_epi16(lo, zero)));
    _mm_storeu_ps(out + i + 4, _mm_cvtepi32_ps(_mm_unpackhi_epi16(lo, zero)));
    _mm_storeu_ps(out + i + 8, _mm_cvtepi32_ps(_mm_unpacklo_epi16(hi, zero)));
    _mm_storeu_ps(out + i + 12, _mm_cvtepi32_ps(_mm_unpackhi_epi16(hi, zero)));
  }
#endif
  for (; i < n; ++i) out[i] = static_cast<float>(in[i]);
}

#if defined(__x86_64__) || defined(__i386__)
// Pixels i .. i + 3 of a row as R, G, B and a zero each; the load takes 16
// bytes, so two more pixels must follow.
__attribute__((target("avx2"))) inline __m128i four_pixels(const std::uint8_t* row, std::uint32_t i) {
  // An index of -1 makes the shuffle write a zero byte, which becomes the fourth lane of each
  // pixel.
  const __m128i spread = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
  return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + std::size_t(i) * 3)), spread);
}

// The pixels of two rows side by side: for pixel i, row a's R, G, B and a
// zero, then row b's, so that one 8-byte load holds pixel i of both rows.
__attribute__((target("avx2"))) void lay_side_by_side(const std::uint8_t* a, const std::uint8_t* b,
                                                      std::uint32_t width, std::uint8_t* lanes) {
  std::uint32_t i = 0;
  // The 16-byte load at pixel i reaches the first byte of pixel i + 5, hence the 6. With a width
  // of 10 the blocks start at 0 and 4, and pixels 8 and 9 are copied singly.
  for (; i + 6 <= width; i += 4) {
    const __m128i pa = four_pixels(a, i), pb = four_pixels(b, i);
    // Interleaving 4-byte units gives a0 b0 a1 b1 here and a2 b2 a3 b3 in the next store, 32 bytes
    // for four pixels.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes + std::size_t(i) * 8), _mm_unpacklo_epi32(pa, pb));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes + std::size_t(i) * 8 + 16), _mm_unpackhi_epi32(pa, pb));
  }
  for (; i < width; ++i) {
    std::uint8_t* to = lanes + std::size_t(i) * 8;
    std::memcpy(to, a + std::size_t(i) * 3, 3);
    to[3] = 0;
    std::memcpy(to + 4, b + std::size_t(i) * 3, 3);
    to[7] = 0;
  }
}

// One tap of pixel p of two rows, a row in each half: the product and sum
// `add_tap` makes.
__attribute__((target("avx2"))) inline __m256 tap_two(__m256 acc, const float* w, const std::uint8_t* p) {
  // Eight bytes become eight floats, row a's pixel in the low half and row b's in the high half,
  // both multiplied by the same weight.
  const __m256 pixel = _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))));
  return _mm256_add_ps(acc, _mm256_mul_ps(_mm256_broadcast_ss(w), pixel));
}

// A pixel's three sums of each row go out with a fourth that the next pixel
// overwrites, except at the row's last pixel.
__attribute__((target("avx2"))) inline void put_two(__m256 sums, float* const* out, std::uint32_t x, std::uint32_t dw) {
  float* a = out[0] + std::size_t(x) * 3;
  float* b = out[1] + std::size_t(x) * 3;
  // The four-float store reaches one float into pixel x + 1. At the last pixel that would lie
  // beyond the dw × 3 floats of the row, so exactly three are copied.
  if (x + 1 < dw) {
    _mm_storeu_ps(a, _mm256_castps256_ps128(sums));
    _mm_storeu_ps(b, _mm256_extractf128_ps(sums, 1));
  } else {
    alignas(32) float all[8];
    _mm256_store_ps(all, sums);
    std::memcpy(a, all, 3 * sizeof(float));
    std::memcpy(b, all + 4, 3 * sizeof(float));
  }
}

// The filter proper, four output pixels side by side as in `filter_uniform`,
// each lane adding its taps in order.
__attribute__((target("avx2"))) void filter_two(const std::uint8_t* lanes, float* const* out, const Taps& h,
                                                std::uint32_t dw) {
  // Needs a table whose runs all have h.uniform taps, stored one after another: only the first
  // pixel's offset is read, and the weights of the next three are found at w0 plus 1, 2 and 3
  // times taps.
  const std::uint32_t taps = h.uniform;
  std::uint32_t x = 0;
  for (; x + 4 <= dw; x += 4) {
    const float* w0 = &h.weights[h.offset[x]];
    const std::uint8_t *p0 = lanes + std::size_t(h.first[x]) * 8, *p1 = lanes + std::size_t(h.first[x + 1]) * 8,
                       *p2 = lanes + std::size_t(h.first[x + 2]) * 8, *p3 = lanes + std::size_t(h.first[x + 3]) * 8;
    // Four separate sums let the processor overlap additions that would wait for each other in a
    // single chain. Each sum still takes its own taps in order, on which float rounding depends.
    __m256 a0 = _mm256_setzero_ps(), a1 = a0, a2 = a0, a3 = a0;
    for (std::uint32_t k = 0; k < taps; ++k) {
      a0 = tap_two(a0, w0 + k, p0 + k * 8);
      a1 = tap_two(a1, w0 + taps + k, p1 + k * 8);
      a2 = tap_two(a2, w0 + 2 * taps + k, p2 + k * 8);
      a3 = tap_two(a3, w0 + 3 * taps + k, p3 + k * 8);
    }
    // Written in rising x: storing a pixel after its right neighbour would overwrite that
    // neighbour's first sum.
    put_two(a0, out, x, dw);
    put_two(a1, out, x + 1, dw);
    put_two(a2, out, x + 2, dw);
    put_two(a3, out, x + 3, dw);
  }
  for (; x < dw; ++x) {
    const float* w = &h.weights[h.offset[x]];
    const std::uint8_t* p = lanes + std::size_t(h.first[x]) * 8;
    __m256 acc = _mm256_setzero_ps();
    for (std::uint32_t k = 0; k < taps; ++k) acc = tap_two(acc, w + k, p + k * 8);
    put_two(acc, out, x, dw);
  }
}

#endif

}  // namespace

// Floats hold 0..255 exactly, so both routes give the same values.
void widen_bytes(const std::uint8_t* in, float* out, std::size_t n) {
#if defined(__x86_64__) || defined(__i386__)
  if (cpu::has_avx2()) return widen_bytes_avx2(in, out, n);
#endif
  widen_bytes_sse2(in, out, n);
}

// Has to agree with filter_rgb8_pair, which on x86 runs AVX2 code without asking the processor;
// only an answer of two permits that call there.
RowsAtOnce rows_at_once() {
#if defined(__x86_64__) || defined(__i386__)
  if (cpu::has_avx2()) return RowsAtOnce::two;
#endif
  return RowsAtOnce::one;
}

void filter_rgb8_pair(const std::uint8_t* const* in, float* const* out, std::uint32_t in_width, float* scratch,
                      const Taps& h, std::uint32_t dw) {
#if defined(__x86_64__) || defined(__i386__)
  // The lanes take 8 bytes a pixel, so scratch must hold at least in_width × 2 floats.
  auto* lanes = reinterpret_cast<std::uint8_t*>(scratch);
  lay_side_by_side(in[0], in[1], in_width, lanes);
  filter_two(lanes, out, h, dw);
#else
  // The rows are filtered one after the other, so they can share one scratch buffer.
  for (unsigned r = 0; r < 2; ++r) filter_row<std::uint8_t, 3>(in[r], in_width, scratch, out[r], h, dw);
#endif
}

}  // namespace separable

Result<Raster> resize_area(const Raster& source, std::uint32_t width, std::uint32_t height) {
  if (width == 0 || height == 0) return fail(kEmptyImage);
  if (width == source.width() && height == source.height()) return source.clone();
  auto out = QV_TRY(Raster::allocate(width, height, source.channels(), source.sample()));
  // Building the tables may throw for lack of memory, which is reported as a failed Result.
  try {
    const Taps h = make_taps(source.width(), width), v = make_taps(source.height(), height);
    separable::resample_raster<AreaStore>(source, out, h, v);
  } catch (const std::bad_alloc&) {
    return fail(kOutOfMemory);
  }
  return out;
}

// Holds the whole output raster beside the stream, so only the source is spared from being in
// memory at once.
struct AreaRowReducer::Plan {
  separable::RowStream<std::uint8_t, 3, AreaStore<std::uint8_t>> stream;
  Raster out;
};

AreaRowReducer::AreaRowReducer() = default;
AreaRowReducer::~AreaRowReducer() = default;
AreaRowReducer::AreaRowReducer(AreaRowReducer&&) noexcept = default;
AreaRowReducer& AreaRowReducer::operator=(AreaRowReducer&&) noexcept = default;

Result<AreaRowReducer> AreaRowReducer::create(std::uint32_t in_width, std::uint32_t in_height, std::uint32_t out_width,
                                              std::uint32_t out_height) {
  if (in_width == 0 || in_height == 0 || out_width == 0 || out_height == 0) return fail(kEmptyImage);
  // The output is allocated before the plan, so a size the raster refuses fails here, before any
  // row is pushed.
  auto out = QV_TRY(Raster::allocate(out_width, out_height, Channels::rgb, Sample::u8));
  AreaRowReducer r;
  try {
    // The taps resize_area gives 8-bit RGB: runs across made uniform.
    r.plan_.reset(new Plan{{separable::uniform_taps(make_taps(in_width, out_width), in_width),
                            make_taps(in_height, out_height), in_width, out_width, out_height},
                           std::move(out)});
  } catch (const std::bad_alloc&) {
    return fail(kOutOfMemory);
  }
  return r;
}

Status AreaRowReducer::push(const std::uint8_t* rgb, std::uint32_t rows) {
  Raster& out = plan_->out;
  // A finished row is copied to its place in the raster; at 8-bit RGB, 100 pixels are 300 bytes.
  return plan_->stream.push(rgb, rows, [&](std::uint32_t y, const std::uint8_t* row) -> Status {
    std::memcpy(out.row(y), row, std::size_t(out.width()) * 3);
    return {};
  });
}

Result<Raster> AreaRowReducer::finish() {
  // An incomplete stream gives an error rather than a partly filled picture. The raster is moved
  // out, so finish comes last and once.
  if (!plan_->stream.complete()) return fail(kEmptyImage);
  return std::move(plan_->out);
}

// 3000 × 2000 into 256 gives 256 × 171, the short side rounded from 170.67. Small pictures are
// enlarged, and no side falls below 1. fit_box does this sum in 32-bit floats, so the two may
// round differently and are not interchangeable.
Size fit_within(std::uint32_t width, std::uint32_t height, std::uint32_t box) {
  const double factor = std::min(double(box) / width, double(box) / height);
  auto side = [&](std::uint32_t s) {
    return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::llround(s * factor)));
  };
  return {side(width), side(height)};
}

}  // namespace quorvel::pipeline
