#pragma once
// The scalar rules of edit rendering: 32-bit floats throughout, rounding half
// away from zero, and float-to-integer conversions that saturate (negative
// values and NaN give 0). Files that include this are compiled without FMA
// contraction or fast-math so that every operation rounds where it is written.

#include <math.h>

#include <cmath>
#include <cstdint>

namespace quorvel::pipeline {

// fmaxf and fminf (a NaN operand gives the other one), inlined: without
// fast-math the compiler calls the library for them.
inline float max_f(float a, float b) { return (a > b || b != b) ? a : b; }
inline float min_f(float a, float b) { return (a < b || b != b) ? a : b; }

// roundf, inlined: halves away from zero, the sign of a zero result kept.
inline float round_half_away(float v) {
  if (!(::fabsf(v) < 8388608.0f)) return v;  // already whole, infinite or NaN
  std::int32_t i = static_cast<std::int32_t>(v);
  const float rest = v - static_cast<float>(i);
  if (rest >= 0.5f) ++i;
  else if (rest <= -0.5f) --i;
  return ::copysignf(static_cast<float>(i), v);
}

// floorf and ceilf, inlined for the same reason.
inline float floor_f(float v) {
  if (!(::fabsf(v) < 8388608.0f)) return v;
  float f = static_cast<float>(static_cast<std::int32_t>(v));
  if (f > v) f -= 1.0f;
  return ::copysignf(f, v);
}
inline float ceil_f(float v) {
  if (!(::fabsf(v) < 8388608.0f)) return v;
  float f = static_cast<float>(static_cast<std::int32_t>(v));
  if (f < v) f += 1.0f;
  return ::copysignf(f, v);
}

inline std::uint32_t u32_saturating(float v) {
  if (!(v > 0.0f)) return 0;  // NaN too
  if (v >= 4294967296.0f) return 4294967295u;
  return static_cast<std::uint32_t>(v);
}

inline std::int32_t i32_saturating(float v) {
  if (std::isnan(v)) return 0;
  if (v <= -2147483648.0f) return INT32_MIN;
  if (v >= 2147483648.0f) return INT32_MAX;
  return static_cast<std::int32_t>(v);
}

// min(1, max(0, v)); NaN gives 0.
inline float clamp01(float v) { return min_f(1.0f, max_f(0.0f, v)); }

// Clamp, round, clamp again and convert; NaN gives 0.
inline std::uint8_t quantize_u8(float v) {
  if (std::isnan(v)) return 0;
  float r = round_half_away(min_f(255.0f, max_f(0.0f, v)));
  r = min_f(255.0f, max_f(0.0f, r));
  return static_cast<std::uint8_t>(r);
}

inline std::uint16_t quantize_u16(float v) {
  if (std::isnan(v)) return 0;
  float r = round_half_away(min_f(65535.0f, max_f(0.0f, v)));
  r = min_f(65535.0f, max_f(0.0f, r));
  return static_cast<std::uint16_t>(r);
}

}  // namespace quorvel::pipeline
