#pragma once
// Moving or copying images into one folder with their edit records: a name
// already taken in the destination gets "_2", "_3", ... before its extension,
// so no existing file is ever replaced, and each image's sidecar follows it to
// its new name.

#include <string>
#include <vector>

#include "core/result.h"

namespace quorvel::records {

inline constexpr const char* kDestinationMissing = "移動先フォルダが存在しません";
inline constexpr const char* kTransferFileNotFound = "ファイルが見つかりません: ";
inline constexpr const char* kNoFileName = "ファイル名を取得できません";
inline constexpr const char* kNoFreeName = "移動先ファイル名を決定できません";
inline constexpr const char* kSidecarNotCarried = "編集データを引き継げませんでした: ";

enum class TransferMode { copy, move };

// The new path of every image, in input order; the first failure ends the
// batch and what was done before it stays done.
Result<std::vector<std::string>> transfer_images_body(const std::vector<std::string>& paths,
                                                      const std::string& destination, TransferMode mode);

}  // namespace quorvel::records
