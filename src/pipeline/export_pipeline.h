#pragma once
// One image exported with its edits as a new file: the output name, the road
// that brings the source's pixels into memory (by output kind and source
// kind), the conversion to sRGB for JPEG output, the edits and resize, and
// the writer of the output kind.

#include <cstdint>
#include <optional>
#include <string>

#include "core/result.h"
#include "pipeline/edits.h"
#include "pipeline/encoders.h"
#include "pipeline/export_jpeg.h"
#include "pipeline/raster.h"
#include "records/sidecar.h"

namespace quorvel::pipeline {

struct ExportRequest {
  std::string image_path;
  records::Sidecar sidecar;
  std::string output_dir;
  ExportFormat format = ExportFormat::jpeg;
  std::uint8_t quality = 100;
  std::optional<Resize> resize;
  bool append_if_exists = true;
  MetadataOptions metadata;
  // A JPEG export that only crops and resizes goes through in rows; false
  // keeps the whole picture in memory (both write the same file).
  bool stream_rows = true;
};

// outputDir/stem.ext, or with append the first free stem_N.ext (N from 2).
std::string choose_export_target(const std::string& image_path, const std::string& output_dir, ExportFormat format,
                                 bool append_if_exists);

// The written file's path.
Result<std::string> export_image_file(const ExportRequest& request);

}  // namespace quorvel::pipeline
