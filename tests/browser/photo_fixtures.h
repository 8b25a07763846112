#pragma once
// Image files made by code for the browser and records tests and the listing
// benchmark: TIFF structures with date tags, small real JPEGs (libjpeg), EXIF
// segments, and a minimal HEIF file with an EXIF item.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "container/exif_tags.h"

namespace quorvel::fixtures {

using pipeline::kAscii;
using pipeline::kLong;
using pipeline::exif_tag::kDateTime;
using pipeline::exif_tag::kDateTimeDigitized;
using pipeline::exif_tag::kDateTimeOriginal;
inline constexpr std::uint16_t kExifPointer = pipeline::exif_tag::kExifIfdPointer;

struct TiffTag {
  std::uint16_t tag = 0;
  std::uint16_t type = 0;
  std::uint32_t count = 0;
  std::optional<std::string> data;  // stored in the data area; the entry points at it
  std::uint32_t value = 0;          // used when there is no data
};

// An ASCII date tag; `text` is stored as given (add "\0" yourself when wanted).
TiffTag ascii_tag(std::uint16_t tag, std::string_view text);
TiffTag ascii_date(std::uint16_t tag, std::string_view date);  // date followed by one NUL (count 20)
TiffTag long_tag(std::uint16_t tag, std::uint32_t value);

// A TIFF structure: header, IFD0, then (when `exif` is not empty) an Exif IFD
// linked from IFD0 by a pointer tag, then the data area.
std::string tiff_file(bool little_endian, std::vector<TiffTag> ifd0, std::vector<TiffTag> exif = {});
// The offset IFD0 gets in tiff_file (always 8).
inline constexpr std::uint32_t kIfd0Offset = 8;

// Exif IFD with DateTimeOriginal, IFD0 with DateTime: a camera's typical layout.
std::string exif_tiff(std::string_view date_time_original, std::optional<std::string_view> date_time = {});

// A baseline JPEG of the given size with a JFIF segment and a smooth pattern.
std::string make_jpeg(int width, int height, int seed = 0);
// A marker segment with a length: FF, the marker, the length, the contents.
std::string jpeg_segment(std::uint8_t marker, std::string_view contents);
// Inserts an APP1 segment right after the JFIF APP0 (or after SOI).
std::string insert_app1(std::string jpeg, std::string_view contents);
std::string exif_app1_contents(std::string_view tiff);
std::string jpeg_with_exif(std::string_view date_time_original, int seed = 0);
// The EXIF date-time of the i-th of many images: spread over several years,
// not in name order (for benchmarks).
std::string spread_date_text(int i);

// An ISO-media file with `major` as its brand, an EXIF item holding `tiff`.
std::string heif_with_exif(std::string_view major_brand, std::string_view compatible_brands, std::string_view tiff);

}  // namespace quorvel::fixtures
