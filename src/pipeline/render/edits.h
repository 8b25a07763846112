#pragma once
// The one renderer of an edit record onto a decoded image: quarter turn, free
// rotation, crop, tone development and, for exports, a final resize, always in
// this order. Every picture that must carry the user's edits in pixels comes
// from here.

#include <cstdint>
#include <optional>
#include <string>

#include "core/result.h"
#include "pipeline/image/raster.h"
#include "pipeline/render/scaler.h"
#include "records/sidecar.h"

namespace quorvel::pipeline {

struct Resize {
  std::string mode;  // "percent" or "longEdge"; any other text: no resize
  float value = 0;   // percent, or pixels of the long edge
  bool no_upscale = false;
};

// The size a resize asks for a width × height raster; none when it leaves the
// raster as it is.
std::optional<Size> resize_target(std::uint32_t width, std::uint32_t height, const Resize& resize);

// The record is used as given (callers normalise it when they want to). The
// layout stays unless a step changes it: RGBA after a free rotation, RGB after
// a develop that is not the identity. Fails only when memory runs out or the
// crop leaves no pixel.
Result<Raster> apply_edits(Raster&& image, const records::Sidecar& record,
                           const std::optional<Resize>& resize = std::nullopt);
// The same without giving up the input (an unchanged image is copied).
Result<Raster> apply_edits(const Raster& image, const records::Sidecar& record,
                           const std::optional<Resize>& resize = std::nullopt);
// apply_edits without a resize, converted to 8-bit RGB as the edited previews
// need it (16-bit samples (v + 128) / 257, alpha dropped) in the same pass.
Result<Raster> apply_edits_rgb8(const Raster& image, const records::Sidecar& record);

}  // namespace quorvel::pipeline
