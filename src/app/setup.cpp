/*
 * Prepares the back end in two halves, so that a program with a menu can put its own steps between
 * them. `setup_cache` settles where the cache lives and hands the folders on in its result;
 * `setup_states` uses those folders to register the shared states and load the capture-time cache.
 * `setup_back_end` runs both in a row.
 */
#include "app/setup.h"

#include <memory>
#include <mutex>

#include "browser/taken_at_cache.h"
#include "core/paths.h"
#include "shell/app_folders.h"
#include "shell/cache_location.h"
#include "shell/cache_root.h"
#include "shell/window_jobs.h"

namespace quorvel::app {

namespace {
std::mutex g_loader_mutex;
TakenAtCacheLoader g_taken_at_cache_loader;
}  // namespace

void set_taken_at_cache_loader(TakenAtCacheLoader loader) {
  std::lock_guard lock(g_loader_mutex);
  g_taken_at_cache_loader = std::move(loader);
}

Result<CacheSetup> setup_cache(shell::UserFolders folders) {
  // The per-user cache folder is private: the shared temporary folder would let
  // another user plant or read cache files.
  (void)shell::create_private_dir(folders.cache_base_dir);
  const std::string settings_path = paths::join(folders.config_dir, shell::kSettingsFileName);
  const std::string default_directory = paths::join(folders.cache_base_dir, shell::kCacheFolderName);
  // The record names the directory to use, so the cache root can only be fixed after this step. A
  // failure in one of these three steps returns at once and skips the rest.
  auto startup = QV_TRY(shell::start_cache_location(settings_path, default_directory));
  QV_CHECK(shell::fix_cache_root(startup.record.current_directory));
  QV_CHECK(shell::set_cache_location_state(startup.record));
  return CacheSetup{std::move(folders), std::move(startup.message)};
}

void setup_states(const shell::UserFolders& folders, StateStore& states) {
  states.manage(std::make_shared<shell::CacheLimits>());
  states.manage(std::make_shared<shell::SimilarityJobs>());
  states.manage(std::make_shared<shell::BrowseJobs>());
  states.manage(std::make_shared<shell::ModelDownloadSlot>());
  shell::set_nikon_sdk_folder(paths::join(folders.resource_dir, shell::kNikonSdkFolderName));
  shell::set_model_folder(paths::join(folders.data_dir, shell::kModelFolderName));
  TakenAtCacheLoader loader;
  {
    // The loader is copied under the lock and called after its release, so it may take its time or
    // even call `set_taken_at_cache_loader` without a deadlock.
    std::lock_guard lock(g_loader_mutex);
    loader = g_taken_at_cache_loader;
  }
  const std::string taken_at_cache_file = paths::join(folders.local_data_dir, kTakenAtCacheFileName);
  if (loader)
    loader(taken_at_cache_file, states);
  else
    states.manage(browser::load_taken_at_cache(taken_at_cache_file));
}

Result<CacheSetup> setup_back_end(StateStore& states) {
  auto folders = QV_TRY(shell::resolve_user_folders());
  auto cache = QV_TRY(setup_cache(std::move(folders)));
  setup_states(cache.folders, states);
  return cache;
}

}  // namespace quorvel::app
