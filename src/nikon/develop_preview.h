#pragma once
// The picture the viewer shows for a NEF/NRW file developed with its Nikon
// settings: a cached render, turned and cropped when a transform is given.

#include <optional>
#include <string>

#include "core/result.h"
#include "records/sidecar.h"

namespace quorvel::nikon {

Result<std::string> develop_nikon_preview(const std::string& image_path, const records::NikonDevelop& settings,
                                          const std::optional<records::Transform>& transform, bool full_resolution);

}  // namespace quorvel::nikon
