#include "pipeline/render/geometry.h"

#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "pipeline/image/layouts.h"
#include "pipeline/image/render_math.h"

namespace quorvel::pipeline {

namespace {

constexpr float kDegreesToRadians = 0.017453292f;

typedef float Float4 __attribute__((vector_size(16)));

inline Float4 splat(float v) { return Float4{v, v, v, v}; }

// A pixel as four floats; a missing alpha is the maximum. With `wide` an RGB
// pixel is read with the sample after it (which must exist) and that sample
// replaced, in one load.
template <unsigned N, bool Wide, class T>
inline Float4 load_pixel(const T* p) {
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  // The samples are gathered in a register: assembling them in memory from
  // smaller stores would stall the load that follows.
  if constexpr (sizeof(T) == 1) {
    std::uint32_t v;
    if constexpr (N == 4) std::memcpy(&v, p, 4);
    else if constexpr (Wide) std::memcpy(&v, p, 4), v |= 0xff000000u;
    else v = std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | 0xff000000u;
    const __m128i bytes = _mm_cvtsi32_si128(static_cast<int>(v));
    return _mm_cvtepi32_ps(_mm_unpacklo_epi16(_mm_unpacklo_epi8(bytes, zero), zero));
  } else {
    std::uint64_t v;
    if constexpr (N == 4) std::memcpy(&v, p, 8);
    else if constexpr (Wide) std::memcpy(&v, p, 8), v |= 0xffff000000000000ull;
    else v = std::uint64_t(p[0]) | std::uint64_t(p[1]) << 16 | std::uint64_t(p[2]) << 32 | 0xffff000000000000ull;
    const __m128i words = _mm_cvtsi64_si128(static_cast<long long>(v));
    return _mm_cvtepi32_ps(_mm_unpacklo_epi16(words, zero));
  }
#else
  constexpr float max = sizeof(T) == 1 ? 255.0f : 65535.0f;
  return Float4{float(p[0]), float(p[1]), float(p[2]), N == 4 ? float(p[3]) : max};
#endif
}

// quantize_u8 / quantize_u16 of each channel.
inline void store_pixel(std::uint8_t* out, Float4 v) {
#if defined(__SSE2__)
  const __m128 clamped = _mm_min_ps(_mm_max_ps(v, _mm_setzero_ps()), _mm_set1_ps(255.0f));
  __m128i whole = _mm_cvttps_epi32(clamped);
  const __m128 rest = _mm_sub_ps(clamped, _mm_cvtepi32_ps(whole));
  whole = _mm_sub_epi32(whole, _mm_castps_si128(_mm_cmpge_ps(rest, _mm_set1_ps(0.5f))));
  const __m128i packed = _mm_packus_epi16(_mm_packs_epi32(whole, whole), whole);
  const std::uint32_t bytes = static_cast<std::uint32_t>(_mm_cvtsi128_si32(packed));
  std::memcpy(out, &bytes, 4);
#else
  for (int c = 0; c < 4; ++c) out[c] = quantize_u8(v[c]);
#endif
}
inline void store_pixel(std::uint16_t* out, Float4 v) {
#if defined(__SSE2__)
  const __m128 clamped = _mm_min_ps(_mm_max_ps(v, _mm_setzero_ps()), _mm_set1_ps(65535.0f));
  __m128i whole = _mm_cvttps_epi32(clamped);
  const __m128 rest = _mm_sub_ps(clamped, _mm_cvtepi32_ps(whole));
  whole = _mm_sub_epi32(whole, _mm_castps_si128(_mm_cmpge_ps(rest, _mm_set1_ps(0.5f))));
  // No unsigned 32-to-16 pack in SSE2: shift into the signed range and back.
  const __m128i shifted = _mm_sub_epi32(whole, _mm_set1_epi32(32768));
  const __m128i packed = _mm_xor_si128(_mm_packs_epi32(shifted, shifted), _mm_set1_epi16(-32768));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out), packed);
#else
  for (int c = 0; c < 4; ++c) out[c] = quantize_u16(v[c]);
#endif
}

// Catmull-Rom (a = −0.5) weights of the taps at −1, 0, 1, 2 for fraction t:
// t² − 0.5t³ − 0.5t, 1.5t³ − 2.5t² + 1, 2t² − 1.5t³ + 0.5t, 0.5t³ − 0.5t²,
// one lane each, every lane evaluated in that order.
inline Float4 cubic_weights(float t) {
  const float t2 = t * t, t3 = t2 * t;
  const Float4 first = {t2, 1.5f * t3, 2.0f * t2, 0.5f * t3};
  const Float4 second = {0.5f * t3, 2.5f * t2, 1.5f * t3, 0.5f * t2};
  const Float4 third = {-(0.5f * t), 1.0f, 0.5f * t, 0.0f};
  return (first - second) + third;
}

// The sum of the sixteen taps, added one by one row by row; tap (k, j) is
// the pixel at columns[k] of rows[j] and weighs wx_k · wy_j.
template <unsigned N, bool Wide, class T, class Tap>
inline Float4 interpolate(Tap tap, Float4 wx, Float4 wy) {
  Float4 sum = splat(0.0f);
  for (int j = 0; j < 4; ++j) {
    const Float4 w = wx * splat(wy[j]);
    sum = sum + splat(w[0]) * load_pixel<N, Wide, T>(tap(0, j));
    sum = sum + splat(w[1]) * load_pixel<N, Wide, T>(tap(1, j));
    sum = sum + splat(w[2]) * load_pixel<N, Wide, T>(tap(2, j));
    sum = sum + splat(w[3]) * load_pixel<N, Wide, T>(tap(3, j));
  }
  return sum;
}

inline std::int64_t clamp_index(std::int64_t i, std::int64_t last) { return i < 0 ? 0 : (i > last ? last : i); }

// Every channel is interpolated on its own from the raw sample values; the
// sixteen taps are added one by one into one sum per channel, row by row.
template <class T, unsigned N>
void rotate_row(std::uint32_t y, const RotationParams& p, T* out) {
  const Raster& src = *p.source;
  const std::int64_t last_x = std::int64_t(src.width()) - 1, last_y = std::int64_t(src.height()) - 1;
  const std::size_t stride = src.row_bytes() / sizeof(T);
  const T* base = reinterpret_cast<const T*>(src.data());
  const float dy = (float(y) - p.target_cy) / p.zoom;
  const float limit_x = p.source_width - 1.0f, limit_y = p.source_height - 1.0f;
  const std::uint32_t end = p.first_column + p.columns;
  for (std::uint32_t x = p.first_column; x < end; ++x, out += 4) {
    const float dx = (float(x) - p.target_cx) / p.zoom;
    const float sx = (p.cos * dx + p.sin * dy) + p.source_cx;
    const float sy = (p.cos * dy - p.sin * dx) + p.source_cy;
    if (!(sx >= 0.0f && sy >= 0.0f && sx < limit_x && sy < limit_y)) {
      std::memset(out, 0, 4 * sizeof(T));
      continue;
    }
    // Inside the source sx and sy are at least 0, so their floor is their
    // truncation.
    const std::int32_t ix = static_cast<std::int32_t>(sx), iy = static_cast<std::int32_t>(sy);
    const Float4 wx = cubic_weights(sx - float(ix)), wy = cubic_weights(sy - float(iy));
    if (ix >= 1 && ix + 2 <= last_x && iy >= 1 && iy + 2 < last_y) {
      // Away from the edges no index needs clamping, and the block stops
      // short of the last row, so the wide loads stay inside.
      const T* origin = base + stride * std::size_t(iy - 1) + std::size_t(ix - 1) * N;
      auto tap = [&](int k, int j) { return origin + stride * j + std::size_t(k) * N; };
      store_pixel(out, interpolate<N, true, T>(tap, wx, wy));
      continue;
    }
    std::size_t column[4];
    for (int k = 0; k < 4; ++k) column[k] = std::size_t(clamp_index(std::int64_t(ix) - 1 + k, last_x)) * N;
    const T* rows[4];
    for (int j = 0; j < 4; ++j) rows[j] = base + stride * std::size_t(clamp_index(std::int64_t(iy) - 1 + j, last_y));
    auto tap = [&](int k, int j) { return rows[j] + column[k]; };
    // Only a block that reaches the very last pixel must not read past it.
    const bool last = std::int64_t(ix) + 2 >= last_x && std::int64_t(iy) + 2 >= last_y;
    store_pixel(out, last ? interpolate<N, false, T>(tap, wx, wy) : interpolate<N, true, T>(tap, wx, wy));
  }
}

std::int32_t reduced_turn(std::int32_t degrees) {
  const std::int32_t o = degrees % 360;
  return o < 0 ? o + 360 : o;
}

}  // namespace

bool turns(std::int32_t degrees) {
  const std::int32_t o = reduced_turn(degrees);
  return o == 90 || o == 180 || o == 270;
}

Result<Raster> turn(const Raster& raster, std::int32_t degrees) {
  const std::int32_t o = reduced_turn(degrees);
  if (!turns(o)) return raster.clone();
  const bool swap = o != 180;
  const std::uint32_t w = raster.width(), h = raster.height();
  Raster out = QV_TRY(Raster::allocate(swap ? h : w, swap ? w : h, raster.channels(), raster.sample()));
  const std::size_t n = raster.pixel_bytes();
  for_each_row(out.height(), out.row_bytes(), [&](std::uint32_t y) {
    std::uint8_t* o_row = out.row(y);
    for (std::uint32_t x = 0; x < out.width(); ++x, o_row += n) {
      std::uint32_t sx, sy;  // the source pixel that lands at (x, y)
      switch (o) {
        case 90: sx = y, sy = h - 1 - x; break;
        case 180: sx = w - 1 - x, sy = h - 1 - y; break;
        default: sx = w - 1 - y, sy = x; break;
      }
      std::memcpy(o_row, raster.row(sy) + std::size_t(sx) * n, n);
    }
  });
  return out;
}

void rotate_rows_rgba8(std::uint32_t y, const RotationParams& params, std::uint8_t* out) {
  if (params.source->channels() == Channels::rgba) rotate_row<std::uint8_t, 4>(y, params, out);
  else rotate_row<std::uint8_t, 3>(y, params, out);
}

void rotate_rows_rgba16(std::uint32_t y, const RotationParams& params, std::uint16_t* out) {
  if (params.source->channels() == Channels::rgba) rotate_row<std::uint16_t, 4>(y, params, out);
  else rotate_row<std::uint16_t, 3>(y, params, out);
}

RotatedCanvas rotated_canvas(std::uint32_t w, std::uint32_t h, float cos, float sin, bool fill) {
  const float ac = ::fabsf(cos), as = ::fabsf(sin);
  const float width = float(w), height = float(h);
  if (fill) return {w, h, as * max_f(width / height, height / width) + ac};
  return {u32_saturating(ceil_f(ac * width + as * height)), u32_saturating(ceil_f(as * width + ac * height)),
          1.0f};
}

Result<FreeRotation> FreeRotation::prepare(const Raster& raster, float degrees, bool fill) {
  FreeRotation r;
  const bool deep = raster.sample() == Sample::u16;
  const Raster* source = &raster;
  const bool readable = (raster.channels() == Channels::rgb || raster.channels() == Channels::rgba) &&
                        raster.sample() != Sample::f32;
  if (!readable) {
    r.converted_ = std::make_shared<Raster>(QV_TRY(deep ? to_rgba16(raster) : to_rgba8(raster)));
    source = r.converted_.get();
  }
  const float w = float(source->width()), h = float(source->height());
  const float theta = degrees * kDegreesToRadians;
  const float c = ::cosf(theta), s = ::sinf(theta);
  r.canvas_ = rotated_canvas(source->width(), source->height(), c, s, fill);
  RotationParams& p = r.params_;
  p.columns = r.canvas_.width;
  p.source_cx = w * 0.5f;
  p.source_cy = h * 0.5f;
  p.target_cx = float(r.canvas_.width) * 0.5f;
  p.target_cy = float(r.canvas_.height) * 0.5f;
  p.zoom = r.canvas_.zoom;
  p.cos = c;
  p.sin = s;
  p.source_width = w;
  p.source_height = h;
  p.source = source;
  return r;
}

void FreeRotation::row(std::uint32_t y, std::uint32_t first_column, std::uint32_t columns, std::uint8_t* out) const {
  RotationParams p = params_;
  p.first_column = first_column;
  p.columns = columns;
  if (sample() == Sample::u16) rotate_rows_rgba16(y, p, reinterpret_cast<std::uint16_t*>(out));
  else rotate_rows_rgba8(y, p, out);
}

Result<Raster> rotate_free(const Raster& raster, float degrees, bool fill) {
  const FreeRotation rotation = QV_TRY(FreeRotation::prepare(raster, degrees, fill));
  const RotatedCanvas& canvas = rotation.canvas();
  Raster out = QV_TRY(Raster::allocate(canvas.width, canvas.height, Channels::rgba, rotation.sample()));
  for_each_row(canvas.height, out.row_bytes() * 16,
               [&](std::uint32_t y) { rotation.row(y, 0, canvas.width, out.row(y)); });
  return out;
}

CropBox crop_box(std::uint32_t width, std::uint32_t height, const records::CropRect& crop) {
  const float w = float(width), h = float(height);
  CropBox box;
  box.x = std::min(u32_saturating(round_half_away(crop.x * w)), width);
  box.y = std::min(u32_saturating(round_half_away(crop.y * h)), height);
  box.width = std::max(1u, std::min(u32_saturating(round_half_away(crop.width * w)), width - box.x));
  box.height = std::max(1u, std::min(u32_saturating(round_half_away(crop.height * h)), height - box.y));
  box.width = std::min(box.width, width - box.x);
  box.height = std::min(box.height, height - box.y);
  return box;
}

Result<Raster> crop(const Raster& raster, const CropBox& box) {
  if (box.width == 0 || box.height == 0 || box.x + box.width > raster.width() || box.y + box.height > raster.height())
    return fail(kCropOutside);
  Raster out = QV_TRY(Raster::allocate(box.width, box.height, raster.channels(), raster.sample()));
  const std::size_t offset = std::size_t(box.x) * raster.pixel_bytes();
  for (std::uint32_t y = 0; y < box.height; ++y)
    std::memcpy(out.row(y), raster.row(box.y + y) + offset, out.row_bytes());
  return out;
}

}  // namespace quorvel::pipeline
