/*
 * Reads a JPEG from disk into its marker segments, whole or headers only, and tells metadata
 * segments apart by marker and, except for APP13, by the signature their contents begin with.
 */
#include "pipeline/container/jpeg_segment_files.h"

#include "pipeline/image/limits.h"

namespace quorvel::pipeline {

namespace {
// The lengths are given because the signatures hold zero bytes, at which a view made from the bare
// literal would stop.
constexpr std::string_view kExifSignature("Exif\0\0", 6);
constexpr std::string_view kXmpSignature("http://ns.adobe.com/xap/1.0/\0", 29);
constexpr std::string_view kIccSignature("ICC_PROFILE\0", 12);

bool starts_with(const JpegSegment& s, std::string_view signature) {
  // Contents shorter than the signature do not match.
  return s.contents.size() >= signature.size() && std::string_view(s.contents).substr(0, signature.size()) == signature;
}
}  // namespace

bool is_exif_segment(const JpegSegment& s) { return s.marker == 0xE1 && starts_with(s, kExifSignature); }
bool is_xmp_segment(const JpegSegment& s) { return s.marker == 0xE1 && starts_with(s, kXmpSignature); }
bool is_iptc_segment(const JpegSegment& s) { return s.marker == 0xED; }
bool is_icc_segment(const JpegSegment& s) { return s.marker == 0xE2 && starts_with(s, kIccSignature); }

Result<JpegFile> read_jpeg_segments(const std::string& path) {
  const std::string bytes = QV_TRY(read_image_file(path));
  return JpegFile::parse(bytes);
}

Result<JpegFile> read_jpeg_segment_headers(const std::string& path) {
  const std::string bytes = QV_TRY(read_image_file(path));
  return JpegFile::parse_headers(bytes);
}

}  // namespace quorvel::pipeline
