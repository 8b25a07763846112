#pragma once
// The per-user folders of the program, all named by the application identifier,
// and the resource folder beside the program file.

#include <string>

#include "core/result.h"

namespace quorvel::shell {

inline constexpr const char* kAppIdentifier = "dev.local.orbisk";

struct UserFolders {
  std::string config_dir;      // $XDG_CONFIG_HOME/dev.local.orbisk: "cache-location.json", ".window-state.json"
  std::string data_dir;        // $XDG_DATA_HOME/dev.local.orbisk: "models"
  std::string local_data_dir;  // $XDG_CACHE_HOME/dev.local.orbisk: "taken-at-cache.json"
  std::string cache_base_dir;  // the folder that holds the default cache directory (private, mode 0700)
  std::string resource_dir;    // $ORBISK_RESOURCE_DIR, else the program file's folder: "nikon-sdk"
  std::string runtime_dir;     // $XDG_RUNTIME_DIR, else the local data folder
};

// From the XDG_* variables (a value that is not absolute is ignored, as the XDG
// rules ask), defaulting to the folders under $HOME.
Result<UserFolders> resolve_user_folders();

// $XDG_CACHE_HOME/dev.local.orbisk alone (the default cache directory's parent).
Result<std::string> user_cache_base_dir();

// The folder of the program file (the one /proc/self/exe leads to).
Result<std::string> program_folder();

// Creates the folder with mode 0700 (its missing parents with the usual mode); an
// existing folder is left as it is.
Status create_private_dir(const std::string& path);

}  // namespace quorvel::shell
