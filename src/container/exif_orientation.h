#pragma once
// The one reader of a picture's EXIF Orientation, for every road. The roads
// differ in what they accept, so each passes its rule: which field types count,
// and whether EXIF data that cannot be read, or a value outside 1 to 8, stops
// the road or is taken as the picture standing as stored (1).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "container/exif.h"

namespace quorvel::pipeline {

inline constexpr const char* kBadOrientation = "画像の向き情報が不正です。";
inline constexpr const char* kExifUnreadable = "画像のExifを読み込めません: ";

struct OrientationRule {
  bool short_only = false;           // else BYTE, SHORT and LONG fields count; other types are no field
  bool refuse_out_of_range = false;  // else a value outside 1 to 8 stands as stored
  const char* unreadable = nullptr;  // the failure's prefix for unreadable EXIF data; none: stands as stored
};

// What is shown: the viewer's display files, thumbnails, previews, the histogram.
inline constexpr OrientationRule kShownOrientation{};
// The horizon is measured on the picture that a SHORT Orientation turns.
inline constexpr OrientationRule kHorizonOrientation{.short_only = true};
// What is written (every export road, the overwrite, Nikon renders): a file
// whose orientation cannot be told is refused, on every road alike.
inline constexpr OrientationRule kWrittenOrientation{.refuse_out_of_range = true, .unreadable = kExifUnreadable};
// The displayed size of a NEF for its NX Studio crop.
inline constexpr OrientationRule kCropSizeOrientation{.unreadable = "クロップ用の原寸を読み込めません: "};

// The first value of the primary image's Orientation field when its type is
// one the rule takes; none without such a field or value.
std::optional<std::uint32_t> orientation_field(const Exif& exif, const OrientationRule& rule);

// 1 to 8 under the rule, from EXIF data as parsed (a failed parse is
// unreadable data).
Result<std::uint32_t> orientation_of(const Result<Exif>& exif, const OrientationRule& rule);
// From TIFF-structured data: an EXIF block, or a TIFF or TIFF-based RAW file.
Result<std::uint32_t> orientation_of_tiff(TiffBytes& tiff, const OrientationRule& rule);
// From a JPEG, PNG, WebP, HEIF/AVIF or TIFF file in memory; 1 for a container
// without EXIF data.
Result<std::uint32_t> orientation_of_container(std::string_view bytes, const OrientationRule& rule);
// From a file, read in pieces when it is TIFF-structured (RAW files are
// large); the system's error text when it cannot be opened or read.
Result<std::uint32_t> orientation_of_file(const std::string& path, const OrientationRule& rule);

// Orientations 5 to 8 swap width and height.
inline bool swaps_sides(std::uint32_t orientation) { return orientation >= 5 && orientation <= 8; }

}  // namespace quorvel::pipeline
