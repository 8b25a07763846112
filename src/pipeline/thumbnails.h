#pragma once
// Thumbnails for the grid: a PNG of at most 640 pixels on its long side,
// upright, with the source's colour description, made from the image's
// displayable file and cached under a content key with a small JSON record.

#include <cstdint>
#include <string>

#include "core/json.h"
#include "core/result.h"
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

}  // namespace quorvel::pipeline
