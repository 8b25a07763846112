#pragma once
// Backups of a photo folder's edit data: flat copies of the data directory's
// JSON files (all but the rebuildable "hashes.json") in a folder beside it
// named "quorvel.backup_<local time>", listed newest first, restored after a
// safety backup of the current state, and deleted.

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace quorvel::records {

inline constexpr const char* kBackupPrefix = "quorvel.backup_";
inline constexpr const char* kLegacyBackupPrefix = "orbisk.backup_";
inline constexpr const char* kNoEditData = "バックアップ対象の編集データが存在しません";
inline constexpr const char* kBackupNameExhausted = "バックアップ名の生成に失敗しました";
inline constexpr const char* kNothingToBackUp = "バックアップ対象のファイルがありません";
inline constexpr const char* kBackupNotFound = "バックアップが見つかりません: ";
inline constexpr const char* kNotABackup = "バックアップディレクトリではありません";
inline constexpr const char* kSafetyBackupFailed = "復元前のバックアップに失敗したため復元しません: ";

struct BackupInfo {
  std::string path;
  std::string name;
  std::string timestamp;  // "2024-01-02 03:04:05", or the whole name
  std::uint64_t file_count = 0;
  std::uint64_t size_bytes = 0;
};
Json backup_info_json(const BackupInfo& info);

// `create_backup`: the new backup folder's path. The time is read once by the
// caller (tests pass their own).
Result<std::string> backup_edit_data(const std::string& photo_folder, std::time_t now);
Result<std::string> backup_edit_data(const std::string& photo_folder);

// Newest first; a folder that cannot be listed has none.
std::vector<BackupInfo> list_edit_data_backups(const std::string& photo_folder);

// Takes a safety backup of the current edit data first; when that cannot be
// completed (a full disk, say) nothing is restored and its partial copy is
// removed, so that the edits being replaced are never lost.
Status restore_edit_data_backup(const std::string& photo_folder, const std::string& backup_path);

Status delete_edit_data_backup(const std::string& backup_path);

}  // namespace quorvel::records
