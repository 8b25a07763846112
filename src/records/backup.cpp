#include "records/backup.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <set>

#include "core/file_ops.h"
#include "core/os_error.h"
#include "core/paths.h"
#include "core/file_copy.h"
#include "shell/data_dir.h"

namespace quorvel::records {

namespace {

bool has_edit_data(const std::string& photo_folder) {
  return fs::is_folder(paths::join(photo_folder, shell::kDataFolderName)) ||
         fs::is_folder(paths::join(photo_folder, shell::kLegacyDataFolderName));
}

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

bool is_backup_name(std::string_view name) {
  return is_valid_utf8(name) && (starts_with(name, kBackupPrefix) || starts_with(name, kLegacyBackupPrefix));
}

// The entry names of a folder; a folder that cannot be listed is an error.
Result<std::vector<std::string>> entry_names(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return fail(last_os_error_text());
  errno = 0;
  while (struct dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
    errno = 0;
  }
  const int error = errno;
  ::closedir(dir);
  if (error) return fail(os_error_text(error));
  return names;
}

// A file the backups carry: a file when links are followed, with a UTF-8
// name ending in ".json", and not the rebuildable hash cache.
Result<bool> is_backed_up_file(const std::string& folder, const std::string& name) {
  if (!is_valid_utf8(name) || name.size() < 5 || name.compare(name.size() - 5, 5, ".json") != 0 ||
      name == "hashes.json")
    return false;
  return fs::is_regular_file(paths::join(folder, name));
}

std::string timestamp_of(const std::string& name) {
  const std::string_view rest =
      std::string_view(name).substr(starts_with(name, kBackupPrefix) ? std::string_view(kBackupPrefix).size()
                                                                     : std::string_view(kLegacyBackupPrefix).size());
  auto digits = [&](std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i)
      if (rest[i] < '0' || rest[i] > '9') return false;
    return true;
  };
  if (rest.size() < 15 || !digits(0, 8) || rest[8] != '_' || !digits(9, 15)) return name;
  std::string out;
  out.append(rest.substr(0, 4)).append("-").append(rest.substr(4, 2)).append("-").append(rest.substr(6, 2));
  out.append(" ").append(rest.substr(9, 2)).append(":").append(rest.substr(11, 2)).append(":").append(rest.substr(13, 2));
  return out;
}

}  // namespace

Json backup_info_json(const BackupInfo& info) {
  Json out = Json::object();
  out["path"] = info.path;
  out["name"] = info.name;
  out["timestamp"] = info.timestamp;
  out["fileCount"] = info.file_count;
  out["sizeBytes"] = info.size_bytes;
  return out;
}

namespace {

// The body of a backup. `created` names the new folder as soon as it exists,
// so that a failed safety backup can take its partial copy away again.
Result<std::string> copy_into_new_backup(const std::string& photo_folder, std::time_t now, std::string& created) {
  if (!has_edit_data(photo_folder)) return fail(kNoEditData);
  const std::string data_dir = QV_TRY(shell::folder_data_dir(photo_folder));

  struct tm local;
  ::localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d_%H%M%S", &local);
  const std::string base = paths::join(photo_folder, std::string(kBackupPrefix) + stamp);
  std::string backup = base;
  for (int counter = 2; fs::exists(backup); ++counter) {
    if (counter > 100) return fail(kBackupNameExhausted);
    backup = base + "_" + std::to_string(counter);
  }
  QV_CHECK(fs::create_dirs(backup));
  created = backup;

  std::size_t copied = 0;
  for (const auto& name : QV_TRY(entry_names(data_dir))) {
    if (!QV_TRY(is_backed_up_file(data_dir, name))) continue;
    QV_CHECK(fs::copy_file(paths::join(data_dir, name), paths::join(backup, name)));
    ++copied;
  }
  if (copied == 0) {
    (void)fs::remove_dir(backup);
    created.clear();
    return fail(kNothingToBackUp);
  }
  return backup;
}

}  // namespace

Result<std::string> backup_edit_data(const std::string& photo_folder, std::time_t now) {
  std::string created;
  return copy_into_new_backup(photo_folder, now, created);
}

Result<std::string> backup_edit_data(const std::string& photo_folder) {
  return backup_edit_data(photo_folder, std::time(nullptr));
}

std::vector<BackupInfo> list_edit_data_backups(const std::string& photo_folder) {
  std::vector<BackupInfo> backups;
  if (paths::has_nul(photo_folder)) return backups;
  auto names = entry_names(photo_folder);
  if (!names) return backups;
  for (const auto& name : *names) {
    const std::string path = paths::join(photo_folder, name);
    if (!is_backup_name(name) || !fs::is_folder(path)) continue;
    BackupInfo info{path, name, timestamp_of(name), 0, 0};
    if (auto entries = entry_names(path)) {
      for (const auto& entry : *entries) {
        struct stat st;
        if (::lstat(paths::join(path, entry).c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode) || S_ISLNK(st.st_mode)) continue;
        ++info.file_count;
        info.size_bytes += static_cast<std::uint64_t>(st.st_size);
      }
    }
    backups.push_back(std::move(info));
  }
  std::stable_sort(backups.begin(), backups.end(), [](const BackupInfo& a, const BackupInfo& b) {
    if (a.timestamp != b.timestamp) return a.timestamp > b.timestamp;
    return a.name > b.name;
  });
  return backups;
}

Status restore_edit_data_backup(const std::string& photo_folder, const std::string& backup_path) {
  if (!fs::is_folder(backup_path)) return fail(kBackupNotFound + backup_path);
  if (paths::has_nul(photo_folder)) return fail(shell::kPhotoFolderMissing);
  // The state being replaced must stay reachable: without a complete safety
  // backup nothing is touched. A data directory without edit files has
  // nothing to keep.
  if (has_edit_data(photo_folder)) {
    std::string created;
    auto safety = copy_into_new_backup(photo_folder, std::time(nullptr), created);
    if (!safety && safety.error() != kNothingToBackUp) {
      if (!created.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(created, ignored);
      }
      return fail(kSafetyBackupFailed + safety.error());
    }
  }
  const std::string data_dir = QV_TRY(shell::folder_data_dir(photo_folder));
  const std::string legacy_dir = paths::join(photo_folder, shell::kLegacyDataFolderName);

  // The backup's files are put in place first, each replacing the current one
  // in one rename; only then go the files the backup does not hold. Stopped
  // at any moment, every record is then the current one or the restored one.
  std::set<std::string> restored;
  for (const auto& name : QV_TRY(entry_names(backup_path))) {
    if (!QV_TRY(is_backed_up_file(backup_path, name))) continue;
    QV_CHECK(fs::copy_file(paths::join(backup_path, name), paths::join(data_dir, name), {.replace = true}));
    restored.insert(name);
  }
  for (const auto& name : QV_TRY(entry_names(data_dir))) {
    if (!QV_TRY(is_backed_up_file(data_dir, name))) continue;
    if (!restored.contains(name)) QV_CHECK(fs::remove_file(paths::join(data_dir, name)));
    const std::string legacy = paths::join(legacy_dir, name);
    struct stat st;
    if (::lstat(legacy.c_str(), &st) == 0) QV_CHECK(fs::remove_file(legacy));
  }
  QV_CHECK(shell::folder_data_dir(photo_folder));
  return {};
}

Status delete_edit_data_backup(const std::string& backup_path) {
  // A NUL would cut the path short of the name checked here.
  auto name = paths::file_name(backup_path);
  if (paths::has_nul(backup_path) || !name || !is_backup_name(*name)) return fail(kNotABackup);
  if (int e = fs::injected_fault(fs::Op::remove_dir, backup_path)) return fail(os_error_text(e));
  std::error_code error;
  std::filesystem::remove_all(backup_path, error);
  if (error) return fail(os_error_text(error));
  return {};
}

}  // namespace quorvel::records
