#pragma once
// A JPEG file's marker segments read from disk, and the kinds of metadata
// segment the export and the overwrite carry from one file into another.

#include <string>

#include "core/result.h"
#include "pipeline/container/containers.h"

namespace quorvel::pipeline {

// The whole file parsed into its segments (the image data kept).
Result<JpegFile> read_jpeg_segments(const std::string& path);
// Only the segments, for reading metadata.
Result<JpegFile> read_jpeg_segment_headers(const std::string& path);

// APP1 "Exif\0\0", APP1 with the XMP signature, and any APP13 (IPTC).
bool is_exif_segment(const JpegSegment& segment);
bool is_xmp_segment(const JpegSegment& segment);
bool is_iptc_segment(const JpegSegment& segment);
// APP2 whose contents start "ICC_PROFILE\0".
bool is_icc_segment(const JpegSegment& segment);

}  // namespace quorvel::pipeline
