#pragma once
// The downloadable model: whether it is installed, and its download from the
// model file server into the model folder with progress, cancellation and a
// size and SHA-256 check before the file takes its final name.

#include <string>

#include "analysis/embeddings/model_file.h"
#include "core/result.h"
#include "platform/window_host.h"
#include "shell/window_jobs.h"

namespace quorvel::analysis {

inline constexpr const char* kModelId = "dinov2Small";
inline constexpr const char* kUnknownModel = "不明なモデルです";
inline constexpr const char* kNoModelFolder = "モデルの保存先が設定されていません";
inline constexpr const char* kDownloadFailed = "モデルのダウンロードに失敗しました: ";
inline constexpr const char* kModelSizeMismatch = "モデルのサイズが想定と異なります";
inline constexpr const char* kDownloadCancelled = "モデルのダウンロードを中止しました";
inline constexpr const char* kModelVerifyFailed = "ダウンロードしたモデルの検証に失敗しました（内容が一致しません）";

// The installed file's path, or a message. One download body runs at a time;
// an installed model is answered at once without any progress.
Result<std::string> download_model(const ModelSpec& spec, const shell::CancelFlag& cancel,
                                   const std::shared_ptr<platform::Channel>& progress);

}  // namespace quorvel::analysis
