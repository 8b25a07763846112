#pragma once
// What an export is asked to do: the source and its record, where and in which
// kind the new file goes, its quality, resize and metadata. The whole-picture
// road and the road in rows both take it.

#include <cstdint>
#include <optional>
#include <string>

#include "pipeline/render/edits.h"
#include "pipeline/export/encoders.h"
#include "pipeline/export/export_jpeg.h"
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
  // A JPEG export of an upright JPEG goes through in bands of rows; false
  // keeps the whole picture in memory (both write the same file).
  bool stream_rows = true;
};

}  // namespace quorvel::pipeline
