#pragma once
// Which directory entries a listing shows, decided from their names alone.

#include <optional>
#include <string>
#include <string_view>

namespace quorvel::browser {

// jpg, jpeg, png, tif, tiff, webp, avif, heic, heif and the camera-RAW
// extensions; `extension` is compared in ASCII lower case.
bool is_listed_image_extension(std::string_view extension);

// The stem in ASCII lower case; none for "..", for no name, and for a name that
// is not valid UTF-8.
std::optional<std::string> file_stem_lower(std::string_view path);

// A folder is left out of the walk and of the subfolders when its name is not
// UTF-8, is hidden, or is a data folder or an edit-data backup.
bool is_excluded_folder_name(std::string_view name);

// A file is never listed when its name is not UTF-8 or is hidden.
bool is_skipped_file_name(std::string_view name);

}  // namespace quorvel::browser
