#pragma once
// The back end's part of the one-time setup hook, run on the main thread before
// any command is handled: fixes the cache location (performing a pending move of
// the cache directory) and the cache root, registers the managed states and sets
// the Nikon SDK and model folders. The desktop program builds its native menu
// and shows the dialog in between; orbisk-call runs it without either.

#include <functional>
#include <optional>
#include <string>

#include "app/state_store.h"
#include "core/result.h"
#include "shell/user_folders.h"

namespace quorvel::app {

inline constexpr const char* kCacheDialogTitle = "Quorvel — キャッシュ保存先";
inline constexpr const char* kTakenAtCacheFileName = "taken-at-cache.json";

struct CacheSetup {
  shell::UserFolders folders;
  // For an information dialog titled kCacheDialogTitle: a failed cache move (the
  // old place stays in use) or old files left behind after a successful one.
  std::optional<std::string> message;
};

// Steps 1-4: resolves the folders, loads "cache-location.json" and performs a
// pending move, fixes the cache root and the cache location. A failure ends the
// start ("キャッシュ設定を読み込めません: …", "キャッシュ保存先には絶対パスが必要です",
// "キャッシュ保存先は初期化済みです", "キャッシュ設定は初期化済みです", a path error).
Result<CacheSetup> setup_cache(shell::UserFolders folders);

// Steps after the menu: registers CacheLimits, SimilarityJobs, BrowseJobs and
// ModelDownloadSlot, sets the Nikon SDK and model folders (a value already set
// stays), and loads the capture-time cache through its loader.
void setup_states(const shell::UserFolders& folders, StateStore& states);

// Everything above in order, for a program without a menu (orbisk-call).
Result<CacheSetup> setup_back_end(StateStore& states);

// The folder browser's capture-time cache: given the path of
// "taken-at-cache.json" in the local data folder, it registers the TakenAtCache
// state, which reads nothing at start (its folder files are read when their
// folders are listed). Tests install their own loader; without one, setup
// registers the folder browser's cache.
using TakenAtCacheLoader = std::function<void(const std::string& cache_file, StateStore& states)>;
void set_taken_at_cache_loader(TakenAtCacheLoader loader);

}  // namespace quorvel::app
