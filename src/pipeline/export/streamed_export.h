#pragma once
// The bulk JPEG road in rows. A colour JPEG exported as JPEG with at most a
// crop and a resize (no turn, straightening or develop, stored upright) goes
// from the decoder through the conversion to sRGB, the crop and the resize
// straight into the encoder one row at a time: the picture is never whole in
// memory, and the file written is the one the whole-picture road writes.

#include <optional>
#include <string>

#include "core/result.h"
#include "pipeline/export/export_request.h"
#include "records/sidecar.h"

namespace quorvel::pipeline {

// The written target, or none when the request is not one this road takes
// (the caller runs the whole-picture road, which reports its own failures).
Result<std::optional<std::string>> export_jpeg_in_rows(const ExportRequest& request, const std::string& target,
                                                       const records::Sidecar& normalised);

}  // namespace quorvel::pipeline
