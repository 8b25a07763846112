#pragma once
// The geometric edits, in the order they are applied: the quarter turn, the
// free straightening rotation (Catmull-Rom bicubic, optionally zoomed so that
// no empty corner shows), and the crop given as fractions of the picture.

#include <cstdint>
#include <memory>

#include "core/result.h"
#include "pipeline/image/raster.h"
#include "records/sidecar.h"

namespace quorvel::pipeline {

// `degrees` reduced into 0..359: 90 turns clockwise, 180 half way round, 270
// counter-clockwise; anything else leaves the raster as it is.
Result<Raster> turn(const Raster& raster, std::int32_t degrees);
// Whether `turn` changes a raster for these degrees.
bool turns(std::int32_t degrees);

// Angles whose magnitude is below this leave the picture untouched.
inline constexpr float kMinimumRotation = 0.01f;

// What every row of a free rotation shares. The source is RGB or RGBA with 8-
// or 16-bit samples (a missing alpha counts as the maximum); pixel (x, y)
// sits at its integer position. A row may be computed in part: `columns`
// pixels from `first_column` of the canvas on.
struct RotationParams {
  std::uint32_t first_column = 0, columns = 0;
  float source_cx = 0, source_cy = 0;  // W × 0.5, H × 0.5
  float target_cx = 0, target_cy = 0;  // W' × 0.5, H' × 0.5
  float zoom = 1;
  float cos = 1, sin = 0;
  float source_width = 0, source_height = 0;
  const Raster* source = nullptr;
};

// One output row of a rotation into `out` (RGBA pixels). Outside the source
// (the last column and row band included) pixels are transparent black.
void rotate_rows_rgba8(std::uint32_t y, const RotationParams& params, std::uint8_t* out);
void rotate_rows_rgba16(std::uint32_t y, const RotationParams& params, std::uint16_t* out);

struct RotatedCanvas {
  std::uint32_t width = 0, height = 0;
  float zoom = 1;
};
// With `fill` the canvas keeps the picture's size and the picture is zoomed
// until no corner shows; without it the canvas grows to hold the whole turned
// picture.
RotatedCanvas rotated_canvas(std::uint32_t width, std::uint32_t height, float cos, float sin, bool fill);

// The whole rotation of a raster as it is turned: the canvas, and the source
// in a layout the row kernels read (a 16-bit raster in 16 bits, every other
// one in 8; converted to RGBA only when it is neither RGB nor RGBA).
class FreeRotation {
 public:
  static Result<FreeRotation> prepare(const Raster& raster, float degrees, bool fill);
  const RotatedCanvas& canvas() const { return canvas_; }
  Sample sample() const { return params_.source->sample(); }
  // `columns` RGBA pixels of canvas row y from `first_column` on.
  void row(std::uint32_t y, std::uint32_t first_column, std::uint32_t columns, std::uint8_t* out) const;

 private:
  FreeRotation() = default;
  std::shared_ptr<Raster> converted_;
  RotatedCanvas canvas_;
  RotationParams params_;
};

// A 16-bit raster turns in RGBA16, every other one in RGBA8. Positive angles
// turn clockwise as seen on screen.
Result<Raster> rotate_free(const Raster& raster, float degrees, bool fill);

struct CropBox {
  std::uint32_t x = 0, y = 0, width = 0, height = 0;
  bool operator==(const CropBox&) const = default;
};
// The crop's fractions in whole pixels of a width × height raster, clipped to
// it; a crop that starts at the right or bottom edge is left with no width or
// height.
CropBox crop_box(std::uint32_t width, std::uint32_t height, const records::CropRect& crop);

inline constexpr const char* kCropOutside = "切り抜き範囲が画像の外にあります";
// Fails with kCropOutside for a box without width or height.
Result<Raster> crop(const Raster& raster, const CropBox& box);

}  // namespace quorvel::pipeline
