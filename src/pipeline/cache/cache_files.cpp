#include "pipeline/cache/cache_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/atomic_file.h"
#include "core/file_ops.h"
#include "core/os_error.h"
#include "core/paths.h"
#include "shell/cache_root.h"

namespace quorvel::pipeline {

namespace {
// Seconds between 1601-01-01 and 1970-01-01.
constexpr std::int64_t kEpochDifference = 11644473600;
}  // namespace

Result<FileFacts> read_file_facts(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return fail(last_os_error_text());
  FileFacts facts;
  facts.size = static_cast<std::uint64_t>(st.st_size);
  const std::int64_t ticks = (static_cast<std::int64_t>(st.st_mtim.tv_sec) + kEpochDifference) * 10000000 +
                             st.st_mtim.tv_nsec / 100;
  facts.modified = ticks > 0 ? static_cast<std::uint64_t>(ticks) : 0;
  return facts;
}

void hash_file_facts(SipHasher13& hasher, const FileFacts& facts) {
  hasher.write_u64(facts.size);
  hasher.write_u64(facts.modified);
}

Result<std::string> ready_cache_root() {
  std::string root = shell::cache_root();
  QV_CHECK(fs::create_dirs(root));
  return root;
}

std::string cache_file_path(const std::string& root, std::string_view prefix, std::uint64_t digest,
                            std::string_view extension) {
  std::string name(prefix);
  name += hex16(digest);
  name += '.';
  name += extension;
  return paths::join(root, name);
}

Status write_cache_file(const std::string& target, std::string_view bytes) {
  fs::AtomicWriteOptions options;
  options.data_only_sync = true;
  return fs::atomic_write(target, bytes, options);
}

namespace {
fs::AtomicWriteOptions unwaited() {
  fs::AtomicWriteOptions options;
  options.unflushed = true;
  return options;
}
}  // namespace

Status write_cache_file_unwaited(const std::string& target, std::string_view bytes) {
  return fs::atomic_write(target, bytes, unwaited());
}

Result<fs::AtomicFile> create_cache_file_unwaited(const std::string& target) {
  return fs::AtomicFile::create(target, unwaited());
}

bool is_cache_hit(const std::string& target) {
  struct stat info {};
  return ::stat(target.c_str(), &info) == 0 && info.st_size > 0;
}

}  // namespace quorvel::pipeline
