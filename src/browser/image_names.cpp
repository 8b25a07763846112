/*
 * Holds the name rules that decide which files and folders a listing takes in. Letter case is
 * folded for extensions and stems, while folder names are compared exactly.
 */
#include "browser/image_names.h"

#include <array>

#include "core/json.h"
#include "core/paths.h"

namespace quorvel::browser {

bool is_listed_image_extension(std::string_view extension) {
  static constexpr std::array<std::string_view, 9> kImages = {"jpg",  "jpeg", "png",  "tif", "tiff",
                                                             "webp", "avif", "heic", "heif"};
  if (extension.empty()) return false;
  const std::string lower = paths::ascii_lower(extension);
  for (auto known : kImages)
    if (lower == known) return true;
  // The RAW test gets the lowered text as well, so "JPG" and an upper-case RAW extension are both
  // accepted.
  return paths::is_raw_extension(lower);
}

std::optional<std::string> file_stem_lower(std::string_view path) {
  auto name = paths::file_name(path);
  // The whole name is tested, so a bad byte in the extension also yields no stem.
  if (!name || !is_valid_utf8(*name)) return std::nullopt;
  auto stem = paths::file_stem(path);
  if (!stem) return std::nullopt;
  return paths::ascii_lower(*stem);
}

bool is_excluded_folder_name(std::string_view name) {
  if (!is_valid_utf8(name) || name.starts_with('.')) return true;
  return name == "quorvel" || name == "orbisk" || name.starts_with("quorvel.backup_") ||
         name.starts_with("orbisk.backup_");
}

bool is_skipped_file_name(std::string_view name) { return !is_valid_utf8(name) || name.starts_with('.'); }

}  // namespace quorvel::browser
