#pragma once
// Camera RAW files: the RAW tests, the embedded previews found by a byte scan,
// the DNG preview directory, the file's orientation, the LibRaw gate and the
// generic development into a cached 16-bit PNG, and the quick development of
// non-mosaic Nikon data.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "pipeline/image/raster.h"

namespace quorvel::pipeline {

class FileWindow;
class PreviewCopy;

struct EmbeddedJpeg {
  std::size_t offset = 0;
  std::size_t length = 0;
  std::uint32_t long_side = 0;
};
// The complete baseline (C0, C1, C2; 8-bit) JPEG stream with the largest long
// side inside the file; the first of equal ones.
std::optional<EmbeddedJpeg> find_embedded_jpeg(std::string_view bytes);
// The same read through windows onto the file (no copy of it in memory). When
// a read fails the file is marked failed and the answer is not to be used.
// With `copy`, the streams that could win are copied as they are read; the
// caller finishes the copy with the answer.
std::optional<EmbeddedJpeg> find_embedded_jpeg(FileWindow& file, PreviewCopy* copy = nullptr);

// A DNG's first directory as a JPEG (quality 90), when it is the reduced RGB
// preview: 8-bit RGB, each side 1..2048, and raw data in sub-directories.
std::optional<std::string> dng_preview_jpeg(std::string_view bytes);
std::optional<std::string> dng_preview_jpeg_of_file(const std::string& path);

// The file's EXIF Orientation as shown when it is TIFF-structured (1 when it
// states none, or none that can be shown); for other containers the
// orientation LibRaw reads from the file.
std::uint32_t raw_file_orientation(std::string_view bytes);
std::uint32_t raw_file_orientation(FileWindow& file);

// The tag of the development cache key; it names the LibRaw version in use so
// that a new version develops again. It opens the LibRaw module.
Result<std::string> generic_raw_cache_tag();

// The LibRaw development of a generic RAW file as a cached PNG (16-bit RGB).
Result<std::string> develop_generic_raw(const std::string& path);

// The single gate to LibRaw for developments: none in probe mode, else the
// developed image as 16-bit RGB (grey expanded).
Result<std::optional<Raster>> libraw_develop_locked(const std::string& path, bool probe);

// A JPEG of sensor data that has at least three channels per pixel, developed
// with a simple white balance and exposure, as stored (the caller gives it the
// file's orientation); mosaic data is refused.
Result<std::string> quick_develop(std::string_view bytes);

}  // namespace quorvel::pipeline
