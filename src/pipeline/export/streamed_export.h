#pragma once
// The JPEG road in bands of rows. A colour JPEG stored upright, exported as
// JPEG with any edits but a quarter turn, goes from the decoder through the
// conversion to sRGB, the crop, the develop and the resize straight into the
// encoder a band of rows at a time. Without a free rotation the picture is
// never whole in memory; a free rotation reads its source anywhere, so then
// the decoded picture is held (in 16-bit RGB) while the turned, cropped,
// developed and resized rows are made a band at a time. The file written is
// the one the whole-picture road writes.

#include <optional>
#include <string>

#include "core/result.h"
#include "pipeline/export/export_request.h"
#include "pipeline/export/export_source.h"
#include "records/sidecar.h"

namespace quorvel::pipeline {

// The written target, or none when the request is not one this road takes
// (the caller runs the whole-picture road, which reports its own failures).
Result<std::optional<std::string>> export_jpeg_in_rows(const ExportRequest& request, const ExportSource& source,
                                                       const std::string& target, const records::Sidecar& normalised);

}  // namespace quorvel::pipeline
