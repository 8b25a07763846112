#pragma once
// A small EXIF reader and writer over TIFF-structured data: enough to read the
// primary image's Orientation from any container (exif_orientation.h) and to
// rewrite an EXIF block with a new Orientation while keeping its other fields.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "container/exif_tags.h"
#include "container/tiff_walk.h"

namespace quorvel::pipeline {

enum class ExifIfd : std::uint8_t { primary, thumbnail, exif, gps, interop };

// The name display code has used for the table's Orientation tag.
inline constexpr std::uint16_t kOrientationTag = exif_tag::kOrientation;

struct ExifField {
  ExifIfd ifd = ExifIfd::primary;
  std::uint16_t tag = 0;
  std::uint16_t type = kUndefined;
  std::uint32_t count = 0;
  std::string value;  // count elements, little-endian whatever the source order

  // The first value of a BYTE, SHORT or LONG field.
  std::optional<std::uint32_t> first_unsigned() const;
};

struct Exif {
  std::vector<ExifField> fields;  // pointer fields (sub-IFD offsets) are not listed
  std::string thumbnail;          // the JPEG thumbnail of IFD1, when there is one

  const ExifField* find(ExifIfd ifd, std::uint16_t tag) const;
};

enum class ExifDirectories { all, primary };

// Reads the TIFF header, IFD0, IFD1 and the Exif, GPS and interoperability
// IFDs (with `primary`, IFD0 alone). Every offset is checked; a field whose
// value lies outside the data is skipped, a damaged directory structure is an
// error.
Result<Exif> parse_exif(std::string_view tiff, ExifDirectories directories = ExifDirectories::all);
Result<Exif> parse_exif(TiffBytes& tiff, ExifDirectories directories = ExifDirectories::all);

// Little-endian ("II", 42), directories in tag order, values after each
// directory on even offsets.
Result<std::string> write_exif(const Exif& exif);

ExifField short_field(ExifIfd ifd, std::uint16_t tag, std::uint16_t value);

}  // namespace quorvel::pipeline
