#pragma once
// The same-named JPEG beside each RAW file of a list of images, found with one
// directory listing per folder, for decoding passes that prefer the JPEG.

#include <string>
#include <unordered_map>
#include <vector>

namespace quorvel::browser {

// Given path -> the JPEG of the same stem (ASCII case-insensitive) in its
// folder; a ".jpg" wins over a ".jpeg". Callers look it up with RAW paths. Never
// fails: unreadable folders and entries contribute nothing.
std::unordered_map<std::string, std::string> find_raw_jpeg_siblings(const std::vector<std::string>& image_paths);

}  // namespace quorvel::browser
