#pragma once
// Folders as the folder tree and the folder entry points see them: the visible
// child folders of one folder, the folder the user picks in the native chooser,
// and the first folder among the items of a drop.

#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "platform/window_host.h"

namespace quorvel::browser {

inline constexpr const char* kNotADirectory = "not a directory: ";

struct SubfolderEntry {
  std::string path;  // the requested path joined with `name`, not canonicalised
  std::string name;
  bool has_children = false;
};

// The visible child folders of `path`, sorted by the bytes of their names.
// Hidden: names starting with ".", the per-folder data folders "quorvel" and
// "orbisk" and their backups ("quorvel.backup_…", "orbisk.backup_…"), and names
// that are not valid UTF-8. Links are followed; a broken link is left out.
Result<std::vector<SubfolderEntry>> list_child_folders(const std::string& path);
Json subfolder_entries_json(const std::vector<SubfolderEntry>& entries);

// Shows the native folder chooser (blocking; never call on the main thread).
// None when the user cancelled; bytes that are not UTF-8 become U+FFFD.
Result<std::optional<std::string>> pick_folder(platform::Dialogs& dialogs);

// The first of `paths` that leads to a folder (links followed), exactly as
// passed; none when no path does.
std::optional<std::string> first_dropped_folder(const std::vector<std::string>& paths);

}  // namespace quorvel::browser
