#include "core/file_kinds.h"

namespace quorvel::paths {

bool is_jpeg_path(std::string_view path) {
  const std::string ext = lower_extension(path);
  return ext == "jpg" || ext == "jpeg";
}

bool is_nikon_raw_path(std::string_view path) {
  const std::string ext = lower_extension(path);
  return ext == "nef" || ext == "nrw";
}

bool is_generic_raw_path(std::string_view path) {
  return is_raw_path(path) && !is_nikon_raw_path(path);
}

}  // namespace quorvel::paths
