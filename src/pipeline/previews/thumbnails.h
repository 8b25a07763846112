#pragma once
// Thumbnails for the grid: a PNG of at most 640 pixels on its long side,
// upright, with the source's colour description, made from the image's
// displayable file and cached under a content key with a small JSON record.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"
#include "container/format.h"
#include "shell/cache_root.h"

namespace quorvel::pipeline {

inline constexpr std::uint32_t kThumbnailSide = 640;

struct Thumbnail {
  std::string path;          // the file to show, normally the thumbnail PNG
  std::uint32_t width = 0;   // the displayable image's size as shown (after
  std::uint32_t height = 0;  // its orientation)
  bool operator==(const Thumbnail&) const = default;
};

// {"path":…,"width":…,"height":…}
Json thumbnail_json(const Thumbnail& thumbnail);
// The object form or the array form [path, width, height].
Result<Thumbnail> thumbnail_from_json(const Json& value);

Result<Thumbnail> get_thumbnail(const std::string& image_path, bool regenerate, const shell::CacheConfig& config);

// Builds, or with `regenerate` false finds, the thumbnail of `display` at `target`.
Result<Thumbnail> build_thumbnail(const std::string& target, bool regenerate, const std::string& display);

// The record beside a thumbnail PNG: the same name with the extension "json".
std::string thumbnail_record_path(const std::string& target);

// The displayable file a cached picture is made from, read once.
struct DisplayBytes {
  std::string_view bytes;
  std::uint32_t orientation = 1;  // its EXIF orientation
  ImageFormat format = ImageFormat::jpeg;
};
using PictureMaker = std::function<Result<Thumbnail>(const DisplayBytes&)>;

// Under the per-path lock of `target`: with `regenerate` false the picture
// already there, when its record names it with a non-zero size; otherwise what
// `make` builds from the displayable file.
Result<Thumbnail> cached_or_made(const std::string& target, bool regenerate, const std::string& display,
                                 const PictureMaker& make);
// Writes the record of a picture already in place at `record.path`.
Status write_thumbnail_record(const Thumbnail& record);

// The cache file for a picture made from `display` for `image_path`: cache
// root / prefix + the key over the tag, both paths and both files' size and
// last-write time + "." + extension. A changed image or display file gets a
// new name.
Result<std::string> picture_cache_target(std::string_view tag, std::string_view prefix, std::string_view extension,
                                         const std::string& image_path, const std::string& display);

}  // namespace quorvel::pipeline
