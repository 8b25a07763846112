#pragma once
// The per-folder data directory "quorvel" inside a photo folder, which holds the
// sidecar records, the analysis caches, the stored groups and the NKSC backups.
// The legacy folder "orbisk" is still read, and merged into "quorvel" the first
// time anything is written for that photo folder.

#include <string>
#include <string_view>

#include "core/result.h"

namespace quorvel::shell {

inline constexpr const char* kDataFolderName = "quorvel";
inline constexpr const char* kLegacyDataFolderName = "orbisk";
inline constexpr const char* kPhotoFolderMissing = "写真フォルダが存在しません";

// For writers: the data directory, created and migrated. One process-wide lock
// makes every creation and migration atomic with respect to each other.
Result<std::string> folder_data_dir(const std::string& photo_folder);

// For readers: the path to read `file_name` from ("quorvel" when the file is
// there, else "orbisk"). Never creates, moves or locks anything.
std::string folder_data_path(const std::string& photo_folder, std::string_view file_name);

// Removes `file_name` from "quorvel" and the same name from the legacy "orbisk",
// so a stale legacy copy cannot reappear; a name missing in both is not an
// error. `file_name` must be one plain name.
Status remove_folder_data_file(const std::string& photo_folder, std::string_view file_name);

}  // namespace quorvel::shell
