#pragma once
// The JPEG of an export: encoded at the chosen quality (4:4:4 at 100), with
// the source JPEG's EXIF (rewritten to describe the new file), XMP and IPTC
// carried over as chosen, an sRGB profile, and put in place through a unique
// hidden temporary file forced to disk.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "pipeline/codecs/jpeg_codec.h"
#include "pipeline/export/export_source.h"
#include "pipeline/image/raster.h"

namespace quorvel::pipeline {

struct MetadataOptions {
  bool strip_exif = false;
  bool strip_xmp_iptc = true;
  std::optional<std::string> color_profile;  // "remove": no ICC profile in the output
  bool removes_profile() const { return color_profile && *color_profile == "remove"; }
};

// The metadata comes from the source's bytes when its name says JPEG; a Nikon
// RAW source gets the Nikon sRGB profile.
Status write_export_jpeg(const Raster& image, const std::string& target, std::uint8_t quality,
                         const ExportSource& source, const MetadataOptions& metadata);

// The compressor settings of write_export_jpeg: the effective quality, 4:4:4
// at 100, force-baseline off.
int export_jpeg_quality(std::uint8_t quality);
JpegEncodeOptions export_jpeg_options(std::uint8_t quality);

// The second half of write_export_jpeg, for an image encoded elsewhere with
// those settings: the carried metadata, the profile, the write.
Status finish_export_jpeg(const std::string& encoded, std::uint32_t width, std::uint32_t height,
                          const std::string& target, const ExportSource& source, const MetadataOptions& metadata);

// Whether the new file's pixels were brought into sRGB.
enum class NewColours { srgb, as_before };

// An EXIF segment's contents ("Exif\0\0" and the TIFF structure) describing a
// new, upright picture of the file: the size fields set to its size and
// Orientation 1; for `srgb` also ColorSpace sRGB and an interoperability
// index "R98". Same length, every offset kept. The export and the overwrite
// both describe what they wrote with it.
Result<std::string> rewrite_exif_for_image(std::string_view payload, std::uint32_t width, std::uint32_t height,
                                           NewColours colours);
inline Result<std::string> rewrite_exif_for_export(std::string_view payload, std::uint32_t width,
                                                   std::uint32_t height) {
  return rewrite_exif_for_image(payload, width, height, NewColours::srgb);
}

}  // namespace quorvel::pipeline
