#include "pipeline/image/layouts.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "pipeline/image/render_math.h"

namespace quorvel::pipeline {

namespace {

// Below this many bytes of work a row loop stays on the calling thread.
constexpr std::size_t kParallelWork = std::size_t(1) << 16;

template <class T> struct Max;
template <> struct Max<std::uint8_t> { static constexpr std::uint16_t value = 255; };
template <> struct Max<std::uint16_t> { static constexpr std::uint16_t value = 65535; };

template <class Out> Out sample_from(std::uint8_t v);
template <class Out> Out sample_from(std::uint16_t v);
template <class Out> Out sample_from(float v);

template <> inline std::uint8_t sample_from<std::uint8_t>(std::uint8_t v) { return v; }
template <> inline std::uint16_t sample_from<std::uint16_t>(std::uint8_t v) { return std::uint16_t(v * 257u); }
template <> inline std::uint8_t sample_from<std::uint8_t>(std::uint16_t v) {
  return static_cast<std::uint8_t>((std::uint32_t(v) + 128) / 257);
}
template <> inline std::uint16_t sample_from<std::uint16_t>(std::uint16_t v) { return v; }
template <> inline std::uint8_t sample_from<std::uint8_t>(float v) { return quantize_u8(clamp01(v) * 255.0f); }
template <> inline std::uint16_t sample_from<std::uint16_t>(float v) { return quantize_u16(clamp01(v) * 65535.0f); }

template <class In, class Out>
void convert_pixels(const In* in, unsigned n, std::uint32_t pixels, Out* out, unsigned m) {
  const bool grey = n <= 2, source_alpha = n == 2 || n == 4, target_alpha = m == 4;
  for (std::uint32_t x = 0; x < pixels; ++x, in += n, out += m) {
    out[0] = sample_from<Out>(in[0]);
    out[1] = sample_from<Out>(in[grey ? 0 : 1]);
    out[2] = sample_from<Out>(in[grey ? 0 : 2]);
    if (target_alpha) out[3] = source_alpha ? sample_from<Out>(in[n - 1]) : Out(Max<Out>::value);
  }
}

template <class In>
void convert_from(const In* in, unsigned n, std::uint32_t pixels, std::uint8_t* out, Layout to) {
  const unsigned m = static_cast<unsigned>(to.channels);
  if (to.sample == Sample::u8) convert_pixels(in, n, pixels, out, m);
  else convert_pixels(in, n, pixels, reinterpret_cast<std::uint16_t*>(out), m);
}

}  // namespace

Result<Raster> convert_layout(const Raster& source, Channels channels, Sample sample) {
  if (sample == Sample::f32 || channels == Channels::grey || channels == Channels::grey_alpha)
    return fail("unsupported working layout " + layout_name(channels, sample));
  if (source.channels() == channels && source.sample() == sample) return source.clone();
  auto out = QV_TRY(Raster::allocate(source.width(), source.height(), channels, sample));
  const Layout from = layout_of(source), to{channels, sample};
  for_each_row(source.height(), source.row_bytes(),
               [&](std::uint32_t y) { convert_row(source.row(y), from, source.width(), out.row(y), to); });
  return out;
}

void convert_row(const std::uint8_t* in, Layout from, std::uint32_t pixels, std::uint8_t* out, Layout to) {
  const unsigned n = static_cast<unsigned>(from.channels);
  switch (from.sample) {
    case Sample::u8: convert_from(in, n, pixels, out, to); break;
    case Sample::u16: convert_from(reinterpret_cast<const std::uint16_t*>(in), n, pixels, out, to); break;
    case Sample::f32: convert_from(reinterpret_cast<const float*>(in), n, pixels, out, to); break;
  }
}

void for_each_row_block(std::uint32_t height, std::size_t work_per_row,
                        const std::function<void(std::uint32_t, std::uint32_t)>& body) {
  if (std::size_t(height) * work_per_row < kParallelWork || height < 2) {
    body(0, height);
    return;
  }
  tbb::parallel_for(tbb::blocked_range<std::uint32_t>(0, height),
                    [&](const tbb::blocked_range<std::uint32_t>& rows) { body(rows.begin(), rows.end()); });
}

}  // namespace quorvel::pipeline
