#pragma once
// One image exported with its edits as a new file: the output name, the road
// that brings the source's pixels into memory (by output kind and source
// kind), the conversion to sRGB for JPEG output, the edits and resize, and
// the writer of the output kind.

#include <string>

#include "core/result.h"
#include "pipeline/export/encoders.h"
#include "pipeline/export/export_request.h"

namespace quorvel::pipeline {

// outputDir/stem.ext, or with append the first free stem_N.ext (N from 2).
std::string choose_export_target(const std::string& image_path, const std::string& output_dir, ExportFormat format,
                                 bool append_if_exists);

// The written file's path.
Result<std::string> export_image_file(const ExportRequest& request);

}  // namespace quorvel::pipeline
