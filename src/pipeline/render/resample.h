#pragma once
// Separable resampling to an exact size: each axis in turn, every output sample
// a normalised weighted sum of the source samples under the filter, whose
// support widens with the reduction factor so that a reduction averages
// instead of skipping. Straight (not premultiplied) alpha; the layout stays.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "core/result.h"
#include "pipeline/image/raster.h"
#include "pipeline/render/scaler.h"

namespace quorvel::pipeline {

enum class Filter {
  nearest,   // the source pixel under the output pixel's centre
  triangle,  // linear, support 1
  lanczos3,  // windowed sinc, support 3
};

// A new raster of width × height (a plain copy when the size is unchanged).
Result<Raster> resample(const Raster& source, std::uint32_t width, std::uint32_t height, Filter filter);

// `resample` of 16-bit RGB fed one source row at a time, top to bottom: each
// output row is handed to the sink as soon as the source rows under it have
// come, and source rows are let go once no later output row needs them. The
// sums are those of `resample`, so the samples are the same, without the
// whole picture in memory.
class RowResampler {
 public:
  using RowSink = std::function<Status(std::uint32_t y, const std::uint16_t* rgb16)>;
  static Result<RowResampler> create(std::uint32_t in_width, std::uint32_t in_height, std::uint32_t out_width,
                                     std::uint32_t out_height, Filter filter);
  RowResampler();
  ~RowResampler();
  RowResampler(RowResampler&&) noexcept;
  RowResampler& operator=(RowResampler&&) noexcept;

  // Source row number n (the n-th call), in_width × 3 samples.
  Status push(const std::uint16_t* row, const RowSink& sink);

  // The two halves of `push`, for filtering rows on several threads: the
  // horizontal pass of one row into `filtered` (filtered_samples() floats),
  // with `scratch` of scratch_samples() floats; then, in row order, push_filtered.
  std::size_t filtered_samples() const;
  std::size_t scratch_samples() const;
  void filter(const std::uint16_t* row, float* filtered, float* scratch) const;
  Status push_filtered(std::vector<float> filtered, const RowSink& sink);

  struct Plan;

 private:
  std::unique_ptr<Plan> plan_;
};

// The size that fits into box × box keeping the aspect ratio, in 32-bit
// floats: ratio = min(box / width, box / height), each side round(side ×
// ratio), at least 1. Small images are enlarged.
Size fit_box(std::uint32_t width, std::uint32_t height, std::uint32_t box);

}  // namespace quorvel::pipeline
