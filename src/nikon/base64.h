#pragma once
// Base64 with the standard alphabet and "=" padding. The decoder is strict:
// padding is required, and the unused bits of the last symbol must be zero,
// so every text decodes from exactly one encoding.

#include <string>
#include <string_view>

#include "core/result.h"

namespace quorvel::nikon {

std::string base64_encode(std::string_view bytes);
Result<std::string> base64_decode(std::string_view text);

}  // namespace quorvel::nikon
