/*
 * Applies an edit record to a picture in stages. A quarter turn makes its own raster; rotation,
 * crop and develop then share one pass over the output rows; resampling and any remaining layout
 * conversion come last. The public functions differ only in whether the input may be moved from,
 * whether a resize is possible and whether 8-bit RGB is required.
 */
#include "pipeline/render/edits.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "pipeline/render/geometry.h"
#include "pipeline/image/layouts.h"
#include "pipeline/image/limits.h"
#include "pipeline/image/render_math.h"
#include "pipeline/render/resample.h"
#include "pipeline/render/tone.h"

namespace quorvel::pipeline {

namespace {

// The free rotation, the crop and the develop run as one pass over the rows
// of the result: each row is rotated (only the columns the crop keeps), then
// developed (straight to 8 bits when 8-bit RGB is asked for), or converted.
// Every pixel goes through the same operations as in separate steps, so the
// result is the same; the pass only saves the full-size pictures in between.
Result<Raster> rotate_crop_develop(const Raster& source, const records::Sidecar& record, bool rgb8) {
  const records::Transform& t = record.transform;
  const bool rotating = ::fabsf(t.rotation) >= kMinimumRotation;
  const bool developing = !develop_is_identity(record.develop);

  std::optional<FreeRotation> rotation;
  Layout produced = layout_of(source);  // what the geometric steps hand on
  std::uint32_t width = source.width(), height = source.height();
  if (rotating) {
    // The rotation keeps a pointer to `source` unless it had to convert it, so `source` must
    // outlive the row pass. The crop below is measured on the rotated canvas, not on the source.
    rotation = QV_TRY(FreeRotation::prepare(source, t.rotation, t.fill_rotation));
    produced = {Channels::rgba, rotation->sample()};
    width = rotation->canvas().width;
    height = rotation->canvas().height;
  }
  const CropBox box = t.crop ? crop_box(width, height, *t.crop) : CropBox{0, 0, width, height};
  // A crop starting at the far edge leaves nothing: x = 1.0 on 1200 columns gives box.x = 1200 and
  // a width of 0.
  if (box.width == 0 || box.height == 0) return fail(kCropOutside);

  Layout delivered = produced;
  if (developing) delivered = {Channels::rgb, rgb8 ? Sample::u8 : ToneDevelop::output_sample(produced.sample)};
  else if (rgb8) delivered = {Channels::rgb, Sample::u8};
  Raster out = QV_TRY(Raster::allocate(box.width, box.height, delivered.channels, delivered.sample));

  const std::optional<ToneDevelop> tone = developing ? std::optional<ToneDevelop>(record.develop) : std::nullopt;
  // A rotated row waits in its own buffer when something still follows.
  const bool rotated_aside = rotating && (developing || produced != delivered);
  // Estimated cost of one row: 1000 columns of 8-bit RGBA count as 4000, and as 512,000 when both
  // rotated and developed.
  const std::size_t work = pixel_bytes(produced) * box.width * (rotating ? 16 : 1) * (developing ? 8 : 1);
  std::atomic<bool> out_of_memory = false;
  for_each_row_block(box.height, work, [&](std::uint32_t first, std::uint32_t end) {
    std::vector<std::uint8_t> rotated;
    try {
      if (rotated_aside) rotated.resize(pixel_bytes(produced) * box.width);
    } catch (const std::bad_alloc&) {
      // The block only raises the flag and leaves its rows unfilled; the test after the loop turns
      // that into an error, so the incomplete raster is never returned.
      out_of_memory = true;
      return;
    }
    for (std::uint32_t y = first; y < end; ++y) {
      std::uint8_t* target = out.row(y);
      const std::uint8_t* pixels;
      if (rotating) {
        std::uint8_t* into = rotated_aside ? rotated.data() : target;
        // Source and canvas rows are offset by the crop, while output rows start at 0.
        rotation->row(box.y + y, box.x, box.width, into);
        pixels = into;
      } else {
        pixels = source.row(box.y + y) + std::size_t(box.x) * source.pixel_bytes();
      }
      if (developing) tone->row(pixels, produced.channels, produced.sample, box.width, target, rgb8);
      else if (produced != delivered) convert_row(pixels, produced, box.width, target, delivered);
      else if (pixels != target) std::memcpy(target, pixels, out.row_bytes());
    }
  });
  if (out_of_memory) return fail(kOutOfMemory);
  return out;
}

// `owned` is either null or the same raster as `source`. It is moved from only when no turn,
// rotation, crop or develop applies.
Result<Raster> render(const Raster& source, Raster* owned, const records::Sidecar& record,
                      const std::optional<Resize>& resize, bool rgb8) {
  const records::Transform& t = record.transform;
  Raster turned;
  const Raster* current = &source;
  if (turns(t.orientation_rotation)) {
    turned = QV_TRY(turn(source, t.orientation_rotation));
    current = &turned;
  }
  const bool reshaping = ::fabsf(t.rotation) >= kMinimumRotation || t.crop || !develop_is_identity(record.develop);
  Raster edited;
  // With a resize to follow, the reduction to 8 bits waits until after resampling, so the filter
  // works on the full sample depth.
  if (reshaping) edited = QV_TRY(rotate_crop_develop(*current, record, rgb8 && !resize));
  else if (current == &turned) edited = std::move(turned);
  else if (owned) edited = std::move(*owned);
  else edited = QV_TRY(source.clone());

  if (resize)
    if (auto size = resize_target(edited.width(), edited.height(), *resize))
      edited = QV_TRY(resample(edited, size->width, size->height, Filter::lanczos3));
  // Still needed for pictures that skipped the row pass or were resized.
  if (rgb8 && !(edited.channels() == Channels::rgb && edited.sample() == Sample::u8))
    edited = QV_TRY(convert_layout(edited, Channels::rgb, Sample::u8));
  return edited;
}

}  // namespace

// Works out both sides from one number. Percent scales each side on its own: 50 percent of 301 ×
// 200 is 151 × 100, halves rounding up. A long edge of 1500 turns 6000 × 4000 into 1500 × 1000.
std::optional<Size> resize_target(std::uint32_t width, std::uint32_t height, const Resize& resize) {
  const float w = float(width), h = float(height);
  std::uint32_t nw = width, nh = height;
  if (resize.mode == "percent") {
    const float s = resize.value / 100.0f;
    if (s <= 0.0f || ::fabsf(s - 1.0f) < 0.0001f || (s > 1.0f && resize.no_upscale)) return std::nullopt;
    nw = u32_saturating(max_f(round_half_away(w * s), 1.0f));
    nh = u32_saturating(max_f(round_half_away(h * s), 1.0f));
  } else if (resize.mode == "longEdge") {
    const std::uint32_t edge = u32_saturating(round_half_away(resize.value));
    // Without `no_upscale`, an edge longer than the picture enlarges it.
    if (edge == 0 || (edge >= std::max(width, height) && resize.no_upscale)) return std::nullopt;
    const float l = float(edge);
    if (width >= height) {
      nw = edge;
      nh = u32_saturating(round_half_away((h * l) / w));
    } else {
      nh = edge;
      nw = u32_saturating(round_half_away((w * l) / h));
    }
  } else {
    return std::nullopt;
  }
  if (nw == width && nh == height) return std::nullopt;
  // The short side can round to 0 in long-edge mode: 10000 × 1 at edge 100 gives 0.01, which is
  // raised to 1.
  return Size{std::max(nw, 1u), std::max(nh, 1u)};
}

Result<Raster> apply_edits(Raster&& image, const records::Sidecar& record, const std::optional<Resize>& resize) {
  // Passing the image in both roles lets an unedited picture be moved out without a copy.
  return render(image, &image, record, resize, false);
}

Result<Raster> apply_edits(const Raster& image, const records::Sidecar& record, const std::optional<Resize>& resize) {
  return render(image, nullptr, record, resize, false);
}

Result<Raster> apply_edits_rgb8(const Raster& image, const records::Sidecar& record) {
  return render(image, nullptr, record, std::nullopt, true);
}

}  // namespace quorvel::pipeline
