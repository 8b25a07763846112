/*
 * Lists the visible child folders of one folder and handles folders that arrive from the chooser
 * or a drop. list_child_folders reads the directory, filters each entry through
 * is_visible_child_folder, and opens each kept child briefly to learn whether it has a visible
 * child itself. Both levels use the same filter, so the has_children mark agrees with what listing
 * that child would show. Entries are examined relative to the open directory's descriptor.
 */
#include "browser/folders.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string_view>

#include "core/file_ops.h"
#include "core/os_error.h"
#include "core/paths.h"

namespace quorvel::browser {

namespace {

// The comparison is exact and case-sensitive: "quorvel" and "quorvel.backup_1" are hidden,
// "Quorvel" and "quorvel2" are not.
bool hidden_by_name(std::string_view name) {
  return name.starts_with(".") || name == "quorvel" || name == "orbisk" || name.starts_with("quorvel.backup_") ||
         name.starts_with("orbisk.backup_");
}

// A directory stream that closes itself.
class FolderStream {
 public:
  // Takes ownership of the stream; copying is disabled because two owners would close it twice.
  explicit FolderStream(DIR* dir) : dir_(dir) {}
  ~FolderStream() {
    if (dir_) closedir(dir_);
  }
  FolderStream(const FolderStream&) = delete;
  FolderStream& operator=(const FolderStream&) = delete;
  DIR* get() const { return dir_; }
  // The descriptor belongs to the stream and must not be closed separately.
  int fd() const { return dirfd(dir_); }

 private:
  DIR* dir_;
};

// Whether the entry of the open folder is a folder, following links; an entry
// that cannot be examined (a broken link, a vanished entry) is not.
bool is_folder_entry(int folder_fd, const dirent& entry) {
  if (entry.d_type == DT_DIR) return true;
  // Some file systems give no type in the entry, so DT_UNKNOWN needs a stat just as a link does;
  // other types are settled without one.
  if (entry.d_type != DT_LNK && entry.d_type != DT_UNKNOWN) return false;
  struct stat info {};
  if (fstatat(folder_fd, entry.d_name, &info, 0) != 0) return false;
  return S_ISDIR(info.st_mode);
}

bool is_visible_child_folder(int folder_fd, const dirent& entry) {
  std::string_view name(entry.d_name);
  if (name == "." || name == "..") return false;
  // The name check comes before the type check, so hidden entries cost no stat call.
  if (!is_valid_utf8(name) || hidden_by_name(name)) return false;
  return is_folder_entry(folder_fd, entry);
}

// Reads the child folder only up to its first visible child folder.
bool has_visible_child_folder(int parent_fd, const char* name) {
  // Opened relative to the parent's descriptor, so no full path is built. O_DIRECTORY makes the
  // call fail if the entry is no longer a folder; a child that cannot be opened counts as having
  // no children.
  int fd = openat(parent_fd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  DIR* dir = fdopendir(fd);
  if (!dir) {
    // fdopendir takes over the descriptor only when it succeeds, so after a failure it is still
    // ours to close.
    close(fd);
    return false;
  }
  FolderStream stream(dir);
  while (const dirent* entry = readdir(stream.get())) {
    if (is_visible_child_folder(stream.fd(), *entry)) return true;
  }
  return false;
}

}  // namespace

Result<std::vector<SubfolderEntry>> list_child_folders(const std::string& path) {
  if (!fs::is_folder(path)) return fail(kNotADirectory + path);
  DIR* dir = opendir(path.c_str());
  if (!dir) return fail(last_os_error_text());
  FolderStream stream(dir);

  // Avoids a doubled slash: "/" gives "/usr", and "/home" gives "/home/x".
  const std::string prefix = path.ends_with('/') ? path : path + "/";
  std::vector<SubfolderEntry> entries;
  // A read error ends the listing with what was seen, like an unreadable entry.
  while (const dirent* entry = readdir(stream.get())) {
    if (!is_visible_child_folder(stream.fd(), *entry)) continue;
    SubfolderEntry child;
    child.name = entry->d_name;
    child.path = prefix + child.name;
    child.has_children = has_visible_child_folder(stream.fd(), entry->d_name);
    entries.push_back(std::move(child));
  }
  // readdir returns entries in no particular order; sorting makes the result repeatable.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const SubfolderEntry& a, const SubfolderEntry& b) { return a.name < b.name; });
  return entries;
}

Json subfolder_entries_json(const std::vector<SubfolderEntry>& entries) {
  Json list = Json::array();
  for (const auto& entry : entries) {
    Json item = Json::object();
    item["path"] = entry.path;
    item["name"] = entry.name;
    item["hasChildren"] = entry.has_children;
    list.push_back(std::move(item));
  }
  return list;
}

Result<std::optional<std::string>> pick_folder(platform::Dialogs& dialogs) {
  auto chosen = QV_TRY(dialogs.pick_folder(""));
  if (!chosen) return std::optional<std::string>{};
  // The result may differ from the real path when replacement characters were put in, so such a
  // folder may not be found again under this text.
  return std::optional<std::string>(lossy_utf8(*chosen));
}

std::optional<std::string> first_dropped_folder(const std::vector<std::string>& paths) {
  for (const auto& path : paths) {
    if (fs::is_folder(path)) return path;
  }
  return std::nullopt;
}

}  // namespace quorvel::browser
