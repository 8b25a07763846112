#pragma once
// The turn, free rotation and crop of an image as NX Studio keeps them: the
// filters nik::Rotate, nik::Straighten and nik::Crop of its adjustment history
// (the crop in pixels) and the application data item app:orientation.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "nikon/sdk_launch.h"
#include "records/sidecar.h"

namespace quorvel::nikon {

struct CropPoints {
  std::int32_t x0 = -1, y0 = -1, x1 = -1, y1 = -1;
  bool operator==(const CropPoints&) const = default;
};

// `width` and `height`: the image as displayed.
Result<CropPoints> crop_to_pixels(const records::Transform& transform, std::uint32_t width, std::uint32_t height);

Result<std::string> write_transform_history(std::string_view develop_xml, const records::Transform& transform,
                                            const std::optional<Dimensions>& size);

}  // namespace quorvel::nikon
