#pragma once
// The row machinery of the separable resamplers (the filters and the area
// average of this room; the hashes' Lanczos3 borrows its row sums): each
// output sample is a weighted sum of a run of source samples along one axis,
// taken first across each source row into float rows, then down those rows.
// The resamplers differ only in where the weights come from and in how a sum
// becomes a sample; both are given. Included only by files compiled without
// contraction of products and sums, so that every sum has one value.

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "core/result.h"
#include "pipeline/image/limits.h"
#include "pipeline/image/raster.h"

namespace quorvel::pipeline::separable {

typedef float Float4 __attribute__((vector_size(16)));

// For one axis: the run of source samples behind each output sample and their
// weights, concatenated in run order.
struct Taps {
  std::vector<std::uint32_t> first, count;
  std::vector<std::size_t> offset;
  std::vector<float> weights;
  std::uint32_t uniform = 0;  // when non-zero, every run has this many taps
};

// The same taps with every run as long as the longest, widened with zero
// weights inside the source's `size` samples. For finite samples a zero tap
// changes no sum: the sums never are -0, and adding +0 to them is exact.
// Runs of one length let several output samples be summed at once.
inline Taps uniform_taps(const Taps& t, std::uint32_t size) {
  std::uint32_t longest = 0;
  for (std::uint32_t c : t.count) longest = std::max(longest, c);
  if (longest == 0 || longest > size) return t;
  Taps u;
  const std::size_t n = t.first.size();
  u.first.resize(n);
  u.count.assign(n, longest);
  u.offset.resize(n);
  u.weights.assign(n * longest, 0.0f);
  u.uniform = longest;
  for (std::size_t o = 0; o < n; ++o) {
    const std::uint32_t first = std::min(t.first[o], size - longest);
    u.first[o] = first;
    u.offset[o] = o * longest;
    for (std::uint32_t k = 0; k < t.count[o]; ++k) u.weights[o * longest + (t.first[o] - first) + k] = t.weights[t.offset[o] + k];
  }
  return u;
}

// acc[i] += w × row[i], four at a time.
inline void add_weighted(float* acc, const float* row, float w, std::size_t n) {
  const Float4 weight = {w, w, w, w};
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    Float4 a, r;
    std::memcpy(&a, acc + i, sizeof a);
    std::memcpy(&r, row + i, sizeof r);
    a = a + weight * r;
    std::memcpy(acc + i, &a, sizeof a);
  }
  for (; i < n; ++i) acc[i] += w * row[i];
}

// Bytes as floats, with the widest vector unit the processor has (scaler.cpp).
void widen_bytes(const std::uint8_t* in, float* out, std::size_t n);

// The samples of a row as floats, a vector at a time where the processor's
// vector unit can widen them.
template <class T>
void widen(const T* in, float* out, std::size_t n) {
  if constexpr (sizeof(T) == 1) {
    widen_bytes(in, out, n);
  } else {
    std::size_t i = 0;
#ifdef __SSE2__
    if constexpr (sizeof(T) == 2) {
      const __m128i zero = _mm_setzero_si128();
      for (; i + 8 <= n; i += 8) {
        const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        _mm_storeu_ps(out + i, _mm_cvtepi32_ps(_mm_unpacklo_epi16(w, zero)));
        _mm_storeu_ps(out + i + 4, _mm_cvtepi32_ps(_mm_unpackhi_epi16(w, zero)));
      }
    }
#endif
    for (; i < n; ++i) out[i] = static_cast<float>(in[i]);
  }
}

// One tap of a pixel of three or four samples: every sample in a lane of its own.
inline void add_tap(Float4& acc, const float* p, float w) {
  Float4 pixel;
  std::memcpy(&pixel, p, sizeof pixel);
  acc = acc + Float4{w, w, w, w} * pixel;
}

// The sum of one output pixel: its taps in order.
inline Float4 pixel_sum(const float* w, const float* p, std::uint32_t count, unsigned n) {
  Float4 acc = {0.0f, 0.0f, 0.0f, 0.0f};
  for (std::uint32_t k = 0; k < count; ++k, p += n) add_tap(acc, p, w[k]);
  return acc;
}

// Four output pixels of uniform runs, summed side by side so that none waits
// on another; each adds its taps in order, and so keeps its value.
template <unsigned N>
void filter_uniform(const float* line, float* out, const Taps& h, std::uint32_t dw) {
  const std::uint32_t taps = h.uniform;
  std::uint32_t x = 0;
  for (; x + 4 <= dw; x += 4) {
    const float *w0 = &h.weights[h.offset[x]], *w1 = w0 + taps, *w2 = w1 + taps, *w3 = w2 + taps;
    const float *p0 = line + std::size_t(h.first[x]) * N, *p1 = line + std::size_t(h.first[x + 1]) * N,
                *p2 = line + std::size_t(h.first[x + 2]) * N, *p3 = line + std::size_t(h.first[x + 3]) * N;
    Float4 a0 = {0.0f, 0.0f, 0.0f, 0.0f}, a1 = a0, a2 = a0, a3 = a0;
    for (std::uint32_t k = 0; k < taps; ++k) {
      const std::size_t at = std::size_t(k) * N;
      add_tap(a0, p0 + at, w0[k]);
      add_tap(a1, p1 + at, w1[k]);
      add_tap(a2, p2 + at, w2[k]);
      add_tap(a3, p3 + at, w3[k]);
    }
    std::memcpy(out + std::size_t(x) * N, &a0, N * sizeof(float));
    std::memcpy(out + std::size_t(x + 1) * N, &a1, N * sizeof(float));
    std::memcpy(out + std::size_t(x + 2) * N, &a2, N * sizeof(float));
    std::memcpy(out + std::size_t(x + 3) * N, &a3, N * sizeof(float));
  }
  for (; x < dw; ++x) {
    const Float4 acc = pixel_sum(&h.weights[h.offset[x]], line + std::size_t(h.first[x]) * N, taps, N);
    std::memcpy(out + std::size_t(x) * N, &acc, N * sizeof(float));
  }
}

// One source row filtered horizontally into `out` (dw × N floats). `line` is
// scratch of at least in_width × N + 4 floats, padded so that a pixel of three
// samples can be read as four lanes.
template <class T, unsigned N>
void filter_row(const T* in, std::uint32_t in_width, float* line, float* out, const Taps& h, std::uint32_t dw) {
  if constexpr (N >= 3) {
    widen(in, line, std::size_t(in_width) * N);
    if (h.uniform) return filter_uniform<N>(line, out, h, dw);
    for (std::uint32_t x = 0; x < dw; ++x) {
      const Float4 acc = pixel_sum(&h.weights[h.offset[x]], line + std::size_t(h.first[x]) * N, h.count[x], N);
      std::memcpy(out + std::size_t(x) * N, &acc, N * sizeof(float));
    }
  } else {
    for (std::uint32_t x = 0; x < dw; ++x) {
      const float* w = &h.weights[h.offset[x]];
      const T* p = in + std::size_t(h.first[x]) * N;
      float acc[N] = {};
      for (std::uint32_t k = 0; k < h.count[x]; ++k, p += N)
        for (unsigned c = 0; c < N; ++c) acc[c] += w[k] * static_cast<float>(p[c]);
      for (unsigned c = 0; c < N; ++c) out[std::size_t(x) * N + c] = acc[c];
    }
  }
}

// How many rows of 8-bit RGB the horizontal pass takes at once: two with
// AVX2, a row in each 128-bit half of one register. The rows share their
// taps, so one weight and one product serve both (scaler.cpp).
enum class RowsAtOnce : unsigned { one = 1, two = 2 };

// The most this processor takes.
RowsAtOnce rows_at_once();

// Two rows of 8-bit RGB filtered across with uniform taps, each half of the
// register adding its products in the order `filter_row` adds them, so both
// rows come out as `filter_row` gives them. The rows' pixels are first laid
// side by side, 8 bytes a pixel, in `scratch`: filter_row's scratch of
// in_width × 3 + 4 floats.
void filter_rgb8_pair(const std::uint8_t* const* in, float* const* out, std::uint32_t in_width, float* scratch,
                      const Taps& h, std::uint32_t dw);

// `count` source rows filtered across, each as `filter_row` gives it: 8-bit
// RGB rows with uniform runs two at a time when `widest` allows, the rest one
// by one.
template <class T, unsigned N>
void filter_rows(const T* const* in, float* const* out, std::uint32_t count, std::uint32_t in_width, float* scratch,
                 const Taps& h, std::uint32_t dw, RowsAtOnce widest = rows_at_once()) {
  std::uint32_t i = 0;
  if constexpr (std::is_same_v<T, std::uint8_t> && N == 3) {
    if (h.uniform && widest == RowsAtOnce::two)
      for (; i + 2 <= count; i += 2) filter_rgb8_pair(in + i, out + i, in_width, scratch, h, dw);
  }
  for (; i < count; ++i) filter_row<T, N>(in[i], in_width, scratch, out[i], h, dw);
}

// Output row y from the filtered source rows (`row(sy)` gives source row sy),
// the sums made samples by `store.row(sums, out, n)`.
template <class T, class Row, class Store>
void sum_rows(const Taps& v, std::uint32_t y, std::size_t out_row, float* acc, const Row& row, T* out,
              const Store& store) {
  std::fill(acc, acc + out_row, 0.0f);
  for (std::uint32_t k = 0; k < v.count[y]; ++k) add_weighted(acc, row(v.first[y] + k), v.weights[v.offset[y] + k], out_row);
  store.row(acc, out, out_row);
}

// A store that makes each sum a sample on its own, by `Sample(v)`.
template <class T, T (*Sample)(float)> struct SampleStore {
  void row(const float* sums, T* out, std::size_t n) const {
    for (std::size_t i = 0; i < n; ++i) out[i] = Sample(sums[i]);
  }
};

// The most source rows the loops below hand `filter_rows` at once.
constexpr std::uint32_t kRowGroup = 4;

// Output rows are computed in bands; a band filters the source rows it needs
// horizontally into its own buffer, then sums them vertically. A source row
// filtered by two bands comes out the same in both, so the result does not
// depend on how the rows are split between threads.
constexpr std::uint32_t kBandRows = 32;

template <class T, unsigned N, class Store>
void resample_rows(const Raster& src, Raster& dst, const Taps& h, const Taps& v, const Store& store) {
  const std::uint32_t dw = dst.width(), dh = dst.height();
  const std::size_t out_row = std::size_t(dw) * N;
  tbb::parallel_for(
      tbb::blocked_range<std::uint32_t>(0, dh, kBandRows),
      [&](const tbb::blocked_range<std::uint32_t>& band) {
        std::uint32_t lo = v.first[band.begin()], hi = lo;
        for (std::uint32_t y = band.begin(); y != band.end(); ++y) {
          lo = std::min(lo, v.first[y]);
          hi = std::max(hi, v.first[y] + v.count[y]);
        }
        // The source rows the band reads are filtered first, several at a time.
        auto rows = std::make_unique_for_overwrite<float[]>(std::size_t(hi - lo) * out_row);
        std::vector<char> read(hi - lo, 0);
        for (std::uint32_t y = band.begin(); y != band.end(); ++y)
          std::fill_n(read.begin() + (v.first[y] - lo), v.count[y], 1);
        std::vector<float> line(std::size_t(src.width()) * N + 4, 0.0f);
        const T* in[kRowGroup];
        float* out[kRowGroup];
        std::uint32_t grouped = 0;
        auto filter_group = [&] {
          filter_rows<T, N>(in, out, grouped, src.width(), line.data(), h, dw);
          grouped = 0;
        };
        for (std::uint32_t sy = lo; sy < hi; ++sy) {
          if (!read[sy - lo]) continue;
          in[grouped] = reinterpret_cast<const T*>(src.row(sy));
          out[grouped++] = rows.get() + std::size_t(sy - lo) * out_row;
          if (grouped == kRowGroup) filter_group();
        }
        filter_group();
        auto filtered = [&](std::uint32_t sy) { return rows.get() + std::size_t(sy - lo) * out_row; };
        std::vector<float> acc(out_row);
        for (std::uint32_t y = band.begin(); y != band.end(); ++y)
          sum_rows<T>(v, y, out_row, acc.data(), filtered, reinterpret_cast<T*>(dst.row(y)), store);
      },
      tbb::simple_partitioner());
}

// The same sums fed one source row at a time, top to bottom: each output row
// is summed and handed on as soon as the last source row under it has come,
// and filtered rows are let go (and their buffers reused) once no later output
// row needs them. Every sum adds the same products in the same order as
// `resample_rows`, so the samples are the same without the whole picture.
template <class T, unsigned N, class Store>
class RowStream {
 public:
  // May throw std::bad_alloc.
  RowStream(Taps h, Taps v, std::uint32_t in_width, std::uint32_t out_width, std::uint32_t out_height)
      : h_(std::move(h)),
        v_(std::move(v)),
        in_width_(in_width),
        out_height_(out_height),
        out_samples_(std::size_t(out_width) * N),
        line_(std::size_t(in_width) * N + 4, 0.0f),
        acc_(out_samples_),
        out_row_(out_samples_) {}

  std::size_t filtered_samples() const { return out_samples_; }
  std::size_t scratch_samples() const { return line_.size(); }

  // The horizontal pass of one source row, on any thread, with `scratch` of
  // scratch_samples() floats.
  void filter(const T* row, float* filtered, float* scratch) const {
    filter_row<T, N>(row, in_width_, scratch, filtered, h_, std::uint32_t(out_samples_ / N));
  }

  // The next `count` source rows, one after another in `rows`: filtered here,
  // several at a time, then summed into the output rows they complete.
  template <class Sink>
  Status push(const T* rows, std::uint32_t count, const Sink& sink) {
    const std::size_t in_samples = std::size_t(in_width_) * N;
    while (count > 0) {
      const std::uint32_t n = std::min(count, kRowGroup);
      std::vector<float> filtered[kRowGroup];
      const T* in[kRowGroup];
      float* out[kRowGroup];
      for (std::uint32_t r = 0; r < n; ++r) {
        try {
          filtered[r] = take_spare();
        } catch (const std::bad_alloc&) {
          return fail(kOutOfMemory);
        }
        in[r] = rows + r * in_samples;
        out[r] = filtered[r].data();
      }
      filter_rows<T, N>(in, out, n, in_width_, line_.data(), h_, std::uint32_t(out_samples_ / N));
      for (std::uint32_t r = 0; r < n; ++r) QV_CHECK(accept(std::move(filtered[r]), sink, true));
      rows += n * in_samples;
      count -= n;
    }
    return {};
  }

  // The next source row, already filtered; `sink(y, row)` takes each output row.
  template <class Sink>
  Status push_filtered(std::vector<float> filtered, const Sink& sink) {
    return accept(std::move(filtered), sink, false);
  }

  bool complete() const { return next_out_ == out_height_; }

 private:
  // Rows filtered by `push` are given back to it when let go; rows filtered
  // outside are the caller's, and freed.
  template <class Sink>
  Status accept(std::vector<float> filtered, const Sink& sink, bool reuse) {
    try {
      kept_.push_back(std::move(filtered));
    } catch (const std::bad_alloc&) {
      return fail(kOutOfMemory);
    }
    ++next_in_;
    auto kept_row = [&](std::uint32_t sy) { return kept_[sy - kept_from_].data(); };
    while (next_out_ < out_height_ && v_.first[next_out_] + v_.count[next_out_] <= next_in_) {
      sum_rows<T>(v_, next_out_, out_samples_, acc_.data(), kept_row, out_row_.data(), Store());
      QV_CHECK(sink(next_out_, out_row_.data()));
      ++next_out_;
      const std::uint32_t needed = next_out_ < out_height_ ? v_.first[next_out_] : next_in_;
      while (kept_from_ < needed && !kept_.empty()) {
        if (reuse) {
          try {
            spare_.push_back(std::move(kept_.front()));
          } catch (const std::bad_alloc&) {
            // not kept for reuse: the next row's buffer is made anew
          }
        }
        kept_.pop_front();
        ++kept_from_;
      }
    }
    return {};
  }

  std::vector<float> take_spare() {
    if (spare_.empty()) return std::vector<float>(out_samples_);
    std::vector<float> row = std::move(spare_.back());
    spare_.pop_back();
    return row;
  }

  Taps h_, v_;
  std::uint32_t in_width_ = 0, out_height_ = 0;
  std::size_t out_samples_ = 0;
  std::uint32_t next_in_ = 0, next_out_ = 0;
  std::uint32_t kept_from_ = 0;             // the first source row still held
  std::deque<std::vector<float>> kept_;     // filtered source rows kept_from_, kept_from_ + 1, ...
  std::vector<std::vector<float>> spare_;   // buffers of rows let go
  std::vector<float> line_, acc_;
  std::vector<T> out_row_;
};

// `resample_rows` for the raster's layout; `Store` is a template taking the
// sample type, whose `row` makes a row of sums samples.
template <template <class> class Store>
void resample_raster(const Raster& src, Raster& dst, const Taps& h, const Taps& v) {
  auto typed = [&]<class T>(T*) {
    const Store<T> store;
    // Integer samples are finite, so their runs can be made uniform; float
    // samples may be infinite or NaN, which a zero tap would spread.
    Taps widened;
    if (std::is_integral_v<T> && src.channel_count() >= 3) widened = uniform_taps(h, src.width());
    const Taps& across = widened.uniform ? widened : h;
    switch (src.channel_count()) {
      case 1: resample_rows<T, 1>(src, dst, across, v, store); break;
      case 2: resample_rows<T, 2>(src, dst, across, v, store); break;
      case 3: resample_rows<T, 3>(src, dst, across, v, store); break;
      default: resample_rows<T, 4>(src, dst, across, v, store); break;
    }
  };
  switch (src.sample()) {
    case Sample::u8: typed(static_cast<std::uint8_t*>(nullptr)); break;
    case Sample::u16: typed(static_cast<std::uint16_t*>(nullptr)); break;
    case Sample::f32: typed(static_cast<float*>(nullptr)); break;
  }
}

}  // namespace quorvel::pipeline::separable
