#pragma once
// The capture time of one image file, in whole seconds, for sorting by date
// taken. TIFF-structured files (TIFF and most RAW formats) are read directly with
// a few small positioned reads; JPEG, PNG, WebP and HEIF files go to the EXIF
// container reader. Every other file has none.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel::browser {

// Seconds since 1970 of the EXIF date-time read as if it were UTC. Never fails:
// every error gives none. Safe to call from many threads at once.
std::optional<std::int64_t> read_capture_time(const std::string& path);

// "2023:05:01 12:34:56" -> seconds; the whole text must match.
std::optional<std::int64_t> parse_exif_date_time(std::string_view text);

}  // namespace quorvel::browser
