#pragma once
// A quick PNG writer for the rendered previews of the cache, which are written
// on every slider move and read only by the web view: each row is filtered
// with the "up" filter and the whole picture compressed at the fastest deflate
// level. Any 8- or 16-bit raster in its own layout; floats are refused.

#include <string>

#include "core/result.h"
#include "pipeline/image/raster.h"

namespace quorvel::pipeline {

// libdeflate's soname: opened on the first PNG written, not linked, so the
// package depends on it by name.
inline constexpr const char* kDeflateLibrary = "libdeflate.so.0";

Result<std::string> encode_png_fast(const Raster& image);

}  // namespace quorvel::pipeline
