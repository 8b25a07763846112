/*
 * Keeps the choice of cache folder and carries out the move to a new one. set_cache_location only
 * checks the new folder and records it as pending; start_cache_location moves the files at the
 * next start, before the new place is used. In a move the files are copied, then the settings are
 * saved, then the old files are deleted, so an interruption can be followed by another attempt.
 * The process shares one CacheLocationState, with one lock for a whole change and another for the
 * record itself.
 */
#include "shell/cache_location.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "core/atomic_file.h"
#include "core/file_copy.h"
#include "core/file_ops.h"
#include "core/os_error.h"
#include "core/paths.h"
#include "shell/cache_root.h"
#include "shell/update_coordination.h"

namespace quorvel::shell {

namespace {

constexpr size_t kCompareChunk = 64 * 1024;

// Owns one descriptor and closes it on destruction; -1 means none. Copying is ruled out because
// two owners would close the same number twice.
class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Closes now and reports the close's own error.
  int close() {
    // The member is cleared before closing, so the destructor does not close the number again,
    // which might by then belong to another file. With nothing open the result is 0.
    int fd = std::exchange(fd_, -1);
    return fd >= 0 && ::close(fd) != 0 ? errno : 0;
  }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

Failure os_failure(int error) { return fail(os_error_text(error)); }

// Looks at the name itself, so a link that leads nowhere still counts as present.
bool lexists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

bool is_folder_following_links(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Reads until `size` bytes are in or the file ends; interrupted reads repeat.
Result<size_t> read_fully(int fd, char* buffer, size_t size) {
  size_t got = 0;
  while (got < size) {
    ssize_t n = ::read(fd, buffer + got, size - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_failure(errno);
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return got;
}

// Compares sizes first, then the bytes in chunks. Two files of 100 KiB take a round of 64 KiB, one
// of 36 KiB and a read of 0 bytes that ends in true; two empty files are equal at the first read.
Result<bool> same_content(const std::string& source, const std::string& target) {
  UniqueFd a(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (!a.valid()) return os_failure(errno);
  UniqueFd b(::open(target.c_str(), O_RDONLY | O_CLOEXEC));
  if (!b.valid()) return os_failure(errno);
  struct stat sa, sb;
  if (::fstat(a.get(), &sa) != 0) return os_failure(errno);
  if (::fstat(b.get(), &sb) != 0) return os_failure(errno);
  if (sa.st_size != sb.st_size) return false;
  std::vector<char> left(kCompareChunk), right(kCompareChunk);
  for (;;) {
    size_t n = QV_TRY(read_fully(a.get(), left.data(), left.size()));
    if (n == 0) return true;
    // Asks for just the n bytes the first file gave, so a second file that has become shorter
    // shows up as m != n.
    size_t m = QV_TRY(read_fully(b.get(), right.data(), n));
    if (m != n || std::memcmp(left.data(), right.data(), n) != 0) return false;
  }
}

// Names a value for an error text: 5 gives "integer `5`", true gives "boolean `true`". A string
// brings its own quotes from the JSON text, and the contents of arrays and objects are left out.
std::string describe_json(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "integer `" + to_json_text(value) + "`";
    case Json::value_t::number_float: return "floating point `" + to_json_text(value) + "`";
    case Json::value_t::string: return "string " + to_json_text(value);
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
  }
}

// Null means no path was chosen and is not an error; any other value that is not a string is
// refused.
Result<std::optional<std::string>> settings_path_value(const Json& value) {
  if (value.is_null()) return std::optional<std::string>{};
  if (!value.is_string()) return fail("invalid type: " + describe_json(value) + ", expected a string");
  return std::optional<std::string>(value.get<std::string>());
}

// Until the settings are saved they still name the source and the pending target, so a move that
// stops early is tried again at the next start, and files already copied are found identical and
// skipped. The result is a warning when old files could not be deleted, otherwise none.
Result<std::optional<std::string>> move_cache(const CacheLocationRecord& record, const std::string& source,
                                              const std::string& target) {
  // The default folder may simply not exist yet; a chosen one that is missing is
  // usually a drive that is not connected, and its files must not be lost.
  if (!paths::equal_components(source, record.default_directory) && !is_folder_following_links(source))
    return fail(kSourceMissing + source);
  // The pending folder may be the current one under another name, for instance through a link.
  // There is nothing to copy then, and saving the settings without a pending folder completes the
  // move.
  if (paths_equal(source, target)) {
    QV_CHECK(write_cache_settings(record, source, std::nullopt));
    return std::optional<std::string>{};
  }
  QV_CHECK(check_cache_target(source, target));
  auto files = QV_TRY(list_cache_for_move(source, target));
  QV_CHECK(with_prefix(fs::create_dirs(target), kCannotCreateTarget));
  const std::string marker = paths::join(target, kCopyMarkerName);
  // A marker left by an interrupted copy holds partial data and is removed before its name is used
  // again.
  if (lexists(marker)) QV_CHECK(fs::remove_file(marker));
  for (const auto& file : files) {
    auto name = paths::file_name(file);
    if (!name) return fail(kBadCacheName);
    std::string destination = paths::join(target, *name);
    // Already there: list_cache_for_move has proven it identical.
    if (lexists(destination)) continue;
    // Copied under the marker's name, so a copy cut short is never taken for a cache file.
    Status copied = fs::copy_file(file, destination, {.temporary_path = marker});
    (void)fs::remove_file(marker);
    if (!copied) return fail(kCannotCopy + copied.error());
  }
  // Has to stand between copying and deleting: deleting first could leave the settings pointing at
  // a folder that has lost its files.
  QV_CHECK(write_cache_settings(record, target, std::nullopt));
  // The new folder is already complete and recorded, so a failed delete does not fail the move.
  // The loop goes on with the other files, and the last error is the one reported.
  std::optional<std::string> warning;
  for (const auto& file : files)
    if (Status removed = fs::remove_file(file); !removed) warning = kOldFilesLeft + removed.error();
  return warning;
}

// Guards the pointer g_state, not the record behind it, which has its own lock.
std::mutex g_state_mutex;
std::shared_ptr<CacheLocationState> g_state;

}  // namespace

Json cache_location_json(const CacheLocationRecord& record) {
  Json reply = Json::object();
  reply["currentDirectory"] = record.current_directory;
  reply["defaultDirectory"] = record.default_directory;
  reply["pendingDirectory"] = record.pending_directory ? Json(*record.pending_directory) : Json(nullptr);
  return reply;
}

// Returns a copy made under the record lock, so the caller can work with it after the lock is
// released.
Result<CacheLocationRecord> CacheLocationState::snapshot() {
  auto record = QV_TRY(record_.lock());
  return *record;
}

// Succeeds once per process; a second call fails and leaves the first state in place.
Status set_cache_location_state(CacheLocationRecord record) {
  std::lock_guard lock(g_state_mutex);
  if (g_state) return fail(kLocationAlreadySet);
  g_state = std::make_shared<CacheLocationState>(std::move(record));
  return {};
}

// The caller shares ownership, so a state in use outlives a reset.
std::shared_ptr<CacheLocationState> cache_location_state() {
  std::lock_guard lock(g_state_mutex);
  return g_state;
}

void reset_cache_location_state_for_tests() {
  std::lock_guard lock(g_state_mutex);
  g_state.reset();
}

// realpath fails for a path that does not exist, such as a target not created yet; the path then
// stays as given.
std::string canonicalize_or_keep(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (!resolved) return path;
  std::string out(resolved);
  ::free(resolved);
  return out;
}

bool paths_equal(const std::string& a, const std::string& b) {
  return paths::equal_components(canonicalize_or_keep(a), canonicalize_or_keep(b));
}

// Neither folder may lie inside the other: moving "/c/a" to "/c/a/b" or to "/c" fails, as one
// would then be an entry of the other, and a cache folder may hold only regular files. A target
// that does not exist yet passes, while a link is refused even if it leads to a folder.
Status check_cache_target(const std::string& source, const std::string& target) {
  std::string s = canonicalize_or_keep(source);
  std::string t = canonicalize_or_keep(target);
  if (paths::contains(s, t) || paths::contains(t, s)) return fail(kOverlappingFolders);
  struct stat st;
  if (::lstat(target.c_str(), &st) != 0) return {};
  if (S_ISDIR(st.st_mode)) return {};
  return fail(kTargetNotPlainFolder);
}

// A missing folder counts as an empty cache. One entry that is not a regular file, such as a link
// or a subfolder, fails the whole listing, so no move begins with files it would leave behind.
Result<std::vector<std::string>> list_cache_files(const std::string& folder) {
  std::vector<std::string> files;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) {
    if (errno == ENOENT) return files;
    return os_failure(errno);
  }
  struct Closer {
    DIR* d;
    ~Closer() { ::closedir(d); }
  } closer{dir};
  for (;;) {
    // readdir returns null both at the end and on an error; only errno, cleared beforehand, tells
    // them apart.
    errno = 0;
    struct dirent* entry = ::readdir(dir);
    if (!entry) {
      if (errno != 0) return os_failure(errno);
      break;
    }
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    std::string path = paths::join(folder, name);
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return os_failure(errno);
    if (!S_ISREG(st.st_mode)) return fail(kNotOnlyRegularFiles);
    files.push_back(std::move(path));
  }
  return files;
}

// The target may hold only files that the source has too, with the same bytes, as an interrupted
// move leaves them. If the target has "x" and the source has no "x" or a different one, the move
// is refused, so nothing there is replaced or mixed in.
Result<std::vector<std::string>> list_cache_for_move(const std::string& source, const std::string& target) {
  auto source_files = QV_TRY(list_cache_files(source));
  auto target_files = QV_TRY(list_cache_files(target));
  for (const auto& target_file : target_files) {
    auto name = paths::file_name(target_file);
    if (!name) return fail(kBadCacheName);
    // The partial copy of an interrupted move matches no source file; move_cache deletes it.
    if (*name == kCopyMarkerName) continue;
    std::string candidate = paths::join(source, *name);
    bool listed = std::any_of(source_files.begin(), source_files.end(),
                              [&](const std::string& f) { return paths::equal_components(f, candidate); });
    if (!listed || !QV_TRY(same_content(candidate, target_file))) return fail(kTargetDiffers + target_file);
  }
  return source_files;
}

// Saves the paths passed in rather than those in the record, which supplies only the default
// folder and the settings path. The record in memory is not changed; callers do that after this
// succeeds.
Status write_cache_settings(const CacheLocationRecord& record, const std::string& directory,
                            const std::optional<std::string>& pending) {
  // The file holds paths as JSON text; a name that is not UTF-8 would come back
  // as a different path.
  if (!is_valid_utf8(directory)) return fail(kPathNotUtf8 + to_json_text(Json(directory)));
  if (pending && !is_valid_utf8(*pending)) return fail(kPathNotUtf8 + to_json_text(Json(*pending)));
  Json settings = Json::object();
  // The default folder is stored as null, so a later start uses whatever default it is given then.
  settings["directory"] =
      paths::equal_components(directory, record.default_directory) ? Json(nullptr) : Json(directory);
  settings["pending"] = pending ? Json(*pending) : Json(nullptr);
  const std::string text = to_pretty_json_text(settings);

  auto parent = paths::parent(record.settings_path);
  if (!parent || parent->empty()) return fail(kBadSettingsPath);
  QV_CHECK(fs::create_dirs(std::string(*parent)));

  // A temporary of this write's own, created exclusively: the desktop program
  // and orbisk-call may save the settings at the same time.
  fs::AtomicFile file = QV_TRY(fs::AtomicFile::create(record.settings_path));
  QV_CHECK(file.write(text));
  if (Status committed = file.commit(); !committed) return fail(kCannotSaveSettings + committed.error());
  return {};
}

// Takes an object, in which unknown keys are ignored and missing ones mean none, or an array of
// exactly two elements, directory then pending.
Result<CacheSettings> parse_cache_settings(std::string_view text) {
  auto json = QV_TRY(parse_json(text));
  CacheSettings settings;
  if (json.is_object()) {
    for (auto it = json.begin(); it != json.end(); ++it) {
      if (it.key() == "directory") settings.directory = QV_TRY(settings_path_value(it.value()));
      else if (it.key() == "pending") settings.pending = QV_TRY(settings_path_value(it.value()));
    }
    return settings;
  }
  if (json.is_array()) {
    if (json.size() != 2)
      return fail("invalid length " + std::to_string(json.size()) + ", expected struct Settings with 2 elements");
    settings.directory = QV_TRY(settings_path_value(json[0]));
    settings.pending = QV_TRY(settings_path_value(json[1]));
    return settings;
  }
  return fail("invalid type: " + describe_json(json) + ", expected struct Settings");
}

Result<CacheStartup> start_cache_location(const std::string& settings_path, const std::string& default_directory) {
  CacheSettings settings;
  struct stat st;
  // Only a settings file that does not exist means the defaults. Any other error goes on to the
  // read and is reported, since falling back silently would lose sight of the chosen folder.
  if (::stat(settings_path.c_str(), &st) == 0 || errno != ENOENT) {
    auto text = fs::read_file(settings_path);
    if (!text) return fail(kCannotReadSettings + text.error());
    auto parsed = parse_cache_settings(*text);
    if (!parsed) return fail(kCannotReadSettings + parsed.error());
    settings = std::move(*parsed);
  }
  for (const auto* path : {&settings.directory, &settings.pending})
    if (*path && !paths::is_absolute(**path)) return fail(kNeedAbsolutePath);

  CacheStartup startup;
  startup.record.settings_path = settings_path;
  startup.record.default_directory = default_directory;
  startup.record.current_directory = settings.directory.value_or(default_directory);
  startup.record.pending_directory = settings.pending;
  if (!settings.pending) return startup;

  auto moved = move_cache(startup.record, startup.record.current_directory, *settings.pending);
  if (!moved) {
    // The old place stays in use and the move is tried again at the next start.
    startup.message = std::string(kMoveFailed) + "\n" + moved.error();
    return startup;
  }
  // move_cache has already saved this to disk; the record in memory now follows.
  startup.record.current_directory = *settings.pending;
  startup.record.pending_directory.reset();
  startup.message = std::move(*moved);
  return startup;
}

Result<Json> get_cache_location(CacheLocationState* state) {
  if (!state) return fail(kLocationNotInitialised);
  return cache_location_json(QV_TRY(state->snapshot()));
}

// The temporary shared pointer lives until the call returns, which keeps the state alive for it.
Result<Json> get_cache_location() { return get_cache_location(cache_location_state().get()); }

namespace {

// The new cache directory: the default, or "orbisk-cache" in an existing folder
// given by its absolute path.
Result<std::string> cache_target(const CacheLocationRecord& record, const std::optional<std::string>& directory) {
  if (!directory) return record.default_directory;
  // The check for NUL comes before the folder check, because the system call would see only the
  // part in front of it.
  if (!paths::is_absolute(*directory) || paths::has_nul(*directory) || !is_folder_following_links(*directory))
    return fail(kNeedExistingAbsoluteFolder);
  // Links are resolved now, so the stored path keeps its meaning if a link is later pointed
  // elsewhere.
  char* resolved = ::realpath(directory->c_str(), nullptr);
  if (!resolved) return os_failure(errno);
  std::string canonical(resolved);
  ::free(resolved);
  return paths::join(canonical, kCacheFolderName);
}

// Proves that the cache can move to `target` and that the target is writable.
Status prepare_target(const std::string& current, const std::string& target) {
  // The same checks run again in move_cache, as both folders can change before the next start.
  QV_CHECK(check_cache_target(current, target));
  (void)QV_TRY(list_cache_for_move(current, target));
  QV_CHECK(with_prefix(fs::create_dirs(target), kCannotCreateTarget));
  // The process id keeps two programs that check the same folder at once from sharing a file.
  const std::string probe =
      paths::join(target, ".quorvel-write-check-" + std::to_string(::getpid()) + ".tmp");
  if (int e = fs::injected_fault(fs::Op::write, probe)) return fail(kCannotWriteTarget + os_error_text(e));
  UniqueFd fd(::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!fd.valid()) return fail(kCannotWriteTarget + last_os_error_text());
  fd.close();
  // A leftover probe has no counterpart in the source, so list_cache_for_move would refuse the
  // target; failing to remove it is therefore an error.
  return with_prefix(fs::remove_file(probe), kWriteCheckFailed);
}

}  // namespace

Result<Json> set_cache_location(CacheLocationState* state, const std::optional<std::string>& directory) {
  // Taken before the state and given back after it, so an update cannot be
  // prepared in the middle of a recorded choice.
  auto permit = QV_TRY(acquire_write_permit(false));
  if (!state) return fail(kLocationNotInitialised);
  auto change = QV_TRY(state->change().lock());
  // Only this command changes the record, and it is serialised above, so the
  // snapshot stays current while the files are checked without the record lock.
  CacheLocationRecord record = QV_TRY(state->snapshot());
  std::string target = QV_TRY(cache_target(record, directory));
  std::optional<std::string> pending;
  if (paths_equal(record.current_directory, target)) {
    // Choosing the place in use cancels a pending move.
    QV_CHECK(write_cache_settings(record, record.current_directory, std::nullopt));
  } else {
    QV_CHECK(prepare_target(record.current_directory, target));
    // The current folder stays in use for the rest of this run; only the pending entry names the
    // new one.
    QV_CHECK(write_cache_settings(record, record.current_directory, target));
    pending = target;
  }
  // Reached only once the settings are on disk, so after a failure the record in memory still
  // shows the earlier choice.
  auto locked = QV_TRY(state->record().lock());
  locked->pending_directory = pending;
  return cache_location_json(*locked);
}

Result<Json> set_cache_location(const std::optional<std::string>& directory) {
  return set_cache_location(cache_location_state().get(), directory);
}

}  // namespace quorvel::shell
