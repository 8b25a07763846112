#pragma once
// Display previews: for any listed image, a file that the web view and every
// later decoding step can read. JPEG, PNG and WebP files are their own; TIFF,
// AVIF and HEIF files are converted to a JPEG; a RAW file gives its same-stem
// JPEG, its largest embedded preview or a development. Everything made is
// written once into the display cache under a content key.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/result.h"
#include "records/sidecar.h"
#include "shell/cache_root.h"

namespace quorvel::pipeline {

// RAW path -> its same-stem JPEG, as the folder browser's sibling search builds
// it for a list of images.
using SiblingMap = std::unordered_map<std::string, std::string>;

// cache root / 16 hex digits ".jpg", the root created if missing.
Result<std::string> display_cache_path(const std::string& image_path, bool raw);

// Under the image's per-path lock: decode_for_display.
Result<std::string> decode_locked(const std::string& image_path, const shell::CacheConfig& config,
                                  const SiblingMap* siblings, bool prune);
// Callers hold the image's per-path lock (decode_locked).
Result<std::string> decode_for_display(const std::string& image_path, const shell::CacheConfig& config,
                                       const SiblingMap* siblings, bool prune);

// Gives a JPEG the EXIF Orientation `orientation` (2..8; other values change
// nothing), unless it already carries a valid one of its own.
Result<std::string> set_jpeg_orientation(std::string_view jpeg, std::uint32_t orientation);
// The same, but none when the JPEG stays as it is (no copy of it is made).
Result<std::optional<std::string>> oriented_jpeg(std::string_view jpeg, std::uint32_t orientation);

// The full-quality source of an image with the record to apply to it.
struct ProcessingSource {
  std::string path;
  records::Sidecar record;
};
Result<ProcessingSource> load_for_processing(const std::string& image_path, const records::Sidecar& record);

}  // namespace quorvel::pipeline
