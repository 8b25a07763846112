#pragma once
// Folder and file operations the user starts from the folder explorer and the
// grid: renaming a folder, sending folders and image files to the trash, and
// showing a file or folder in the file manager. The desktop facilities come
// through the platform's FileManager; edit records are never touched here.

#include <string>
#include <vector>

#include "core/result.h"
#include "platform/file_manager.h"

namespace quorvel::browser {

inline constexpr const char* kNotAPlainFolder = "フォルダが見つからないか、通常のフォルダではありません";
inline constexpr const char* kNotAPlainFile = "ファイルが見つからないか、通常のファイルではありません";
inline constexpr const char* kRootFolder = "ルートフォルダは変更できません";
inline constexpr const char* kBadNameCharacters = "フォルダ名に空文字、区切り文字、制御文字は使用できません";
inline constexpr const char* kUnportableName = "Windowsで使用できないフォルダ名です";
inline constexpr const char* kNameTaken = "同じ名前のファイルまたはフォルダが既に存在します";
inline constexpr const char* kFolderTrashFailed = "フォルダをゴミ箱へ移動できませんでした: ";
inline constexpr const char* kFileNotFound = "ファイルが見つかりません: ";
inline constexpr const char* kFileTrashFailed = "ゴミ箱へ移動できませんでした: ";

// The canonical path of an existing plain folder (absolute path, a folder and
// not a link; links and dot components resolved).
Result<std::string> validate_folder(const std::string& path);
// As validate_folder, and the folder must have a parent (not "/").
Result<std::string> ensure_not_root_folder(const std::string& path);

// The name trimmed of Unicode white space at both ends, or the failure of the
// first folder-name rule it breaks.
Result<std::string> checked_folder_name(const std::string& name);

// Renames the folder within its parent and replies its new path; never
// replaces an existing item. Renaming to the current name changes nothing.
Result<std::string> rename_folder(const std::string& path, const std::string& name);

// The folder with everything in it goes to the trash.
Status trash_folder(platform::FileManager& files, const std::string& path);

// Each file in order; the first failure ends the batch (earlier files stay in
// the trash, later ones are not touched).
Status trash_files(platform::FileManager& files, const std::vector<std::string>& paths);

// Shows a plain file (not a folder, not a link) selected in its folder.
Status reveal_file_body(platform::FileManager& files, const std::string& path);
// Shows a plain folder selected in its parent; "/" is accepted.
Status reveal_folder_body(platform::FileManager& files, const std::string& path);

}  // namespace quorvel::browser
