// apply_edits and its steps: the numbers edit rendering must produce, the
// properties every edit must keep, and the fast paths checked against the
// plain formulas they replace.

#include <gtest/gtest.h>
#include <math.h>

#include <cstring>
#include <initializer_list>
#include <memory>
#include <random>

#include "pipeline/render/edits.h"
#include "pipeline/render/geometry.h"
#include "pipeline/previews/histogram.h"
#include "pipeline/image/layouts.h"
#include "pipeline/render/resample.h"
#include "pipeline/render/separable.h"
#include "pipeline/render/tone.h"
#include "records/sidecar.h"
#include "support/readable_end.h"

namespace quorvel::pipeline {
namespace {

// The seed is fixed, so a given size, layout and seed give the same samples on each run and a
// failure can be repeated. Tests that need different content pass another seed.
Raster noise(std::uint32_t w, std::uint32_t h, Channels channels, Sample sample, unsigned seed = 7) {
  Raster r = *Raster::allocate(w, h, channels, sample);
  std::mt19937 random(seed);
  const std::size_t n = std::size_t(w) * h * r.channel_count();
  if (sample == Sample::f32) {
    // Float samples run a little past both ends of 0..1, so code that clamps gets input to clamp,
    // and code that only moves pixels must carry such values through unchanged.
    std::uniform_real_distribution<float> d(-0.1f, 1.1f);
    for (std::size_t i = 0; i < n; ++i) r.samples<float>()[i] = d(random);
  } else if (sample == Sample::u16) {
    for (std::size_t i = 0; i < n; ++i) r.samples<std::uint16_t>()[i] = std::uint16_t(random());
  } else {
    for (std::size_t i = 0; i < n; ++i) r.data()[i] = std::uint8_t(random());
  }
  return r;
}

// Writes pixel i at byte i * 3, which relies on 8-bit RGB rows lying one after another without
// padding.
Raster filled(std::uint32_t w, std::uint32_t h, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  Raster out = *Raster::allocate(w, h, Channels::rgb, Sample::u8);
  for (std::size_t i = 0; i < std::size_t(w) * h; ++i) {
    out.data()[i * 3] = r;
    out.data()[i * 3 + 1] = g;
    out.data()[i * 3 + 2] = b;
  }
  return out;
}

// Compares bytes, not values, so two float rasters match only if each sample has the same bits;
// 0.0 and -0.0 would differ. Size and layout are compared first, and the short circuit keeps
// memcmp from running over rasters of different sizes.
bool same(const Raster& a, const Raster& b) {
  return a.width() == b.width() && a.height() == b.height() && a.channels() == b.channels() &&
         a.sample() == b.sample() && std::memcmp(a.data(), b.data(), a.size_bytes()) == 0;
}

// Leaves the develop part at its defaults, which change nothing, so a test using this record sees
// the geometry steps alone.
records::Sidecar with_transform(records::Transform t) {
  records::Sidecar s;
  s.transform = std::move(t);
  return s;
}

// The counterpart of with_transform: the geometry stays at its defaults, so output pixels line up
// one to one with input pixels and can be compared in place.
records::Sidecar with_develop(records::Develop d) {
  records::Sidecar s;
  s.develop = std::move(d);
  return s;
}

// The develop step of one pixel, written out operation by operation.
std::array<std::uint32_t, 3> develop_by_formula(const records::Develop& d, std::uint32_t M,
                                                std::array<std::uint32_t, 3> in) {
  // One row per tone profile: three channel gains, the factor k in the curve's denominator, and a
  // saturation factor applied on top of the record's own saturation.
  struct P {
    float gr, gg, gb, k, sat;
  };
  const ToneProfile code = tone_profile_code(d.tone_profile);
  // Indexed by the integer value of ToneProfile, so the rows must stay in the enum's order:
  // standard, natural, vivid, portrait. Reordering either one alone would pair a profile with
  // another's numbers.
  const P table[] = {{1, 1, 1, 1, 1}, {0.92f, 0.92f, 0.92f, 0.96f, 0.96f}, {1.08f, 1.08f, 1.08f, 1.08f, 1.14f},
                     {1.02f, 1.01f, 0.98f, 1, 1.04f}};
  const P p = table[int(code)];
  // Exposure counts in powers of two: 1 doubles the linear value, -2 quarters it. The other
  // settings are percentages; contrast and saturation become factors around 1, so a contrast of
  // -40 gives kc = 0.6, while highlights and shadows become signed amounts around 0.
  const float g = exp2f(d.exposure), kc = d.contrast / 100.0f + 1.0f, hl = d.highlights / 100.0f,
              sh = d.shadows / 100.0f, pr = d.highlight_protection / 100.0f, ks = d.saturation / 100.0f + 1.0f;
  auto c01 = [](float v) { return fminf(1.0f, fmaxf(0.0f, v)); };
  float c[3];
  for (int i = 0; i < 3; ++i) {
    const float v = float(in[i]) / float(M);
    c[i] = v <= 0.04045f ? v / 12.92f : powf((v + 0.055f) / 1.055f, 2.4f);
    c[i] = c[i] * g;
  }
  // The brackets fix the order of the float additions. Results are compared for exact equality, so
  // regrouping a sum here could change a last bit and, near a rounding threshold, the final level.
  const float y = (0.2126f * c[0] + 0.7152f * c[1]) + 0.0722f * c[2];
  // Highlights act only where y is above 0.5 and reach full strength at 1; shadows act only below
  // 0.5 and are strongest at 0. With y = 0.75 and highlights at -90 the factor is 0.5 * -0.9 + 1 =
  // 0.55, and shadows add nothing.
  const float f = (c01((y + y) - 1.0f) * hl + 1.0f) + c01(1.0f - (y + y)) * sh;
  const float gains[3] = {p.gr, p.gg, p.gb};
  for (int i = 0; i < 3; ++i) {
    c[i] = c[i] * f;
    if (pr > 0) {
      // Protection starts at 0.72 and reaches its full share at 1.0, blending towards 1 - exp(-c),
      // which flattens out below 1. Only the ramp is clamped, not its product with pr, so a
      // setting of 300 gives weights up to 3 and extrapolates past the blend.
      const float w = c01((c[i] - 0.72f) / 0.28f) * pr;
      c[i] = (1.0f - expf(-c[i])) * w + (1.0f - w) * c[i];
    }
    // Contrast pivots on 0.18: a channel at that value keeps it whatever kc is, and others move
    // away from it or towards it.
    c[i] = (c[i] - 0.18f) * kc + 0.18f;
    float c1 = c[i] * gains[i];
    if (code == ToneProfile::portrait) c1 = c1 * 0.94f;
    // Contrast can push dark channels below 0. Flooring before the division keeps the denominator
    // at 1 or more, so the curve cannot divide by zero or change sign.
    c1 = fmaxf(c1, 0.0f);
    c[i] = fminf(c1 / ((0.18f * c1) * p.k + 1.0f), 4.0f);
  }
  // Luminance is taken again after the curve, because saturation spreads the channels around this
  // value. A saturation of -100 makes ks 0, so all three channels become y2 and the pixel turns
  // grey.
  const float y2 = (0.2126f * c[0] + 0.7152f * c[1]) + 0.0722f * c[2];
  std::array<std::uint32_t, 3> out;
  for (int i = 0; i < 3; ++i) {
    float v = c01(((c[i] - y2) * ks) * p.sat + y2);
    v = v <= 0.0031308f ? 12.92f * v : 1.055f * powf(v, 0.41666666f) - 0.055f;
    // Clamps before the conversion, since turning a float outside the range of an unsigned integer
    // into one is undefined. roundf takes halves away from zero.
    out[i] = std::uint32_t(fminf(float(M), fmaxf(0.0f, roundf(v * float(M)))));
  }
  return out;
}

TEST(EditRendering, KnownNumbers) {
  // Fill zoom and canvas growth of a 10° rotation of 4000 × 3000.
  const float theta = 10.0f * 0.017453292f;
  // With fill the canvas keeps its size and the picture is enlarged to cover it: sin 10° * 4/3 +
  // cos 10° = 0.2315 + 0.9848 = 1.2163.
  const RotatedCanvas fill = rotated_canvas(4000, 3000, cosf(theta), sinf(theta), true);
  EXPECT_EQ(fill.width, 4000u);
  EXPECT_EQ(fill.height, 3000u);
  EXPECT_EQ(fill.zoom, 1.2163386f);
  const RotatedCanvas grown = rotated_canvas(4000, 3000, cosf(theta), sinf(theta), false);
  // Without fill the canvas takes the turned picture's bounding box, rounded up: 0.9848 * 4000 +
  // 0.1736 * 3000 = 4460.2 gives 4461, and 694.6 + 2954.4 = 3649.02 gives 3650.
  EXPECT_EQ(grown.width, 4461u);
  EXPECT_EQ(grown.height, 3650u);
  EXPECT_EQ(grown.zoom, 1.0f);

  // Crop fractions round half away from zero.
  EXPECT_EQ(crop_box(1001, 1000, {0.25f, 0.25f, 0.5f, 0.5f}), (CropBox{250, 250, 501, 500}));
  // The left edge, 99.9, rounds to 100, which is past the last column, so the width comes out as 0
  // although half the picture was asked for.
  EXPECT_EQ(crop_box(100, 100, {0.999f, 0.0f, 0.5f, 1.0f}), (CropBox{100, 0, 0, 100}));
  // 0.001 of 100 pixels rounds to 0, but where there is room a crop keeps at least one pixel each
  // way.
  EXPECT_EQ(crop_box(100, 100, {0.0f, 0.0f, 0.001f, 0.001f}), (CropBox{0, 0, 1, 1}));

  // A white pixel through the standard curve with contrast 1.
  records::Develop contrast;
  // White has linear value 1. Contrast gives 0.82 * 1.01 + 0.18 = 1.0082, the curve 1.0082 /
  // 1.1815 = 0.8533, and encoding 0.9325 * 255 = 237.8, hence 238. With contrast 0 the develop
  // step would be the identity and white would stay 255.
  contrast.contrast = 1;
  Raster white = *apply_edits(filled(2, 2, 255, 255, 255), with_develop(contrast));
  EXPECT_EQ(white.channels(), Channels::rgb);
  EXPECT_EQ(white.data()[0], 238);
  EXPECT_EQ(white.data()[1], 238);
  EXPECT_EQ(white.data()[2], 238);

  // Profile gains and curves on a mid-grey linear value.
  struct ProfileCase {
    const char* name;
    ToneProfile code;
    float gain_r, gain_g, gain_b, k;
    bool portrait;
  };
  // "Vivid" with a capital expects the standard profile: names are matched by case, and one that
  // does not match falls back to standard instead of failing.
  const ProfileCase profiles[] = {
      {"standard", ToneProfile::standard, 1, 1, 1, 1, false},
      {"Vivid", ToneProfile::standard, 1, 1, 1, 1, false},
      {"natural", ToneProfile::natural, 0.92f, 0.92f, 0.92f, 0.96f, false},
      {"vivid", ToneProfile::vivid, 1.08f, 1.08f, 1.08f, 1.08f, false},
      {"portrait", ToneProfile::portrait, 1.02f, 1.01f, 0.98f, 1, true},
  };
  for (const auto& p : profiles) {
    EXPECT_EQ(tone_profile_code(p.name), p.code) << p.name;
    // Repeats the curve with the same grouping of operations as the code under test, because the
    // comparison below is exact. Only portrait has the extra 0.94 factor.
    auto curve = [&](float gain) {
      float c1 = 0.5f * gain;
      if (p.portrait) c1 = c1 * 0.94f;
      return c1 / ((0.18f * c1) * p.k + 1.0f);
    };
    const LinearRgb out = tone_map_pixel(p.code, 0.5f, 0.5f, 0.5f);
    EXPECT_EQ(out.r, curve(p.gain_r)) << p.name;
    EXPECT_EQ(out.g, curve(p.gain_g)) << p.name;
    EXPECT_EQ(out.b, curve(p.gain_b)) << p.name;
  }
  // The curve floors at 0 (NaN too) and caps at 4.
  EXPECT_EQ(tone_map_pixel(ToneProfile::standard, -1.0f, NAN, 1e30f).r, 0.0f);
  EXPECT_EQ(tone_map_pixel(ToneProfile::standard, -1.0f, NAN, 1e30f).g, 0.0f);
  EXPECT_EQ(tone_map_pixel(ToneProfile::standard, -1.0f, NAN, 1e30f).b, 4.0f);

  // Resize rules.
  struct ResizeCase {
    const char* mode;
    float value;
    bool no_upscale;
    std::uint32_t w, h;
    std::optional<Size> expected;
  };
  // nullopt means the picture keeps its size. That is expected when the percentage is within a
  // small tolerance of 100, when the result equals the source size, when enlarging is forbidden,
  // when the value is 0 or too small to use, and for an unknown mode. A side never drops below 1:
  // 10 percent of 3 is 0.3 and still gives 1, and 50 percent of a 1 x 1 picture is therefore no
  // change.
  const ResizeCase resizes[] = {
      {"percent", 100.005f, false, 4000, 3000, std::nullopt},
      {"percent", 50, false, 4000, 3000, Size{2000, 1500}},
      {"percent", 150, true, 4000, 3000, std::nullopt},
      {"percent", 0, false, 4000, 3000, std::nullopt},
      {"percent", 50, false, 1, 1, std::nullopt},
      {"percent", 10, false, 3, 3, Size{1, 1}},
      {"longEdge", 2000, false, 4000, 3000, Size{2000, 1500}},
      {"longEdge", 2000, false, 3000, 4000, Size{1500, 2000}},
      {"longEdge", 5000, true, 4000, 3000, std::nullopt},
      {"longEdge", 5000, false, 4000, 3000, Size{5000, 3750}},
      {"longEdge", 0.4f, false, 4000, 3000, std::nullopt},
      {"longEdge", 4000, false, 4000, 3000, std::nullopt},
      {"fit", 50, false, 4000, 3000, std::nullopt},
  };
  for (const auto& r : resizes) {
    const auto got = resize_target(r.w, r.h, Resize{r.mode, r.value, r.no_upscale});
    EXPECT_EQ(got, r.expected) << r.mode << " " << r.value << " on " << r.w << "x" << r.h;
  }

  // 16-bit samples in the histogram's 8-bit buckets.
  Raster ramp = *Raster::allocate(65536, 1, Channels::grey, Sample::u16);
  // Each 16-bit value occurs exactly once, so a bucket's count equals the number of values that
  // map to it. The counter is 32 bits wide because a 16-bit one would wrap before reaching 65536.
  for (std::uint32_t v = 0; v < 65536; ++v) ramp.samples<std::uint16_t>()[v] = std::uint16_t(v);
  // The expected counts follow from (v + 128) / 257: 128 gives 256 / 257 = 0, 129 gives 1, and
  // 65407 is the first value to give 255. The end buckets thus get about half as many values as
  // the others.
  const Histogram h = count_histogram(ramp);
  EXPECT_EQ(h.r[0], 129u);    // 0 … 128
  EXPECT_EQ(h.r[1], 257u);    // 129 … 385
  EXPECT_EQ(h.r[255], 129u);  // 65407 … 65535
  // A grey picture counts the same in all three channels.
  EXPECT_EQ(h.g, h.r);
  EXPECT_EQ(h.b, h.r);
}

TEST(EditRendering, IdentityEditsReturnTheInputUnchanged) {
  const std::pair<Channels, Sample> layouts[] = {
      {Channels::grey, Sample::u8},  {Channels::grey_alpha, Sample::u8}, {Channels::rgb, Sample::u8},
      {Channels::rgba, Sample::u16}, {Channels::rgb, Sample::f32},       {Channels::rgba, Sample::f32}};
  records::Transform neutral;
  neutral.rotation = 0.009f;       // below the smallest angle that turns
  neutral.orientation_rotation = 45;  // not a quarter turn
  neutral.fill_rotation = false;
  for (auto [channels, sample] : layouts) {
    const Raster input = noise(37, 23, channels, sample);
    // Runs both an empty record and one whose settings are set but too small or invalid to act.
    // The resize is a hair off 100 percent and must count as no resize.
    for (const records::Sidecar& record : {records::Sidecar{}, with_transform(neutral)}) {
      auto out = apply_edits(input, record, Resize{"percent", 100.00001f, false});
      ASSERT_TRUE(out.ok()) << out.error();
      EXPECT_TRUE(same(*out, input)) << layout_name(channels, sample);
      // Handing the raster over by move may take another route than passing it by const reference,
      // so that call is checked as well. A clone is given away because input is still needed for
      // the comparison.
      Raster copy = *input.clone();
      EXPECT_TRUE(same(*apply_edits(std::move(copy), record), input)) << layout_name(channels, sample);
    }
  }
}

TEST(EditRendering, QuarterTurnsMovePixelsAndFourMakeTheIdentity) {
  const Raster input = noise(5, 3, Channels::rgb, Sample::u8);
  auto px = [](const Raster& r, std::uint32_t x, std::uint32_t y) {
    const std::uint8_t* p = r.row(y) + 3 * x;
    return std::array<std::uint8_t, 3>{p[0], p[1], p[2]};
  };
  struct Case {
    std::int32_t degrees;
    bool swapped;
  };
  // Covers negative angles and angles past a full turn: -270 and 450 both mean 90. 45 is not a
  // quarter turn and must leave the picture as it is, as must 360.
  for (Case c : {Case{90, true}, Case{-270, true}, Case{450, true}, Case{180, false}, Case{270, true},
                 Case{-90, true}, Case{45, false}, Case{360, false}}) {
    records::Transform t;
    t.orientation_rotation = c.degrees;
    const Raster out = *apply_edits(input, with_transform(t));
    EXPECT_EQ(out.width(), c.swapped ? 3u : 5u) << c.degrees;
    // % keeps the sign of its left operand in C++, so the second step is needed to bring negative
    // angles into 0..359: -90 % 360 is -90, and adding 360 gives 270.
    std::int32_t o = ((c.degrees % 360) + 360) % 360;
    for (std::uint32_t y = 0; y < 3; ++y)
      for (std::uint32_t x = 0; x < 5; ++x) {
        switch (o) {
          // A clockwise quarter turn sends the top row to the right-hand column: with a height of
          // 3, source pixel (0, 0) lands at (2, 0) and (4, 2) at (0, 4).
          case 90: EXPECT_EQ(px(out, 3 - 1 - y, x), px(input, x, y)); break;
          case 180: EXPECT_EQ(px(out, 5 - 1 - x, 3 - 1 - y), px(input, x, y)); break;
          case 270: EXPECT_EQ(px(out, y, 5 - 1 - x), px(input, x, y)); break;
          default: EXPECT_EQ(px(out, x, y), px(input, x, y)); break;
        }
      }
  }
  for (Sample sample : {Sample::u8, Sample::u16, Sample::f32}) {
    const Raster start = noise(31, 17, Channels::rgba, sample);
    records::Transform quarter;
    quarter.orientation_rotation = 90;
    Raster r = *start.clone();
    // Each turn swaps width and height, from 31 x 17 to 17 x 31 and back, and its result is the
    // next turn's input. The float noise holds values outside 0..1, so any clamping or conversion
    // on the way would show at the end.
    for (int i = 0; i < 4; ++i) r = *apply_edits(std::move(r), with_transform(quarter));
    EXPECT_TRUE(same(r, start));
  }
}

TEST(EditRendering, FreeRotationLayoutsCornersAndSmallestAngle) {
  records::Transform t;
  // The smallest angle that counts as a rotation. The change from RGB to RGBA below shows that the
  // step ran, although the picture hardly moves.
  t.rotation = 0.01f;
  t.fill_rotation = true;
  const Raster rgb8 = noise(40, 30, Channels::rgb, Sample::u8);
  Raster turned = *apply_edits(rgb8, with_transform(t));
  EXPECT_EQ(turned.channels(), Channels::rgba);
  EXPECT_EQ(turned.sample(), Sample::u8);
  EXPECT_EQ(turned.width(), 40u);

  t.rotation = 5;
  // Free rotation works on 8-bit or 16-bit RGBA only. 16-bit input keeps its depth, while float
  // input comes out as 8-bit.
  EXPECT_EQ(apply_edits(noise(40, 30, Channels::rgb, Sample::u16), with_transform(t))->sample(), Sample::u16);
  EXPECT_EQ(apply_edits(noise(40, 30, Channels::rgb, Sample::u16), with_transform(t))->channels(), Channels::rgba);
  EXPECT_EQ(apply_edits(noise(40, 30, Channels::rgb, Sample::f32), with_transform(t))->sample(), Sample::u8);

  // Without fill the canvas grows and its corners are transparent black; a
  // develop afterwards makes them opaque and treats them as black pixels.
  t.rotation = 10;
  t.fill_rotation = false;
  const Raster flat = filled(400, 300, 200, 120, 60);
  Raster grown = *apply_edits(flat, with_transform(t));
  const float theta = 10.0f * 0.017453292f;
  const RotatedCanvas canvas = rotated_canvas(400, 300, cosf(theta), sinf(theta), false);
  EXPECT_EQ(grown.width(), canvas.width);
  EXPECT_EQ(grown.height(), canvas.height);
  const std::uint8_t* corner = grown.row(0);
  EXPECT_EQ(std::vector<int>(corner, corner + 4), (std::vector<int>{0, 0, 0, 0}));
  // At the centre of a flat picture all sixteen samples of the cubic window are equal and the
  // weights add up to 1, so the colour must return exactly, with full alpha.
  const std::uint8_t* centre = grown.row(grown.height() / 2) + 4 * (grown.width() / 2);
  EXPECT_EQ(std::vector<int>(centre, centre + 4), (std::vector<int>{200, 120, 60, 255}));

  records::Sidecar both = with_transform(t);
  both.develop.exposure = 1;
  Raster developed = *apply_edits(flat, both);
  // Develop comes after the rotation and gives RGB, so the alpha channel is gone and the corner is
  // just a black pixel put through the formula.
  EXPECT_EQ(developed.channels(), Channels::rgb);
  const auto black = develop_by_formula(both.develop, 255, {0, 0, 0});
  EXPECT_EQ(std::vector<int>(developed.data(), developed.data() + 3),
            (std::vector<int>{int(black[0]), int(black[1]), int(black[2])}));
}

TEST(EditRendering, RotationIsClockwiseForPositiveAngles) {
  // A dot right of the centre moves down when the picture turns clockwise.
  Raster dot = filled(101, 101, 0, 0, 0);
  // A 5 x 5 white square centred on column 80 of row 50, which is 30 pixels right of the middle.
  for (int dy = -2; dy <= 2; ++dy)
    for (int dx = -2; dx <= 2; ++dx) std::memset(dot.row(50 + dy) + 3 * (80 + dx), 255, 3);
  records::Transform t;
  t.rotation = 30;
  t.fill_rotation = false;
  Raster turned = *apply_edits(dot, with_transform(t));
  // Sums the positions of bright pixels to find the dot's centre of mass. Interpolation blurs its
  // edges, so single pixels would be a poor guide. The count must be above 0 before it is used as
  // a divisor.
  std::uint64_t sx = 0, sy = 0, n = 0;
  for (std::uint32_t y = 0; y < turned.height(); ++y)
    for (std::uint32_t x = 0; x < turned.width(); ++x)
      if (turned.row(y)[4 * x] > 128) sx += x, sy += y, ++n;
  ASSERT_GT(n, 0u);
  const double cx = double(turned.width()) / 2, cy = double(turned.height()) / 2;
  // 30 pixels at 30° should end up 26.0 to the right and 15 down; rows count downwards, so a
  // positive y offset means clockwise. The tolerance covers pixel indices being half a pixel off
  // centres and the canvas size being rounded up.
  EXPECT_NEAR(double(sx) / n - cx, 30 * std::cos(M_PI / 6), 1.5);
  EXPECT_NEAR(double(sy) / n - cy, 30 * std::sin(M_PI / 6), 1.5);
}

// The free rotation written out operation by operation, pixel by pixel, on the
// RGBA working raster.
Raster rotate_by_formula(const Raster& source, float degrees, bool fill) {
  const bool deep = source.sample() == Sample::u16;
  const Raster working = *convert_layout(source, Channels::rgba, deep ? Sample::u16 : Sample::u8);
  const float W = float(working.width()), H = float(working.height());
  const float theta = degrees * 0.017453292f, c = cosf(theta), s = sinf(theta);
  std::uint32_t ow = working.width(), oh = working.height();
  float z = 1;
  if (fill) z = fabsf(s) * fmaxf(W / H, H / W) + fabsf(c);
  else ow = std::uint32_t(ceilf(fabsf(c) * W + fabsf(s) * H)), oh = std::uint32_t(ceilf(fabsf(s) * W + fabsf(c) * H));
  Raster out = *Raster::allocate(ow, oh, Channels::rgba, working.sample());
  // Coordinates outside the picture are pulled to the nearest edge pixel. They are signed, since
  // the window begins one pixel before ix and so reaches -1 when ix is 0.
  auto sample = [&](std::int64_t x, std::int64_t y, int ch) -> float {
    x = std::clamp<std::int64_t>(x, 0, working.width() - 1);
    y = std::clamp<std::int64_t>(y, 0, working.height() - 1);
    const std::size_t i = (std::size_t(y) * working.width() + std::size_t(x)) * 4 + ch;
    return deep ? float(working.samples<std::uint16_t>()[i]) : float(working.data()[i]);
  };
  // Catmull-Rom cubic weights for the four samples around a position, t being the fraction past
  // the second one. They add up to 1; t = 0 gives 0, 1, 0, 0 and returns the sample itself, while
  // t = 0.5 gives -0.0625, 0.5625, 0.5625, -0.0625.
  auto weights = [](float t, float w[4]) {
    w[0] = t * t - 0.5f * (t * t * t) - 0.5f * t;
    w[1] = 1.5f * (t * t * t) - 2.5f * (t * t) + 1.0f;
    w[2] = 2.0f * (t * t) - 1.5f * (t * t * t) + 0.5f * t;
    w[3] = 0.5f * (t * t * t) - 0.5f * (t * t);
  };
  for (std::uint32_t y = 0; y < oh; ++y)
    for (std::uint32_t x = 0; x < ow; ++x) {
      // Works backwards from each output pixel to its place in the source, so no output pixel is
      // left without a value: offset from the output centre, undo the zoom, turn back, then add
      // the source centre.
      const float dx = (float(x) - float(ow) * 0.5f) / z, dy = (float(y) - float(oh) * 0.5f) / z;
      const float sx = (c * dx + s * dy) + W * 0.5f, sy = (c * dy - s * dx) + H * 0.5f;
      // The upper limits are strict and one short of the size, so the sample to the right and the
      // one below exist and only the outer ring of the window needs clamping. Pixels outside get 0
      // in every channel, alpha included.
      const bool inside = sx >= 0 && sy >= 0 && sx < W - 1 && sy < H - 1;
      const std::int64_t ix = std::int64_t(floorf(sx)), iy = std::int64_t(floorf(sy));
      float wx[4], wy[4];
      weights(sx - float(ix), wx);
      weights(sy - float(iy), wy);
      for (int ch = 0; ch < 4; ++ch) {
        float sum = 0;
        for (int j = 0; inside && j < 4; ++j)
          for (int k = 0; k < 4; ++k) sum += (wx[k] * wy[j]) * sample(ix - 1 + k, iy - 1 + j, ch);
        // The outer weights are negative, so a sum near a sharp edge can leave the sample range.
        // It is clamped before rounding and again after.
        const float q = fminf(deep ? 65535.0f : 255.0f, fmaxf(0.0f, roundf(fminf(deep ? 65535.0f : 255.0f, fmaxf(0.0f, sum)))));
        const std::size_t i = (std::size_t(y) * ow + x) * 4 + ch;
        if (deep) out.samples<std::uint16_t>()[i] = std::uint16_t(inside ? q : 0);
        else out.data()[i] = std::uint8_t(inside ? q : 0);
      }
    }
  return out;
}

TEST(EditRendering, RotationMatchesTheFormulaOnEveryLayout) {
  const std::pair<Channels, Sample> layouts[] = {
      {Channels::rgb, Sample::u8},  {Channels::rgba, Sample::u8},       {Channels::rgb, Sample::u16},
      {Channels::rgba, Sample::u16}, {Channels::grey, Sample::u8},      {Channels::grey_alpha, Sample::u16},
      {Channels::rgb, Sample::f32}};
  for (auto [channels, sample] : layouts)
    for (float angle : {5.0f, -33.3f, 0.01f, 44.9f})
      for (bool fill : {true, false}) {
        const Raster input = noise(23, 17, channels, sample, 5);
        records::Transform t;
        t.rotation = angle;
        t.fill_rotation = fill;
        // The expected raster is always RGBA, 16-bit for 16-bit input and 8-bit for the rest, so
        // this comparison also checks the layout that apply_edits returns.
        const Raster want = rotate_by_formula(input, angle, fill);
        EXPECT_TRUE(same(*apply_edits(input, with_transform(t)), want))
            << layout_name(channels, sample) << " " << angle << (fill ? " fill" : "");
      }
}

TEST(EditRendering, OnePassEqualsTheStepsOneByOne) {
  records::Sidecar record;
  record.transform.rotation = -7.5f;
  record.transform.fill_rotation = false;
  record.transform.crop = records::CropRect{0.1f, 0.15f, 0.7f, 0.6f};
  record.develop.exposure = 0.7f;
  record.develop.highlight_protection = 50;
  record.develop.tone_profile = "portrait";
  const std::pair<Channels, Sample> layouts[] = {{Channels::rgb, Sample::u8}, {Channels::rgb, Sample::u16},
                                                 {Channels::rgba, Sample::u16}, {Channels::grey, Sample::u8},
                                                 {Channels::rgba, Sample::f32}};
  for (auto [channels, sample] : layouts)
    for (std::int32_t turn : {0, 90}) {
      record.transform.orientation_rotation = turn;
      const Raster input = noise(61, 43, channels, sample, 9);
      // The order of the steps is part of what is checked: quarter turn, free rotation, crop,
      // develop. Each call here makes a full raster, whose rounding the combined pass has to
      // reproduce exactly.
      Raster steps = *apply_edits(input, with_transform(records::Transform{.orientation_rotation = turn}));
      steps = *rotate_free(steps, record.transform.rotation, false);
      // The crop fractions refer to the canvas after rotation, which is larger than the input here
      // because fill is off.
      steps = *crop(steps, crop_box(steps.width(), steps.height(), *record.transform.crop));
      // Kept before develop replaces steps; it is the expected result for the same record without
      // a develop part.
      const Raster rotated_and_cropped = *steps.clone();
      steps = *develop(steps, record.develop);
      EXPECT_TRUE(same(*apply_edits(input, record), steps)) << layout_name(channels, sample) << " " << turn;
      // Asking for 8-bit RGB directly must give the same bytes as finishing in the working depth
      // and converting last. For 16-bit input that means rounding to 16 bits first and then to 8,
      // not straight to 8.
      EXPECT_TRUE(same(*apply_edits_rgb8(input, record), *convert_layout(steps, Channels::rgb, Sample::u8)))
          << layout_name(channels, sample) << " " << turn;
      records::Sidecar geometric = record;
      // With develop back at its defaults the edits end at the crop, so the other way out is
      // tested, where alpha is kept by apply_edits and dropped by apply_edits_rgb8.
      geometric.develop = records::Develop{};
      EXPECT_TRUE(same(*apply_edits(input, geometric), rotated_and_cropped)) << layout_name(channels, sample);
      EXPECT_TRUE(same(*apply_edits_rgb8(input, geometric),
                       *convert_layout(rotated_and_cropped, Channels::rgb, Sample::u8)))
          << layout_name(channels, sample);
    }
}

TEST(EditRendering, ACropThatNormalisesToNothingIsAFailure) {
  records::Sidecar record;
  // The crop begins at the right edge, so nothing of its width is left inside the picture.
  // Rendering must report this as an error value and not return an empty raster.
  record.transform.crop = records::CropRect{1.0f, 0.2f, 0.5f, 0.5f};
  record = records::normalize_sidecar(record);
  auto out = apply_edits(filled(64, 48, 1, 2, 3), record);
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error(), kCropOutside);

  // A quarter of 64 columns and half of 48 rows: 16 x 24. A crop alone keeps the 16-bit RGBA
  // layout.
  record.transform.crop = records::CropRect{0.5f, 0.25f, 0.25f, 0.5f};
  Raster part = *apply_edits(noise(64, 48, Channels::rgba, Sample::u16), record);
  EXPECT_EQ(part.width(), 16u);
  EXPECT_EQ(part.height(), 24u);
  EXPECT_EQ(part.channels(), Channels::rgba);
}

TEST(EditRendering, DevelopMatchesTheFormulaForEveryValue) {
  std::vector<records::Develop> cases(6);
  cases[0].tone_profile = "vivid";  // all values 0 and still not the identity
  cases[1].exposure = 1.3f;
  cases[1].highlight_protection = 80;
  cases[1].tone_profile = "portrait";
  cases[2].contrast = -40;
  cases[2].shadows = 70;
  cases[2].saturation = 35;
  cases[2].tone_profile = "natural";
  cases[3].highlights = -90;
  cases[3].saturation = -100;
  cases[3].exposure = -2;
  cases[4].exposure = 5;
  cases[4].contrast = 100;
  cases[5].exposure = 40;  // beyond the normalised range: used as given
  cases[5].highlight_protection = 300;
  for (const auto& d : cases) {
    // If a case counted as the identity, the pixels would be returned untouched and the develop
    // code would not be tested.
    EXPECT_FALSE(develop_is_identity(d));
    // Every 8-bit value in every channel position.
    Raster ramp = *Raster::allocate(256, 3, Channels::rgb, Sample::u8);
    for (std::uint32_t v = 0; v < 256; ++v) {
      std::uint8_t* p0 = ramp.row(0) + 3 * v;
      p0[0] = p0[1] = p0[2] = std::uint8_t(v);
      std::uint8_t* p1 = ramp.row(1) + 3 * v;
      // The products wrap at 256. As 7 and 13 are odd, they still pass through each 8-bit value
      // once, in a scrambled order: v = 37 gives 259, stored as 3. The channels thus differ from
      // each other, which exercises luminance and saturation.
      p1[0] = std::uint8_t(v), p1[1] = std::uint8_t(255 - v), p1[2] = std::uint8_t(v * 7);
      std::uint8_t* p2 = ramp.row(2) + 3 * v;
      p2[0] = std::uint8_t(v * 13), p2[1] = std::uint8_t(v), p2[2] = std::uint8_t(255 - v);
    }
    Raster out = *apply_edits(ramp, with_develop(d));
    for (std::uint32_t y = 0; y < 3; ++y)
      for (std::uint32_t x = 0; x < 256; ++x) {
        const std::uint8_t* in = ramp.row(y) + 3 * x;
        const std::uint8_t* o = out.row(y) + 3 * x;
        const auto want = develop_by_formula(d, 255, {in[0], in[1], in[2]});
        ASSERT_EQ((std::array<std::uint32_t, 3>{o[0], o[1], o[2]}), want) << "8-bit at " << x << "," << y;
      }
    // Trying all 16-bit colours is out of reach, so 60,000 random pixels stand for them.
    Raster deep = noise(300, 200, Channels::rgb, Sample::u16, 11);
    Raster deep_out = *apply_edits(deep, with_develop(d));
    ASSERT_EQ(deep_out.sample(), Sample::u16);
    for (std::size_t i = 0; i < std::size_t(300) * 200; ++i) {
      const std::uint16_t* in = deep.samples<std::uint16_t>() + 3 * i;
      const std::uint16_t* o = deep_out.samples<std::uint16_t>() + 3 * i;
      const auto want = develop_by_formula(d, 65535, {in[0], in[1], in[2]});
      ASSERT_EQ((std::array<std::uint32_t, 3>{o[0], o[1], o[2]}), want) << "16-bit pixel " << i;
    }
  }
}

// The encoding by table must give the formula's level for every input; the
// levels change only at their thresholds, so a stride through all floats of
// 0..1 with a full scan wherever the level changes covers every threshold.
TEST(EditRendering, TabledEncodingEqualsTheFormula) {
  auto formula = [](float c, float m) {
    const float e = c <= 0.0031308f ? 12.92f * c : 1.055f * powf(c, 0.41666666f) - 0.055f;
    return std::uint32_t(fminf(m, fmaxf(0.0f, roundf(e * m))));
  };
  // Copies the bits through memcpy, the well-defined way to read an integer's bits as a float.
  auto as_float = [](std::uint32_t bits) {
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
  };
  // The first number is the bit pattern of 1.0f. Non-negative floats sort in the same order as
  // their bit patterns, so counting the integer up from 0 walks through 0..1 in rising order.
  const std::uint32_t one = 0x3f800000u, stride = 251;
  // 1: 16-bit levels made 8-bit as 16-bit samples are.
  for (float m : {255.0f, 65535.0f, 1.0f}) {
    // Here m chooses the function as well as the scale: 255 for 8-bit, 65535 for 16-bit, and 1 as
    // a marker for 16-bit levels reduced to 8 bits, where it is not a scale at all.
    auto tabled = [&](float c) {
      return m == 255.0f ? encode_level_u8(c) : m == 1.0f ? encode_level_u16_to_u8(c) : encode_level_u16(c);
    };
    // Reduces a 16-bit level to 8 bits with rounding: 65535 gives 65663 / 257 = 255, and 128 still
    // gives 0.
    auto formula_of = [&](float c) { return m == 1.0f ? (formula(c, 65535.0f) + 128) / 257 : formula(c, m); };
    std::uint32_t previous = formula_of(0.0f);
    for (std::uint32_t bits = 0; bits <= one; bits += stride) {
      const std::uint32_t level = formula_of(as_float(bits));
      // A new level means a threshold lies within the last stride, so each float in it is
      // compared. Every 4096th stride is scanned as well, even where the level stays the same.
      if (level != previous || bits % (stride * 4096) == 0) {
        // At bits = 0 there is no earlier stride, and the unsigned subtraction would wrap to a
        // huge start value.
        for (std::uint32_t b = bits >= stride ? bits - stride : 0; b <= bits; ++b)
          ASSERT_EQ(tabled(as_float(b)), formula_of(as_float(b))) << "input bits " << b << " of " << m;
      }
      previous = level;
    }
    const std::uint32_t top = m == 1.0f ? 255u : std::uint32_t(m);
    EXPECT_EQ(tabled(1.0f), top);
    // Inputs outside 0..1 must clamp to the end levels, and NaN must give 0, as fmaxf(0, NaN) does
    // in the formula; a table index computed from them must not leave the table.
    EXPECT_EQ(tabled(2.0f), top);
    EXPECT_EQ(tabled(-1.0f), 0u);
    EXPECT_EQ(tabled(NAN), 0u);
  }
}

TEST(Resampling, FiltersKeepFlatAreasAndAverageOnReduction) {
  for (Filter filter : {Filter::nearest, Filter::triangle, Filter::lanczos3}) {
    Raster flat = filled(90, 70, 10, 128, 250);
    // 90 x 70 to 37 x 101 shrinks one direction and enlarges the other in a single call. Flat
    // colours come back exactly only if the weights for each output pixel add up to 1.
    Raster out = *resample(flat, 37, 101, filter);
    for (std::size_t i = 0; i < std::size_t(37) * 101; ++i) {
      ASSERT_EQ(out.data()[3 * i], 10);
      ASSERT_EQ(out.data()[3 * i + 1], 128);
      ASSERT_EQ(out.data()[3 * i + 2], 250);
    }
  }
  // A one-pixel checkerboard halved: averaging filters give mid grey,
  // nearest picks one of the two.
  Raster board = *Raster::allocate(64, 64, Channels::grey, Sample::u8);
  for (std::uint32_t y = 0; y < 64; ++y)
    for (std::uint32_t x = 0; x < 64; ++x) board.row(y)[x] = (x + y) % 2 ? 255 : 0;
  for (Filter filter : {Filter::triangle, Filter::lanczos3}) {
    Raster half = *resample(board, 32, 32, filter);
    // The mean of 0 and 255 is 127.5; the margin of 2 allows for rounding and the filter's shape.
    EXPECT_NEAR(half.row(16)[16], 128, 2);
  }
  Raster picked = *resample(board, 32, 32, Filter::nearest);
  EXPECT_TRUE(picked.row(16)[16] == 0 || picked.row(16)[16] == 255);

  // Nearest enlargement repeats source pixels.
  Raster small = noise(100, 50, Channels::rgb, Sample::u8);
  // The longer side becomes the limit, for small pictures as well as large ones: 100 x 50 grows to
  // 512 x 256, and 6000 x 4000 shrinks to 1024 x 682.7, rounded to 683.
  EXPECT_EQ(fit_box(100, 50, 512), (Size{512, 256}));
  EXPECT_EQ(fit_box(6000, 4000, 1024), (Size{1024, 683}));
  Raster big = *resample(small, 512, 256, Filter::nearest);
  for (std::uint32_t y = 0; y < 256; ++y)
    for (std::uint32_t x = 0; x < 512; ++x) {
      // Nearest takes the source pixel under the centre of the output pixel. Column 0 maps to
      // 0.098, so 0, and column 511 to 99.9, so 99, which stays inside the 100 columns.
      const std::uint32_t sx = std::uint32_t((float(x) + 0.5f) * (100.0f / 512.0f));
      const std::uint32_t sy = std::uint32_t((float(y) + 0.5f) * (50.0f / 256.0f));
      ASSERT_EQ(std::memcmp(big.row(y) + 3 * x, small.row(sy) + 3 * sx, 3), 0);
    }

  // 16-bit and float layouts resample in their own layout; floats stay in 0..1.
  Raster deep = *apply_edits(noise(80, 60, Channels::rgba, Sample::u16), records::Sidecar{}, Resize{"longEdge", 40, false});
  EXPECT_EQ(deep.width(), 40u);
  EXPECT_EQ(deep.height(), 30u);
  EXPECT_EQ(deep.sample(), Sample::u16);
  // The noise goes outside 0..1 and lanczos3 has negative weights, so results can only stay in
  // range if they are clamped.
  Raster floats = *resample(noise(80, 60, Channels::rgb, Sample::f32), 20, 15, Filter::lanczos3);
  for (std::size_t i = 0; i < std::size_t(20) * 15 * 3; ++i) {
    ASSERT_GE(floats.samples<float>()[i], 0.0f);
    ASSERT_LE(floats.samples<float>()[i], 1.0f);
  }
}

TEST(Resampling, BandsOfRowsReadTheRightSourceRows) {
  // Output rows are made in bands that each filter the source rows they read
  // (8-bit RGB several at a time); nearest sampling skips rows, and shows
  // whether every band read the rows it should.
  for (Sample sample : {Sample::u16, Sample::u8}) {
    const Raster input = noise(301, 997, Channels::rgb, sample, 3);
    // Bytes per pixel: three samples of two bytes or of one.
    const std::size_t pixel = sample == Sample::u16 ? 6 : 3;
    const Raster out = *resample(input, 97, 331, Filter::nearest);
    for (std::uint32_t y = 0; y < 331; ++y)
      for (std::uint32_t x = 0; x < 97; ++x) {
        const std::uint32_t sx = std::uint32_t((float(x) + 0.5f) * (301.0f / 97.0f));
        // One output row covers about 3.01 source rows, so rows 0, 1 and 2 read source rows 1, 4
        // and 7. Each source row is different noise, so a band starting at a wrong row fails the
        // comparison.
        const std::uint32_t sy = std::uint32_t((float(y) + 0.5f) * (997.0f / 331.0f));
        ASSERT_EQ(std::memcmp(out.row(y) + pixel * x, input.row(sy) + pixel * sx, pixel), 0) << x << "," << y;
      }
  }
}

TEST(Resampling, RowsFilteredSeveralAtOnceComeOutAsOneAtATime) {
  // Random taps (negative weights too) over random rows, filtered two at a
  // time against one at a time; widths and counts that leave every tail of
  // the side-by-side and four-pixel loops. Each row ends where readable
  // memory ends.
  using namespace separable;
  if (rows_at_once() == RowsAtOnce::one) GTEST_SKIP() << "this processor filters one row at a time";
  // The output widths leave remainders 0, 1, 2 and 3 when divided by four. taps must not exceed
  // in_width, or the subtraction that bounds the first tap would wrap.
  struct Case {
    std::uint32_t in_width, out_width, taps;
  } cases[] = {{2000, 512, 5}, {1999, 511, 5}, {13, 29, 2}, {7, 3, 3}, {6, 6, 1}, {5, 2, 5}, {1, 1, 1}, {9, 1, 9}};
  std::mt19937 random(5);
  std::vector<std::unique_ptr<testing::ReadableEnd>> guarded;
  // One block for each of up to seven rows, as all rows of a call must be readable together. 6000
  // bytes is the widest row, 2000 pixels of 3 bytes.
  for (int r = 0; r < 7; ++r) guarded.push_back(std::make_unique<testing::ReadableEnd>(6000));
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.in_width) + " to " + std::to_string(c.out_width));
    Taps h;
    h.uniform = c.taps;
    std::uniform_real_distribution<float> weight(-1.0f, 1.0f);
    for (std::uint32_t o = 0; o < c.out_width; ++o) {
      // The upper bound is inclusive, so the last tap can fall on the row's last pixel, right
      // before the end of readable memory, but not beyond it.
      h.first.push_back(std::uniform_int_distribution<std::uint32_t>(0, c.in_width - c.taps)(random));
      h.count.push_back(c.taps);
      // Must be stored before this output pixel's weights are added: it is the index of the first
      // of them in the shared weights list.
      h.offset.push_back(h.weights.size());
      for (std::uint32_t k = 0; k < c.taps; ++k) h.weights.push_back(weight(random));
    }
    const std::size_t out_samples = std::size_t(c.out_width) * 3;
    std::vector<float> scratch(std::size_t(c.in_width) * 3 + 4);
    // Odd counts leave one row without a partner, which then has to go through the leftover path
    // of the two-row code.
    for (std::uint32_t count = 1; count <= 7; ++count) {
      const std::uint8_t* in[7];
      std::vector<std::uint8_t> bytes(std::size_t(c.in_width) * 3);
      for (std::uint32_t r = 0; r < count; ++r) {
        for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
        in[r] = reinterpret_cast<const std::uint8_t*>(guarded[r]->place(bytes.data(), bytes.size()));
      }
      std::vector<std::vector<float>> expected(count, std::vector<float>(out_samples));
      float* expected_rows[7];
      for (std::uint32_t r = 0; r < count; ++r) expected_rows[r] = expected[r].data();
      // Sets the reference with the one-row path, from the same input rows and taps that the
      // paired call gets below.
      filter_rows<std::uint8_t, 3>(in, expected_rows, count, c.in_width, scratch.data(), h, c.out_width,
                                   RowsAtOnce::one);
      // Filled with -7 so that a sample the two-row code fails to write shows up as a difference.
      std::vector<std::vector<float>> got(count, std::vector<float>(out_samples, -7.0f));
      float* got_rows[7];
      for (std::uint32_t r = 0; r < count; ++r) got_rows[r] = got[r].data();
      filter_rows<std::uint8_t, 3>(in, got_rows, count, c.in_width, scratch.data(), h, c.out_width, RowsAtOnce::two);
      // Compares bits, with no tolerance: both paths have to add the products in ways that round
      // the same, so the choice of processor does not change a picture.
      for (std::uint32_t r = 0; r < count; ++r)
        ASSERT_EQ(std::memcmp(got[r].data(), expected[r].data(), out_samples * sizeof(float)), 0)
            << count << " rows two at a time, row " << r;
    }
  }
}

}  // namespace
}  // namespace quorvel::pipeline
