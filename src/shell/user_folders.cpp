#include "shell/user_folders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "core/file_ops.h"
#include "core/os_error.h"
#include "core/paths.h"
#include "core/program_file.h"

namespace quorvel::shell {

namespace {

constexpr const char* kNoHome = "ユーザーフォルダを特定できません: HOME が設定されていません";

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

Result<std::string> home_dir() {
  std::string home = environment("HOME");
  if (paths::is_absolute(home)) return home;
  std::vector<char> buffer(16384);
  struct passwd entry;
  struct passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
      paths::is_absolute(found->pw_dir))
    return std::string(found->pw_dir);
  return fail(kNoHome);
}

// $variable when it is absolute, else $HOME/fallback.
Result<std::string> xdg_base(const char* variable, const char* fallback) {
  std::string value = environment(variable);
  if (paths::is_absolute(value)) return value;
  auto home = QV_TRY(home_dir());
  return paths::join(home, fallback);
}

Result<std::string> resource_dir() {
  std::string chosen = environment("ORBISK_RESOURCE_DIR");
  if (chosen.empty()) return program_folder();
  if (paths::is_absolute(chosen)) return chosen;
  std::string cwd(4096, '\0');
  if (!::getcwd(cwd.data(), cwd.size())) return fail("実行ファイルのフォルダを特定できません: " + last_os_error_text());
  cwd.resize(std::char_traits<char>::length(cwd.c_str()));
  return paths::join(cwd, chosen);
}

}  // namespace

Result<std::string> program_folder() {
  const std::string executable = QV_TRY(with_prefix(program::executable(), "実行ファイルのフォルダを特定できません: "));
  auto folder = paths::parent(executable);
  if (!folder || folder->empty()) return std::string("/");
  return std::string(*folder);
}

Result<std::string> user_cache_base_dir() {
  auto base = QV_TRY(xdg_base("XDG_CACHE_HOME", ".cache"));
  return paths::join(base, kAppIdentifier);
}

Result<UserFolders> resolve_user_folders() {
  UserFolders folders;
  folders.config_dir = paths::join(QV_TRY(xdg_base("XDG_CONFIG_HOME", ".config")), kAppIdentifier);
  folders.data_dir = paths::join(QV_TRY(xdg_base("XDG_DATA_HOME", ".local/share")), kAppIdentifier);
  folders.local_data_dir = QV_TRY(user_cache_base_dir());
  folders.cache_base_dir = folders.local_data_dir;
  folders.resource_dir = QV_TRY(resource_dir());
  std::string runtime = environment("XDG_RUNTIME_DIR");
  folders.runtime_dir = paths::is_absolute(runtime) ? runtime : folders.local_data_dir;
  return folders;
}

Status create_private_dir(const std::string& path) {
  auto parent = paths::parent(path);
  if (parent && !parent->empty()) QV_CHECK(fs::create_dirs(std::string(*parent)));
  if (int e = fs::injected_fault(fs::Op::create_dir, path)) return fail(os_error_text(e));
  if (::mkdir(path.c_str(), 0700) == 0) return {};
  int error = errno;
  struct stat st;
  if (error == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
  return fail(os_error_text(error));
}

}  // namespace quorvel::shell
