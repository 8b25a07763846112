#pragma once
// The star rating and colour label of a JPEG file, written into the file's own
// XMP so that other photo software sees the same marks. Only metadata segments
// change: the image data is copied byte for byte, and the file keeps its
// last-write time and permission bits.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace quorvel::records {

// The XMP value of a colour label: "Red", ..., or "" for none and for a label
// XMP has no name for.
std::string xmp_label_name(const std::optional<std::string>& label);

// The minimal one-line packet: xmp:Rating and xmp:Label ("Red", ..., or empty).
std::string jpeg_rating_packet(std::uint8_t rating, const std::optional<std::string>& label);

// Sets the rating and label in the JPEG's XMP. Without XMP, or with XMP that
// holds only these two properties, the file gets the minimal packet; otherwise
// the existing packet is kept and only these two properties are set in it. XMP
// that cannot be parsed, or a result too large for one segment, leaves the file
// untouched and fails. A link is followed and its target replaced; a
// write-protected file is refused.
Status write_jpeg_rating(const std::string& image_path, std::uint8_t rating, const std::optional<std::string>& label);

}  // namespace quorvel::records
