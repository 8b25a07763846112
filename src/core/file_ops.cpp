/*
 * Wraps the system's file calls so that failures come back as error text and tests can make a
 * chosen call fail. Removals, renames, folder creation and opening for reading ask injected_fault
 * first, so with an injected error the real call is never made. Reads go through ReadableFile;
 * atomic_write goes through AtomicFile, which in turn uses the renames, temporary names and mode
 * helper from here. The yes-or-no questions at the end do not consult the hook.
 */
#include "core/file_ops.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <memory>
#include <mutex>

#include "core/atomic_file.h"
#include "core/os_error.h"
#include "core/paths.h"

namespace quorvel::fs {

namespace {

std::shared_ptr<FaultHook> g_hook;  // guarded by g_hook_mutex
std::mutex g_hook_mutex;
// Lets injected_fault skip the mutex when no hook is installed, which keeps the check cheap on
// every file operation.
std::atomic<bool> g_hook_armed{false};

Failure os_failure(int error_number) { return fail(os_error_text(error_number)); }

}  // namespace

// There is one hook at a time: a later install replaces the earlier one, and the end of either
// object leaves none installed.
ScopedFault::ScopedFault(FaultHook hook) {
  std::lock_guard lock(g_hook_mutex);
  g_hook = std::make_shared<FaultHook>(std::move(hook));
  g_hook_armed.store(true);
}

ScopedFault::~ScopedFault() {
  std::lock_guard lock(g_hook_mutex);
  g_hook.reset();
  g_hook_armed.store(false);
}

int injected_fault(Op op, std::string_view path) {
  if (!g_hook_armed.load(std::memory_order_relaxed)) return 0;
  std::shared_ptr<FaultHook> hook;
  {
    std::lock_guard lock(g_hook_mutex);
    // The copied pointer keeps the hook alive if its ScopedFault ends meanwhile. Calling it after
    // the lock is released also lets a hook use these file operations itself without deadlocking.
    hook = g_hook;
  }
  return hook ? (*hook)(op, path) : 0;
}

Status remove_file(const std::string& path) {
  if (int e = injected_fault(Op::remove_file, path)) return os_failure(e);
  if (::unlink(path.c_str()) != 0) return os_failure(errno);
  return {};
}

Status remove_dir(const std::string& path) {
  if (int e = injected_fault(Op::remove_dir, path)) return os_failure(e);
  if (::rmdir(path.c_str()) != 0) return os_failure(errno);
  return {};
}

Status rename(const std::string& from, const std::string& to) {
  // The hook is given the source path, so for an AtomicFile commit it sees the temporary name and
  // not the target.
  if (int e = injected_fault(Op::rename, from)) return os_failure(e);
  if (::rename(from.c_str(), to.c_str()) != 0) return os_failure(errno);
  return {};
}

Status rename_noreplace(const std::string& from, const std::string& to) {
  if (int e = injected_fault(Op::rename, from)) return os_failure(e);
  if (::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
    return {};
  int error = errno;
  if (error != EINVAL && error != ENOSYS) return os_failure(error);
  // File systems without the flag: a hard link fails when the target exists,
  // which keeps the no-replace promise for files; folders cannot be linked, so
  // check first and accept the small window.
  struct stat st;
  if (::lstat(from.c_str(), &st) != 0) return os_failure(errno);
  if (!S_ISDIR(st.st_mode)) {
    if (::link(from.c_str(), to.c_str()) != 0) return os_failure(errno);
    if (::unlink(from.c_str()) != 0) return os_failure(errno);
    return {};
  }
  // Looks at the name itself without following it, so even a dangling link counts as something
  // already there.
  if (::lstat(to.c_str(), &st) == 0) return os_failure(EEXIST);
  if (::rename(from.c_str(), to.c_str()) != 0) return os_failure(errno);
  return {};
}

Status create_dirs(const std::string& path) {
  if (int e = injected_fault(Op::create_dir, path)) return os_failure(e);
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  if (ec) return fail(os_error_text(ec));
  struct stat st;
  // Follows links, so a link that leads to a folder is accepted as the folder.
  if (::stat(path.c_str(), &st) != 0) return os_failure(errno);
  if (!S_ISDIR(st.st_mode)) return os_failure(EEXIST);
  return {};
}

Result<ReadableFile> ReadableFile::open(const std::string& path) {
  if (int e = injected_fault(Op::read, path)) return os_failure(e);
  if (paths::has_nul(path)) return os_failure(EINVAL);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return os_failure(errno);
  // Owns the descriptor before the checks below, so each early return closes it. The real size is
  // filled in once the file is known to be regular.
  ReadableFile file(fd, 0);
  struct stat info {};
  if (::fstat(fd, &info) != 0) return os_failure(errno);
  if (!S_ISREG(info.st_mode)) return os_failure(S_ISDIR(info.st_mode) ? EISDIR : EINVAL);
  // Reads of a regular file never wait anyway; the flag goes so that nothing
  // later mistakes the descriptor for a non-blocking one.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  file.size_ = static_cast<std::uint64_t>(info.st_size);
  return file;
}

// The -1 marks the source as empty, so that only one object closes the descriptor.
ReadableFile::ReadableFile(ReadableFile&& other) noexcept : fd_(other.fd_), size_(other.size_) { other.fd_ = -1; }

ReadableFile& ReadableFile::operator=(ReadableFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    size_ = other.size_;
    other.fd_ = -1;
  }
  return *this;
}

ReadableFile::~ReadableFile() {
  if (fd_ >= 0) ::close(fd_);
}

Result<std::string> read_file_head(const std::string& path, std::uint64_t limit) {
  auto file = QV_TRY(ReadableFile::open(path));
  std::string out;
  // The size is only a hint for the reservation. The loop reads to the limit or the end of the
  // file, so one that grew or shrank since it was opened is still read correctly.
  out.reserve(static_cast<std::size_t>(std::min(file.size(), limit)));
  char buffer[65536];
  while (out.size() < limit) {
    // With a limit of 100000 the first read asks for 65536 bytes and, if that is filled, the next
    // for 34464.
    const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buffer, limit - out.size()));
    ssize_t n = ::read(file.fd(), buffer, wanted);
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_failure(errno);
    }
    if (n == 0) break;
    out.append(buffer, static_cast<size_t>(n));
  }
  return out;
}

Result<std::string> read_file(const std::string& path) {
  return read_file_head(path, std::numeric_limits<std::uint64_t>::max());
}

// The order decides the answer: a relative path is reported as relative even when such a folder
// exists.
OutputFolderFault output_folder_fault(const std::string& folder) {
  if (folder.empty()) return OutputFolderFault::unnamed;
  if (!paths::is_absolute(folder)) return OutputFolderFault::relative;
  if (!is_folder(folder)) return OutputFolderFault::missing;
  return OutputFolderFault::none;
}

std::string unique_temporary_path(const std::string& path) {
  static std::atomic<unsigned long> counter{0};
  auto name = paths::file_name(path);
  auto folder = paths::parent(path);
  // For "/a/b.jpg" in process 1234 the first name is "/a/.b.jpg.1234-0.tmp". The process id keeps
  // running programs apart, and the atomic counter keeps the threads of one program apart.
  std::string temp = "." + std::string(name ? *name : "file") + "." + std::to_string(::getpid()) + "-" +
                     std::to_string(counter.fetch_add(1)) + ".tmp";
  return folder && !folder->empty() ? paths::join(*folder, temp) : temp;
}

Status take_over_mode_and_owner(int fd, const struct stat& original) {
  // The owner is changed only when it differs from what a new file would normally get, and a
  // refusal is ignored; failing to set the mode below is an error.
  if (original.st_uid != ::geteuid() || original.st_gid != ::getegid())
    (void)::fchown(fd, original.st_uid, original.st_gid);
  // After the owner: a change of owner may clear the set-id bits.
  if (::fchmod(fd, original.st_mode & 07777) != 0) return os_failure(errno);
  return {};
}

Status atomic_write(const std::string& path, std::string_view bytes, const AtomicWriteOptions& options) {
  // Nothing touches `path` before commit; if the write fails, AtomicFile has already removed its
  // temporary file.
  AtomicFile file = QV_TRY(AtomicFile::create(path, options));
  QV_CHECK(file.write(bytes));
  return file.commit();
}

namespace {

// Every stat error reads as "no", so a file behind a folder that may not be searched looks the
// same as a missing one.
bool stat_of(const std::string& path, struct stat& info) {
  return path.find('\0') == std::string::npos && ::stat(path.c_str(), &info) == 0;
}

}  // namespace

bool exists(const std::string& path) {
  struct stat info {};
  return stat_of(path, info);
}

bool is_folder(const std::string& path) {
  struct stat info {};
  return stat_of(path, info) && S_ISDIR(info.st_mode);
}

bool is_regular_file(const std::string& path) {
  struct stat info {};
  return stat_of(path, info) && S_ISREG(info.st_mode);
}

}  // namespace quorvel::fs
