#pragma once
// Conversions into the working layouts of edit rendering (8- or 16-bit RGB and
// RGBA). They only widen the channel count (a grey value fills R, G and B; a
// missing alpha is the maximum), drop alpha, or change the sample type: 8-bit
// to 16-bit by ×257, 16-bit to 8-bit by (v + 128) / 257, floats clamped to
// 0..1, scaled and rounded.

#include <cstddef>
#include <cstdint>
#include <functional>

#include "core/result.h"
#include "pipeline/image/raster.h"

namespace quorvel::pipeline {

struct Layout {
  Channels channels = Channels::rgb;
  Sample sample = Sample::u8;
  bool operator==(const Layout&) const = default;
};

inline Layout layout_of(const Raster& r) { return {r.channels(), r.sample()}; }
inline std::size_t pixel_bytes(Layout l) { return std::size_t(l.channels) * std::size_t(l.sample); }

// Into RGB or RGBA with 8- or 16-bit samples.
Result<Raster> convert_layout(const Raster& source, Channels channels, Sample sample);

inline Result<Raster> to_rgba8(const Raster& source) { return convert_layout(source, Channels::rgba, Sample::u8); }
inline Result<Raster> to_rgba16(const Raster& source) { return convert_layout(source, Channels::rgba, Sample::u16); }
inline Result<Raster> to_rgb16(const Raster& source) { return convert_layout(source, Channels::rgb, Sample::u16); }

// `pixels` pixels of one row from layout `from` into layout `to` (RGB or RGBA,
// 8- or 16-bit).
void convert_row(const std::uint8_t* in, Layout from, std::uint32_t pixels, std::uint8_t* out, Layout to);

// Rows 0 .. height − 1 in blocks [first, end) that run as parallel tasks when
// the work is large enough; each row is computed the same way whichever
// thread takes it, so the result does not depend on the split.
void for_each_row_block(std::uint32_t height, std::size_t work_per_row,
                        const std::function<void(std::uint32_t first, std::uint32_t end)>& body);

inline void for_each_row(std::uint32_t height, std::size_t work_per_row, const std::function<void(std::uint32_t)>& body) {
  for_each_row_block(height, work_per_row, [&](std::uint32_t first, std::uint32_t end) {
    for (std::uint32_t y = first; y < end; ++y) body(y);
  });
}

}  // namespace quorvel::pipeline
