#include "pipeline/render/tone.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "pipeline/image/layouts.h"
#include "pipeline/image/render_math.h"

namespace quorvel::pipeline {

namespace {

struct ProfileFactors {
  float gain_r, gain_g, gain_b;
  float curve;       // k
  float saturation;  // P
};

constexpr ProfileFactors kProfiles[] = {
    {1.0f, 1.0f, 1.0f, 1.0f, 1.0f},
    {0.92f, 0.92f, 0.92f, 0.96f, 0.96f},
    {1.08f, 1.08f, 1.08f, 1.08f, 1.14f},
    {1.02f, 1.01f, 0.98f, 1.0f, 1.04f},
};
// Portrait multiplies by its channel gain and then by this, as two steps.
constexpr float kPortraitGain = 0.94f;

inline float luminance(float r, float g, float b) { return (0.2126f * r + 0.7152f * g) + 0.0722f * b; }

inline float curve(float c, float gain, float k, bool portrait) {
  float c1 = c * gain;
  if (portrait) c1 = c1 * kPortraitGain;
  c1 = max_f(c1, 0.0f);
  const float c2 = c1 / ((0.18f * c1) * k + 1.0f);
  return min_f(c2, 4.0f);
}

// sample / M to linear light, for every sample value.
template <std::uint32_t M>
const float* linear_table() {
  static const std::unique_ptr<float[]> table = [] {
    auto t = std::make_unique<float[]>(M + 1);
    for (std::uint32_t i = 0; i <= M; ++i) {
      const float v = float(i) / float(M);
      t[i] = v <= 0.04045f ? v / 12.92f : ::powf((v + 0.055f) / 1.055f, 2.4f);
    }
    return t;
  }();
  return table.get();
}

// Encoding a channel in 0..1 back to sRGB and quantising it, as written.
template <std::uint32_t M>
std::uint32_t encode_directly(float c) {
  const float e = c <= 0.0031308f ? 12.92f * c : 1.055f * ::powf(c, 0.41666666f) - 0.055f;
  const float q = round_half_away(e * float(M));
  return std::uint32_t(min_f(float(M), max_f(0.0f, q)));
}

inline float float_of(std::uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}
inline std::uint32_t bits_of(float f) {
  std::uint32_t b;
  std::memcpy(&b, &f, 4);
  return b;
}

// The quantised encoding rises with its input, so it is a step function of
// the channel: the table holds, for every level, the smallest input that
// reaches it, and a coarse index over 0..1 says where to start looking. The
// result is the level of encode_directly without evaluating the power per
// pixel.
template <std::uint32_t M, unsigned IndexBits, std::uint32_t (*Level)(float)>
class Encoder {
 public:
  Encoder() : threshold_(M + 2), start_((1u << IndexBits) + 1) {
    static_assert(M <= 65535, "levels are kept in 16 bits");
    const std::uint32_t one = bits_of(1.0f);
    for (std::uint32_t level = 1; level <= M; ++level) {
      std::uint32_t lo = level > 1 ? bits_of(threshold_[level - 1]) : 0, hi = one;
      while (lo < hi) {
        const std::uint32_t mid = lo + (hi - lo) / 2;
        if (Level(float_of(mid)) >= level) hi = mid;
        else lo = mid + 1;
      }
      // A level the encoding never reaches (only past 1) stays out of reach.
      threshold_[level] = Level(float_of(lo)) >= level ? float_of(lo) : 2.0f;
    }
    threshold_[0] = 0.0f;
    threshold_[M + 1] = 2.0f;  // never reached
    std::uint32_t level = 0;
    for (std::uint32_t i = 0; i < start_.size(); ++i) {
      const float c = float(i) / float(1u << IndexBits);
      while (level < M && threshold_[level + 1] <= c) ++level;
      start_[i] = static_cast<std::uint16_t>(level);
    }
  }
  // c within 0..1.
  std::uint32_t operator()(float c) const {
    std::uint32_t level = start_[std::uint32_t(c * float(1u << IndexBits))];
    while (threshold_[level + 1] <= c) ++level;
    return level;
  }

 private:
  std::vector<float> threshold_;
  std::vector<std::uint16_t> start_;
};

// The 16-bit level turned into an 8-bit one as 16-bit samples are: also a
// step function of the channel, with 255 steps.
std::uint32_t encode_16_then_8(float c) { return (encode_directly<65535>(c) + 128) / 257; }

using Encoder8 = Encoder<255, 12, encode_directly<255>>;
using Encoder16 = Encoder<65535, 16, encode_directly<65535>>;
using Encoder16To8 = Encoder<255, 12, encode_16_then_8>;

template <class E>
const E& encoder() {
  static const E e;
  return e;
}

template <class In> inline std::uint32_t integer_sample(In v) { return v; }
template <> inline std::uint32_t integer_sample<float>(float v) { return quantize_u8(clamp01(v) * 255.0f); }

// Four lanes (R, G, B and an unused one) worked at once; every lane goes
// through the same single-precision operations as the scalar formula.
typedef float Float4 __attribute__((vector_size(16)));

inline Float4 splat(float v) { return Float4{v, v, v, v}; }

// max_f and min_f of each lane against a bound that is never NaN, and
// clamp01 of each lane.
#if defined(__SSE2__)
// MAXPS and MINPS give their second operand unless the first one is larger
// (smaller): for a bound that is no NaN that is max_f (min_f) exactly.
inline Float4 max4(Float4 a, float bound) { return _mm_max_ps(a, splat(bound)); }
inline Float4 min4(Float4 a, float bound) { return _mm_min_ps(a, splat(bound)); }
inline Float4 clamp01_4(Float4 v) {
  // max_f(0, v): 0 > v ? 0 : v, and 0 for NaN.
  const Float4 floor = _mm_and_ps(_mm_max_ps(splat(0.0f), v), _mm_cmpord_ps(v, v));
  return _mm_min_ps(splat(1.0f), floor);
}
#else
inline Float4 max4(Float4 a, float bound) { return a > splat(bound) ? a : splat(bound); }
inline Float4 min4(Float4 a, float bound) { return a < splat(bound) ? a : splat(bound); }
inline Float4 clamp01_4(Float4 v) {
  const Float4 floor = (splat(0.0f) > v) | (v != v) ? splat(0.0f) : v;
  return splat(1.0f) < floor ? splat(1.0f) : floor;
}
#endif

// Highlight protection: c = (1 − e^(−c))·w + (1 − w)·c. A channel without
// weight comes out as c + 0 (a negative zero turned positive) unless e^(−c)
// overflows, so e^(−c) is only evaluated where it can matter.
inline Float4 protect4(Float4 c, float p) {
  const Float4 w = clamp01_4((c - splat(0.72f)) / splat(0.28f)) * splat(p);
  const auto needed = (w != splat(0.0f)) | !(c >= splat(-80.0f));
  unsigned lanes = 0;
  for (int i = 0; i < 3; ++i) lanes |= needed[i] ? 1u << i : 0u;
  if (lanes == 0) return c + splat(0.0f);
  Float4 e = splat(0.0f);
  for (int i = 0; i < 3; ++i)
    if (lanes & (1u << i)) e[i] = ::expf(-c[i]);
  const Float4 blended = (splat(1.0f) - e) * w + (splat(1.0f) - w) * c;
  return needed ? blended : c + splat(0.0f);
}

// M: the largest input sample; E: the encoder of the output samples.
template <class In, class Out, std::uint32_t M, class E>
void develop_pixels(const In* in, unsigned n, std::uint32_t pixels, Out* out, const DevelopConstants& k) {
  const float* linear = linear_table<M>();
  const E& encode = encoder<E>();
  const ProfileFactors& profile = kProfiles[static_cast<int>(k.profile)];
  const bool portrait = k.profile == ToneProfile::portrait;
  const bool grey = n <= 2;
  const bool protecting = k.protection > 0.0f;
  const Float4 gains = {profile.gain_r, profile.gain_g, profile.gain_b, 1.0f};
  for (std::uint32_t x = 0; x < pixels; ++x, in += n, out += 3) {
    Float4 c = {linear[integer_sample(in[0])], linear[integer_sample(in[grey ? 0 : 1])],
                linear[integer_sample(in[grey ? 0 : 2])], 0.0f};
    c = c * splat(k.gain);
    const float y = luminance(c[0], c[1], c[2]);
    const float twice = y + y;
    const float f = (clamp01(twice - 1.0f) * k.highlights + 1.0f) + clamp01(1.0f - twice) * k.shadows;
    c = c * splat(f);
    if (protecting) c = protect4(c, k.protection);
    c = (c - splat(0.18f)) * splat(k.contrast) + splat(0.18f);
    // The profile's curve, as in curve().
    Float4 c1 = c * gains;
    if (portrait) c1 = c1 * splat(kPortraitGain);
    c1 = max4(c1, 0.0f);
    c = min4(c1 / ((splat(0.18f) * c1) * splat(profile.curve) + splat(1.0f)), 4.0f);
    const float mean = luminance(c[0], c[1], c[2]);
    const Float4 v = clamp01_4(((c - splat(mean)) * splat(k.saturation)) * splat(profile.saturation) + splat(mean));
    out[0] = static_cast<Out>(encode(v[0]));
    out[1] = static_cast<Out>(encode(v[1]));
    out[2] = static_cast<Out>(encode(v[2]));
  }
}

}  // namespace

ToneProfile tone_profile_code(std::string_view name) {
  if (name == "natural") return ToneProfile::natural;
  if (name == "vivid") return ToneProfile::vivid;
  if (name == "portrait") return ToneProfile::portrait;
  return ToneProfile::standard;
}

LinearRgb tone_map_pixel(ToneProfile profile, float r, float g, float b) {
  const ProfileFactors& p = kProfiles[static_cast<int>(profile)];
  const bool portrait = profile == ToneProfile::portrait;
  return {curve(r, p.gain_r, p.curve, portrait), curve(g, p.gain_g, p.curve, portrait),
          curve(b, p.gain_b, p.curve, portrait)};
}

bool develop_is_identity(const records::Develop& d) {
  constexpr float e = 0.0001f;
  return ::fabsf(::exp2f(d.exposure) - 1.0f) < e && ::fabsf((d.contrast / 100.0f + 1.0f) - 1.0f) < e &&
         ::fabsf(d.shadows / 100.0f) < e && ::fabsf(d.highlights / 100.0f) < e &&
         ::fabsf((d.saturation / 100.0f + 1.0f) - 1.0f) < e && ::fabsf(d.highlight_protection / 100.0f) < e &&
         tone_profile_code(d.tone_profile) == ToneProfile::standard;
}

std::uint32_t encode_level_u8(float c) { return encoder<Encoder8>()(clamp01(c)); }
std::uint32_t encode_level_u16(float c) { return encoder<Encoder16>()(clamp01(c)); }
std::uint32_t encode_level_u16_to_u8(float c) { return encoder<Encoder16To8>()(clamp01(c)); }

ToneDevelop::ToneDevelop(const records::Develop& d)
    : k_{::exp2f(d.exposure),
         d.contrast / 100.0f + 1.0f,
         d.highlights / 100.0f,
         d.shadows / 100.0f,
         d.highlight_protection / 100.0f,
         d.saturation / 100.0f + 1.0f,
         tone_profile_code(d.tone_profile)} {}

void ToneDevelop::row(const std::uint8_t* in, Channels channels, Sample sample, std::uint32_t pixels,
                      std::uint8_t* out, bool eight_bit) const {
  const unsigned n = static_cast<unsigned>(channels);
  switch (sample) {
    case Sample::u8: develop_pixels<std::uint8_t, std::uint8_t, 255, Encoder8>(in, n, pixels, out, k_); break;
    case Sample::u16: {
      const auto* deep = reinterpret_cast<const std::uint16_t*>(in);
      if (eight_bit) develop_pixels<std::uint16_t, std::uint8_t, 65535, Encoder16To8>(deep, n, pixels, out, k_);
      else
        develop_pixels<std::uint16_t, std::uint16_t, 65535, Encoder16>(deep, n, pixels,
                                                                       reinterpret_cast<std::uint16_t*>(out), k_);
      break;
    }
    case Sample::f32:
      develop_pixels<float, std::uint8_t, 255, Encoder8>(reinterpret_cast<const float*>(in), n, pixels, out, k_);
      break;
  }
}

Result<Raster> develop(const Raster& raster, const records::Develop& d) {
  const ToneDevelop tone(d);
  Raster out = QV_TRY(Raster::allocate(raster.width(), raster.height(), Channels::rgb,
                                       ToneDevelop::output_sample(raster.sample())));
  for_each_row(raster.height(), raster.row_bytes() * 8, [&](std::uint32_t y) {
    tone.row(raster.row(y), raster.channels(), raster.sample(), raster.width(), out.row(y));
  });
  return out;
}

}  // namespace quorvel::pipeline
