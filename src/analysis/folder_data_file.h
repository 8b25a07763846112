#pragma once
// The files the passes keep per photo folder (hash and embedding caches, the
// stored groups), written into the folder's data directory.

#include <string>
#include <string_view>

#include "core/result.h"

namespace quorvel::analysis {

// Writes a file of the photo folder's data directory (created, or moved from
// its legacy place, first) in one step: a unique temporary renamed over it, so
// that readers, other passes over the folder and a kill never find it empty
// or cut short.
Status save_folder_data_file(const std::string& photo_folder, std::string_view file_name, std::string_view text);

}  // namespace quorvel::analysis
