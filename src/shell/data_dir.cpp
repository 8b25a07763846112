#include "shell/data_dir.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <variant>
#include <vector>

#include "core/file_ops.h"
#include "core/guarded.h"
#include "core/os_error.h"
#include "core/paths.h"

namespace quorvel::shell {

namespace {

Guarded<std::monostate>& data_dir_lock() {
  static Guarded<std::monostate> lock;
  return lock;
}

Failure os_failure(int error) { return fail(os_error_text(error)); }

bool lexists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// A real folder, not a link to one.
bool is_plain_folder(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

Result<std::vector<std::string>> list_names(const std::string& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return os_failure(errno);
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    struct dirent* entry = ::readdir(dir);
    if (!entry) {
      int error = errno;
      ::closedir(dir);
      if (error != 0) return os_failure(error);
      return names;
    }
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
}

bool has_entries(const std::string& folder) {
  auto names = list_names(folder);
  return names.ok() && !names->empty();
}

// Moves the legacy folder's files that the data directory lacks; the data
// directory's own copy always wins. Never replaces anything: a plain rename
// would silently overwrite a record written meanwhile. An entry that vanished
// since the listing (another program moved or deleted it) is simply gone.
Status merge_legacy(const std::string& legacy, const std::string& data) {
  auto names = QV_TRY(list_names(legacy));
  for (const auto& name : names) {
    std::string from = paths::join(legacy, name);
    struct stat st;
    if (::lstat(from.c_str(), &st) != 0) {
      if (errno == ENOENT) continue;
      return os_failure(errno);
    }
    if (S_ISDIR(st.st_mode) || S_ISLNK(st.st_mode)) continue;
    std::string to = paths::join(data, name);
    if (lexists(to)) continue;
    if (Status moved = fs::rename_noreplace(from, to); !moved) {
      if (lexists(to) || !lexists(from)) continue;
      return moved;
    }
  }
  auto left = QV_TRY(list_names(legacy));
  if (!left.empty()) return {};
  Status removed = fs::remove_dir(legacy);
  // Something arrived meanwhile, or the folder is already gone: nothing to undo.
  if (!removed && (!is_plain_folder(legacy) || has_entries(legacy))) return {};
  return removed;
}

bool is_plain_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         !paths::has_nul(name);
}

// Missing is fine; anything else that keeps the file there is a failure.
Status remove_if_present(const std::string& path) {
  if (!lexists(path)) return {};
  Status removed = fs::remove_file(path);
  if (!removed && !lexists(path)) return {};
  return removed;
}

}  // namespace

Result<std::string> folder_data_dir(const std::string& photo_folder) {
  auto lock = QV_TRY(data_dir_lock().lock());
  struct stat st;
  if (paths::has_nul(photo_folder) || ::stat(photo_folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return fail(kPhotoFolderMissing);
  const std::string data = paths::join(photo_folder, kDataFolderName);
  const std::string legacy = paths::join(photo_folder, kLegacyDataFolderName);
  if (is_plain_folder(legacy) && !lexists(data)) QV_CHECK(fs::rename_noreplace(legacy, data));
  QV_CHECK(fs::create_dirs(data));
  if (is_plain_folder(legacy)) QV_CHECK(merge_legacy(legacy, data));
  return data;
}

std::string folder_data_path(const std::string& photo_folder, std::string_view file_name) {
  std::string candidate = paths::join(paths::join(photo_folder, kDataFolderName), file_name);
  struct stat st;
  if (::stat(candidate.c_str(), &st) == 0) return candidate;
  return paths::join(paths::join(photo_folder, kLegacyDataFolderName), file_name);
}

Status remove_folder_data_file(const std::string& photo_folder, std::string_view file_name) {
  if (!is_plain_name(file_name)) return fail("invalid data file name: " + std::string(file_name));
  // Under the data directory lock, so no merge can move the legacy copy in
  // between the two removals. The legacy copy goes first: if removing it
  // fails, the record is still where readers look and the failure is honest.
  auto lock = QV_TRY(data_dir_lock().lock());
  QV_CHECK(remove_if_present(paths::join(paths::join(photo_folder, kLegacyDataFolderName), file_name)));
  return remove_if_present(paths::join(paths::join(photo_folder, kDataFolderName), file_name));
}

}  // namespace quorvel::shell
