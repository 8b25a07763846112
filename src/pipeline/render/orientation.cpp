/*
 * Turns and mirrors pixels by working backwards: for each output pixel, in row order, the code
 * finds the source pixel that lands there and copies it whole. apply_orientation settles the
 * output size and picks a copy loop whose pixel size is a compile-time constant. Bytes are only
 * moved, so sample values come through unchanged.
 */
#include "pipeline/render/orientation.h"

#include <cstring>

#include "container/exif_orientation.h"

namespace quorvel::pipeline {

namespace {

struct Mapping {
  // Source coordinates of the output pixel (x, y) for an output of size w × h
  // drawn from a source of size sw × sh.
  std::uint32_t orientation;
  // For case 6 and a 3 × 2 source the output is 2 × 3, and output (0, 0) reads source (0, 1): the
  // bottom left corner, which a clockwise quarter turn brings to the top left.
  void source(std::uint32_t x, std::uint32_t y, std::uint32_t sw, std::uint32_t sh, std::uint32_t& sx,
              std::uint32_t& sy) const {
    switch (orientation) {
      case 2: sx = sw - 1 - x; sy = y; break;
      case 3: sx = sw - 1 - x; sy = sh - 1 - y; break;
      case 4: sx = x; sy = sh - 1 - y; break;
      case 5: sx = y; sy = x; break;                    // transpose
      case 6: sx = y; sy = sh - 1 - x; break;           // 90° clockwise
      case 7: sx = sw - 1 - y; sy = sh - 1 - x; break;  // transverse
      case 8: sx = sw - 1 - y; sy = x; break;           // 270° clockwise
      default: sx = x; sy = y; break;
    }
  }
};

template <std::size_t N>
void remap(const Raster& src, Raster& dst, Mapping m) {
  const std::uint32_t sw = src.width(), sh = src.height();
  const std::size_t src_row = src.row_bytes();
  for (std::uint32_t y = 0; y < dst.height(); ++y) {
    std::uint8_t* out = dst.row(y);
    for (std::uint32_t x = 0; x < dst.width(); ++x, out += N) {
      std::uint32_t sx, sy;
      m.source(x, y, sw, sh, sx, sy);
      std::memcpy(out, src.data() + src_row * sy + std::size_t(sx) * N, N);
    }
  }
}

}  // namespace

Result<Raster> apply_orientation(Raster raster, std::uint32_t orientation) {
  if (orientation < 2 || orientation > 8) return raster;
  // Mappings 5 to 8 take sx from y, so the output must be as wide as the source is high. With
  // unswapped sides, sh - 1 - x could wrap below zero.
  const bool swap = swaps_sides(orientation);
  auto out = QV_TRY(Raster::allocate(swap ? raster.height() : raster.width(),
                                     swap ? raster.width() : raster.height(), raster.channels(),
                                     raster.sample()));
  const Mapping m{orientation};
  // Each size gets its own loop so that the memcpy length is constant; 16-bit RGB, for instance,
  // has 3 × 2 = 6 bytes.
  switch (raster.pixel_bytes()) {
    case 1: remap<1>(raster, out, m); break;
    case 2: remap<2>(raster, out, m); break;
    case 3: remap<3>(raster, out, m); break;
    case 4: remap<4>(raster, out, m); break;
    case 6: remap<6>(raster, out, m); break;
    case 8: remap<8>(raster, out, m); break;
    case 12: remap<12>(raster, out, m); break;
    case 16: remap<16>(raster, out, m); break;
    default: return fail("unsupported pixel size");
  }
  return out;
}

}  // namespace quorvel::pipeline
