#pragma once
// Recognising an image format from its first bytes, whatever its file name says.

#include <optional>
#include <string_view>

#include "core/result.h"

namespace quorvel::pipeline {

enum class ImageFormat { jpeg, png, webp, tiff, avif, heif };

std::optional<ImageFormat> guess_format(std::string_view bytes);

// The failure of a guess that matched nothing.
inline constexpr const char* kUndeterminedFormat = "The image format could not be determined";

Result<ImageFormat> require_format(std::string_view bytes);

}  // namespace quorvel::pipeline
