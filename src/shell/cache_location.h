#pragma once
// Where the cache directory lies and how it moves. A new place is never used
// while the program runs: set_cache_location proves the move can be made and
// records it as pending in "cache-location.json"; the next start copies the
// files over (each under a copy marker first, so a cut-short copy never leaves a
// partial cache file), switches to the new place and deletes the old files.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/guarded.h"
#include "core/json.h"
#include "core/result.h"

namespace quorvel::shell {

inline constexpr const char* kSettingsFileName = "cache-location.json";
inline constexpr const char* kCopyMarkerName = ".quorvel-cache-migration.tmp";

inline constexpr const char* kLocationNotInitialised = "キャッシュ設定が初期化されていません";
inline constexpr const char* kLocationAlreadySet = "キャッシュ設定は初期化済みです";
inline constexpr const char* kNeedExistingAbsoluteFolder = "保存先には既存フォルダの絶対パスを指定してください";
inline constexpr const char* kOverlappingFolders = "移動元と移動先が重なるフォルダは指定できません";
inline constexpr const char* kTargetNotPlainFolder = "保存先の専用フォルダが通常のフォルダではありません";
inline constexpr const char* kNotOnlyRegularFiles = "キャッシュ内に通常のファイル以外があるため移動できません";
inline constexpr const char* kBadCacheName = "キャッシュ名が不正です";
inline constexpr const char* kTargetDiffers = "保存先に異なるファイルがあります。空の保存先を選択してください: ";
inline constexpr const char* kCannotCreateTarget = "保存先を作成できません: ";
inline constexpr const char* kCannotWriteTarget = "保存先へ書き込めません: ";
inline constexpr const char* kWriteCheckFailed = "保存先の書き込み確認に失敗しました: ";
inline constexpr const char* kBadSettingsPath = "設定ファイルの保存先が不正です";
inline constexpr const char* kCannotSaveSettings = "キャッシュ設定を保存できません: ";
inline constexpr const char* kSourceMissing =
    "移動元のキャッシュ保存先を確認できません。ドライブの接続を確認してください: ";
inline constexpr const char* kCannotCopy = "キャッシュをコピーできません: ";
inline constexpr const char* kMoveFailed = "キャッシュの移動に失敗しました。元の保存先を使用します。";
inline constexpr const char* kOldFilesLeft =
    "新しいキャッシュ保存先へ切り替えましたが、移動元の一部ファイルを削除できませんでした: ";
inline constexpr const char* kCannotReadSettings = "キャッシュ設定を読み込めません: ";
inline constexpr const char* kNeedAbsolutePath = "キャッシュ保存先には絶対パスが必要です";
inline constexpr const char* kPathNotUtf8 = "キャッシュ保存先のパスを UTF-8 で表せません: ";

// The contents of the process-wide cache location.
struct CacheLocationRecord {
  std::string settings_path;      // the configuration folder joined with "cache-location.json"
  std::string default_directory;  // "orbisk-cache" in the per-user cache folder
  std::string current_directory;  // in use; equals the cache root
  std::optional<std::string> pending_directory;
};

// The reply of both commands: `currentDirectory`, `defaultDirectory`, `pendingDirectory`.
Json cache_location_json(const CacheLocationRecord& record);

class CacheLocationState {
 public:
  explicit CacheLocationState(CacheLocationRecord record) : record_(std::move(record)) {}

  // Taken only for short reads and updates, so get_cache_location on the main
  // thread never waits behind a long set_cache_location.
  Guarded<CacheLocationRecord>& record() { return record_; }
  // Serialises set_cache_location for its whole run (file checks included).
  Guarded<std::monostate>& change() { return change_; }
  Result<CacheLocationRecord> snapshot();

 private:
  Guarded<CacheLocationRecord> record_;
  Guarded<std::monostate> change_;
};

// The process-wide state, set once by the setup hook.
Status set_cache_location_state(CacheLocationRecord record);
std::shared_ptr<CacheLocationState> cache_location_state();  // null until set
void reset_cache_location_state_for_tests();

// The commands (on the process-wide state, or a given one).
Result<Json> get_cache_location();
Result<Json> get_cache_location(CacheLocationState* state);
Result<Json> set_cache_location(const std::optional<std::string>& directory);
Result<Json> set_cache_location(CacheLocationState* state, const std::optional<std::string>& directory);

// The settings file's record: a missing key reads as none.
struct CacheSettings {
  std::optional<std::string> directory;
  std::optional<std::string> pending;
};
// Object form (any key order, other keys skipped, a duplicate key refused) or a
// two-element array; the error text names the expected "struct Settings".
Result<CacheSettings> parse_cache_settings(std::string_view text);

// The start-up step: the state to set and, optionally, the dialog's message; or
// a failure that ends the start.
struct CacheStartup {
  CacheLocationRecord record;
  std::optional<std::string> message;
};
Result<CacheStartup> start_cache_location(const std::string& settings_path, const std::string& default_directory);

// Helpers of the command and the start-up step.
std::string canonicalize_or_keep(const std::string& path);
bool paths_equal(const std::string& a, const std::string& b);
Status check_cache_target(const std::string& source, const std::string& target);
Result<std::vector<std::string>> list_cache_files(const std::string& folder);
Result<std::vector<std::string>> list_cache_for_move(const std::string& source, const std::string& target);
Status write_cache_settings(const CacheLocationRecord& record, const std::string& directory,
                            const std::optional<std::string>& pending);

}  // namespace quorvel::shell
