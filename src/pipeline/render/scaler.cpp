#include "pipeline/render/scaler.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

#include "pipeline/image/limits.h"

namespace quorvel::pipeline {

namespace {

// For one axis: the source pixels that each output pixel covers and their weights.
struct Taps {
  std::vector<std::uint32_t> first;
  std::vector<std::uint32_t> count;
  std::vector<float> weights;  // concatenated; each run sums to 1
  std::vector<std::size_t> offset;
};

Taps make_taps(std::uint32_t in, std::uint32_t out) {
  Taps t;
  t.first.resize(out);
  t.count.resize(out);
  t.offset.resize(out);
  const double scale = double(in) / out;
  for (std::uint32_t o = 0; o < out; ++o) {
    const double start = o * scale, end = std::min<double>((o + 1) * scale, in);
    auto first = static_cast<std::uint32_t>(std::floor(start));
    auto last = std::min<std::uint32_t>(static_cast<std::uint32_t>(std::ceil(end)), in);
    if (last <= first) last = first + 1;
    t.first[o] = first;
    t.count[o] = last - first;
    t.offset[o] = t.weights.size();
    double total = 0;
    for (std::uint32_t i = first; i < last; ++i) {
      double w = std::min<double>(i + 1, end) - std::max<double>(i, start);
      if (w < 0) w = 0;
      t.weights.push_back(static_cast<float>(w));
      total += w;
    }
    if (total <= 0) {
      t.weights[t.offset[o]] = 1.0f;
      total = 1.0;
    }
    for (std::uint32_t k = 0; k < t.count[o]; ++k) t.weights[t.offset[o] + k] /= static_cast<float>(total);
  }
  return t;
}

template <class T> inline float load(const T* p) { return static_cast<float>(*p); }

template <class T> inline T store(float v);
template <> inline std::uint8_t store<std::uint8_t>(float v) {
  return static_cast<std::uint8_t>(std::clamp(v + 0.5f, 0.0f, 255.0f));
}
template <> inline std::uint16_t store<std::uint16_t>(float v) {
  return static_cast<std::uint16_t>(std::clamp(v + 0.5f, 0.0f, 65535.0f));
}
template <> inline float store<float>(float v) { return v; }

// One output pixel's sums, a channel each, taps added in order.
template <class T, unsigned N> struct PixelSum {
  float a0 = 0, a1 = 0, a2 = 0, a3 = 0;
  void add(float weight, const T* p) {
    a0 += weight * load(p);
    if constexpr (N > 1) a1 += weight * load(p + 1);
    if constexpr (N > 2) a2 += weight * load(p + 2);
    if constexpr (N > 3) a3 += weight * load(p + 3);
  }
  void put(float* o) const {
    o[0] = a0;
    if constexpr (N > 1) o[1] = a1;
    if constexpr (N > 2) o[2] = a2;
    if constexpr (N > 3) o[3] = a3;
  }
};

// One source row resampled across: each output sample sums its taps in
// order. Two output pixels are summed side by side, a channel each, so that
// the sums do not wait on one another; each keeps its own order, and so its
// value.
template <class T, unsigned N>
void resample_row(const T* in, float* out, const Taps& h, std::uint32_t dw) {
  std::uint32_t x = 0;
  for (; x + 1 < dw; x += 2) {
    const float *w0 = &h.weights[h.offset[x]], *w1 = &h.weights[h.offset[x + 1]];
    const T *p0 = in + std::size_t(h.first[x]) * N, *p1 = in + std::size_t(h.first[x + 1]) * N;
    const std::uint32_t n0 = h.count[x], n1 = h.count[x + 1];
    PixelSum<T, N> s0, s1;
    std::uint32_t k = 0;
    for (; k < n0 && k < n1; ++k) {
      s0.add(w0[k], p0 + std::size_t(k) * N);
      s1.add(w1[k], p1 + std::size_t(k) * N);
    }
    for (std::uint32_t j = k; j < n0; ++j) s0.add(w0[j], p0 + std::size_t(j) * N);
    for (std::uint32_t j = k; j < n1; ++j) s1.add(w1[j], p1 + std::size_t(j) * N);
    s0.put(out + std::size_t(x) * N);
    s1.put(out + std::size_t(x + 1) * N);
  }
  for (; x < dw; ++x) {
    const float* w = &h.weights[h.offset[x]];
    const T* p = in + std::size_t(h.first[x]) * N;
    PixelSum<T, N> sum;
    for (std::uint32_t k = 0; k < h.count[x]; ++k) sum.add(w[k], p + std::size_t(k) * N);
    sum.put(out + std::size_t(x) * N);
  }
}

template <class T>
void resample_row(const T* in, float* out, const Taps& h, std::uint32_t dw, unsigned n) {
  switch (n) {
    case 1: return resample_row<T, 1>(in, out, h, dw);
    case 2: return resample_row<T, 2>(in, out, h, dw);
    case 3: return resample_row<T, 3>(in, out, h, dw);
    default: return resample_row<T, 4>(in, out, h, dw);  // grey, grey and alpha, RGB or RGBA
  }
}

template <class T>
void resample(const Raster& src, Raster& dst) {
  const unsigned n = src.channel_count();
  const std::uint32_t sw = src.width(), dw = dst.width(), dh = dst.height();
  const Taps h = make_taps(sw, dw), v = make_taps(src.height(), dh);
  // Horizontally resampled source rows, kept in a small ring: the vertical
  // taps of consecutive output rows move forward through the source, so only
  // the rows of one output row (plus one shared with the next) are needed.
  std::uint32_t window = 1;
  for (std::uint32_t c : v.count) window = std::max(window, c + 1);
  const std::size_t row_floats = std::size_t(dw) * n;
  std::vector<float> ring(row_floats * window);
  std::vector<std::int64_t> held(window, -1);  // which source row each slot holds
  auto horizontal = [&](std::uint32_t y) -> const float* {
    float* out = ring.data() + row_floats * (y % window);
    if (held[y % window] == y) return out;
    held[y % window] = y;
    resample_row<T>(src.samples<T>() + std::size_t(sw) * n * y, out, h, dw, n);
    return out;
  };
  std::vector<float> acc(row_floats);
  for (std::uint32_t y = 0; y < dh; ++y) {
    std::fill(acc.begin(), acc.end(), 0.0f);
    for (std::uint32_t k = 0; k < v.count[y]; ++k) {
      const float* row = horizontal(v.first[y] + k);
      const float w = v.weights[v.offset[y] + k];
      for (std::size_t i = 0; i < row_floats; ++i) acc[i] += w * row[i];
    }
    T* out = dst.samples<T>() + row_floats * y;
    for (std::size_t i = 0; i < row_floats; ++i) out[i] = store<T>(acc[i]);
  }
}

}  // namespace

Result<Raster> resize_area(const Raster& source, std::uint32_t width, std::uint32_t height) {
  if (width == 0 || height == 0) return fail(kEmptyImage);
  if (width == source.width() && height == source.height()) return source.clone();
  auto out = QV_TRY(Raster::allocate(width, height, source.channels(), source.sample()));
  try {
    switch (source.sample()) {
      case Sample::u8: resample<std::uint8_t>(source, out); break;
      case Sample::u16: resample<std::uint16_t>(source, out); break;
      case Sample::f32: resample<float>(source, out); break;
    }
  } catch (const std::bad_alloc&) {
    return fail(kOutOfMemory);
  }
  return out;
}

Size fit_within(std::uint32_t width, std::uint32_t height, std::uint32_t box) {
  const double factor = std::min(double(box) / width, double(box) / height);
  auto side = [&](std::uint32_t s) {
    return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::llround(s * factor)));
  };
  return {side(width), side(height)};
}

}  // namespace quorvel::pipeline
