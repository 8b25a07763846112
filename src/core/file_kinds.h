#pragma once
// What kind of file a path names, read from its extension as paths::extension
// finds it, with case ignored: the RAW set (paths::is_raw_path), the NEF/NRW
// files the maker's SDK develops, and the other RAW files LibRaw develops.
// Every folder asks here.

#include <string_view>

#include "core/paths.h"

namespace quorvel::paths {

bool is_nikon_raw_path(std::string_view path);
// Any RAW extension but nef and nrw.
bool is_generic_raw_path(std::string_view path);

// Image files by the names their formats give them.
bool is_jpeg_path(std::string_view path);  // jpg, jpeg
bool is_heif_path(std::string_view path);  // heic, heif
bool is_tiff_path(std::string_view path);  // tif, tiff
bool is_png_path(std::string_view path);
bool is_webp_path(std::string_view path);
bool is_avif_path(std::string_view path);

}  // namespace quorvel::paths
