#pragma once
// Screen-sized stand-ins for the viewer: a JPEG of at most `side` pixels on its
// long side, upright, with the source's ICC profile, made from the image's
// displayable file by a DCT-scaled decode and cached like the thumbnails, so
// that stepping through 24-megapixel photos never waits for a full decode.

#include <cstdint>
#include <string>

#include "core/result.h"
#include "pipeline/previews/thumbnails.h"
#include "shell/cache_root.h"

namespace quorvel::pipeline {

// Long sides a stand-in may be asked for.
inline constexpr std::uint32_t kScreenPreviewMinSide = 256;
inline constexpr std::uint32_t kScreenPreviewMaxSide = 8192;

// The reply has the shape of a thumbnail: the file to show and the full size
// of the displayable image as shown. A displayable file that is no larger than
// `side`, or that is not a JPEG (PNG, WebP) or is a CMYK JPEG, is its own
// stand-in: nothing is written for it, and a JPEG among them that does not
// decode answers with the decoder's failure.
// `regenerate` rebuilds a stand-in that exists.
Result<Thumbnail> get_screen_preview(const std::string& image_path, std::uint32_t side, bool regenerate,
                                     const shell::CacheConfig& config);

// Builds, or with `regenerate` false finds, the stand-in of `display` at `target`.
Result<Thumbnail> build_screen_preview(const std::string& target, const std::string& display, std::uint32_t side,
                                       bool regenerate);

}  // namespace quorvel::pipeline
