#pragma once
// Area-averaging resampling: every output pixel is the mean of the source area
// it covers, weighted by how much of each source pixel falls inside it. Works
// for every raster layout and also enlarges.

#include <cstdint>
#include <memory>

#include "core/result.h"
#include "pipeline/image/raster.h"

namespace quorvel::pipeline {

Result<Raster> resize_area(const Raster& source, std::uint32_t width, std::uint32_t height);

// `resize_area` of 8-bit RGB fed one source row at a time, top to bottom, so
// that a decoder's rows are reduced while they are still in the processor's
// caches and the whole picture is never in memory. The same rows give the
// samples of `resize_area`.
class AreaRowReducer {
 public:
  static Result<AreaRowReducer> create(std::uint32_t in_width, std::uint32_t in_height, std::uint32_t out_width,
                                       std::uint32_t out_height);
  AreaRowReducer();
  ~AreaRowReducer();
  AreaRowReducer(AreaRowReducer&&) noexcept;
  AreaRowReducer& operator=(AreaRowReducer&&) noexcept;

  // The next `rows` source rows, in_width × 3 samples each, one after another.
  // Several rows pushed together are reduced several at a time.
  Status push(const std::uint8_t* rgb, std::uint32_t rows = 1);
  // The reduced picture, once every source row has come.
  Result<Raster> finish();

  struct Plan;

 private:
  std::unique_ptr<Plan> plan_;
};

struct Size {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const Size&) const = default;
};

// The size that fits within box × box keeping the aspect ratio: factor =
// min(box / width, box / height), each side round(side × factor), at least 1.
Size fit_within(std::uint32_t width, std::uint32_t height, std::uint32_t box);

}  // namespace quorvel::pipeline
