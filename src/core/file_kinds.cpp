/*
 * Sorts paths into image formats by comparing the whole extension with lower-case names, without
 * opening the file.
 */
#include "core/file_kinds.h"

namespace quorvel::paths {

bool is_nikon_raw_path(std::string_view path) {
  const std::string ext = lower_extension(path);
  return ext == "nef" || ext == "nrw";
}

bool is_generic_raw_path(std::string_view path) {
  // Defined by exclusion: an extension added to is_raw_path counts as generic unless
  // is_nikon_raw_path names it too, so a RAW path falls in exactly one of the two groups.
  return is_raw_path(path) && !is_nikon_raw_path(path);
}

bool is_jpeg_path(std::string_view path) {
  const std::string ext = lower_extension(path);
  return ext == "jpg" || ext == "jpeg";
}

bool is_heif_path(std::string_view path) {
  const std::string ext = lower_extension(path);
  return ext == "heic" || ext == "heif";
}

bool is_tiff_path(std::string_view path) {
  const std::string ext = lower_extension(path);
  return ext == "tif" || ext == "tiff";
}

bool is_png_path(std::string_view path) { return lower_extension(path) == "png"; }
bool is_webp_path(std::string_view path) { return lower_extension(path) == "webp"; }
bool is_avif_path(std::string_view path) { return lower_extension(path) == "avif"; }

}  // namespace quorvel::paths
