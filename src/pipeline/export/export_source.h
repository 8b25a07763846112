#pragma once
// The source of an export, read and classified once: its kind by name, its
// bytes, the colour space they are in (which decides whether an exact
// conversion to sRGB is possible) and its orientation. Every road of an
// export works on the one reading, so the profile found, the orientation read
// and the pixels decoded all come from the same bytes. The colour reader looks
// at container structures only and decodes no pixels.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "container/format.h"
#include "pipeline/image/raster.h"

namespace quorvel::pipeline {

// Decided from the file name alone.
enum class SourceKind { nikon_raw, other_raw, heif, other };
SourceKind source_kind(std::string_view path);

class ExportSource {
 public:
  // HEIF and other files are read whole, refused beyond the decode budget
  // before anything is read; RAW files are left to their developers, which
  // read them themselves.
  static Result<ExportSource> read(const std::string& path);
  // A source already in memory under `path`'s name.
  static ExportSource of_bytes(std::string path, std::string bytes);

  const std::string& path() const { return path_; }
  SourceKind kind() const { return kind_; }
  std::string_view bytes() const { return bytes_; }
  // The format the first bytes show.
  std::optional<ImageFormat> format() const { return guess_format(bytes_); }

  // None: the pixels are taken as sRGB. Otherwise an RGB ICC profile that
  // Little CMS opens. A failure is the reason a colour-exact JPEG cannot be
  // made. Worked out on the first question and kept.
  const Result<std::optional<std::string>>& icc_profile() const;
  // The EXIF orientation under the rule of what is written (1 to 8, or why
  // it cannot be told); worked out on the first question and kept.
  const Result<std::uint32_t>& orientation() const;

 private:
  ExportSource() = default;
  std::string path_;
  SourceKind kind_ = SourceKind::other;
  std::string bytes_;
  mutable std::optional<Result<std::optional<std::string>>> icc_;
  mutable std::optional<Result<std::uint32_t>> orientation_;
};

// The export support check's question: the file read once, then classified.
Result<std::optional<std::string>> source_icc_profile(const std::string& path);

// The pixels as stored: HEIF files (by name) as 16-bit RGB, every other file
// by the decoder its extension names, or its first bytes.
Result<Raster> load_export_source(const ExportSource& source);

// The high-quality HEIF decode: the primary image as 16-bit RGB, every bit
// depth scaled to the full range with rounding.
Result<Raster> decode_heif_rgb16(std::string_view bytes);

// An RGB profile must open in Little CMS; the profile's bytes unchanged.
Status validate_rgb_profile(std::string_view profile);

}  // namespace quorvel::pipeline
