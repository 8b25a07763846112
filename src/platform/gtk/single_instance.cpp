#include "platform/gtk/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "core/atomic_file.h"
#include "core/file_ops.h"
#include "core/os_error.h"
#include "core/paths.h"

namespace quorvel::platform {

namespace {

constexpr int kConnectAttempts = 100;  // a racer that lost the lock waits for the winner's socket
constexpr std::chrono::milliseconds kRetryPause{50};
constexpr int kIoTimeoutMs = 5000;
constexpr std::size_t kMaxMessage = 1 << 20;

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

bool fill_address(const std::string& path, sockaddr_un& address) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return true;
}

bool wait_for(int fd, short events) {
  pollfd p{fd, events, 0};
  int n;
  do n = ::poll(&p, 1, kIoTimeoutMs);
  while (n < 0 && errno == EINTR);
  return n > 0;
}

bool write_all(int fd, std::string_view bytes) { return fs::write_all(fd, bytes, kIoTimeoutMs).ok(); }

std::optional<std::string> read_to_end(int fd) {
  std::string out;
  char buffer[4096];
  for (;;) {
    if (!wait_for(fd, POLLIN)) return std::nullopt;
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return out;
    out.append(buffer, static_cast<std::size_t>(n));
    if (out.size() > kMaxMessage) return std::nullopt;
  }
}

// Hands the arguments over; true once the running instance acknowledged them.
bool hand_over(const std::string& socket_path, const HandOver& mine) {
  sockaddr_un address;
  if (!fill_address(socket_path, address)) return false;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            write_all(fd, to_json_text(hand_over_json(mine))) && ::shutdown(fd, SHUT_WR) == 0;
  if (ok) {
    auto ack = read_to_end(fd);
    ok = ack && *ack == "ok";
  }
  ::close(fd);
  return ok;
}

// Whether `fd` is the file that now stands at `path`.
bool is_file_at(int fd, const std::string& path) {
  struct stat held, on_disk;
  return ::fstat(fd, &held) == 0 && ::stat(path.c_str(), &on_disk) == 0 && held.st_dev == on_disk.st_dev &&
         held.st_ino == on_disk.st_ino;
}

// The lock descriptor a restarted image received, when it is really our lock file.
int inherited_lock(const std::string& lock_path) {
  const char* value = std::getenv(kInheritedLockVariable);
  if (!value) return -1;
  char* end = nullptr;
  long fd = std::strtol(value, &end, 10);
  ::unsetenv(kInheritedLockVariable);
  if (!end || *end || fd < 0 || fd > 65535) return -1;
  if (!is_file_at(static_cast<int>(fd), lock_path)) return -1;
  if (::flock(static_cast<int>(fd), LOCK_EX | LOCK_NB) != 0) return -1;
  ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
  return static_cast<int>(fd);
}

}  // namespace

Json hand_over_json(const HandOver& hand_over) {
  Json args = Json::array();
  for (const auto& arg : hand_over.args) args.push_back(arg);
  return Json{{"args", args}, {"cwd", hand_over.cwd}};
}

std::optional<HandOver> hand_over_from_json(std::string_view text) {
  auto document = parse_json(text);
  if (!document || !document->is_object()) return std::nullopt;
  HandOver out;
  auto args = document->find("args");
  if (args == document->end() || !args->is_array()) return std::nullopt;
  for (const auto& arg : *args) {
    if (!arg.is_string()) return std::nullopt;
    out.args.push_back(arg.get<std::string>());
  }
  auto cwd = document->find("cwd");
  if (cwd != document->end() && cwd->is_string()) out.cwd = cwd->get<std::string>();
  return out;
}

SingleInstance::~SingleInstance() {
  if (listen_fd_ >= 0) {
    close_fd(listen_fd_);
    // The socket goes with the instance that listens on it; a restarting image
    // binds it again under the same lock.
    ::unlink(socket_path_.c_str());
  }
  // Removed while still held: a start that opened it meanwhile finds, once it
  // has the lock, that it locked a removed file and tries again (acquire).
  if (lock_fd_ >= 0) ::unlink(lock_path_.c_str());
  close_fd(lock_fd_);
}

Result<std::unique_ptr<SingleInstance>> SingleInstance::acquire(const std::string& runtime_dir,
                                                                const std::string& name, const HandOver& mine) {
  if (::mkdir(runtime_dir.c_str(), 0700) != 0 && errno != EEXIST) {
    QV_CHECK(fs::create_dirs(runtime_dir));
  }
  const std::string lock_path = paths::join(runtime_dir, name + ".lock");
  const std::string socket_path = paths::join(runtime_dir, name + ".sock");
  sockaddr_un probe;
  if (!fill_address(socket_path, probe)) return fail("the runtime folder's path is too long: " + runtime_dir);

  std::unique_ptr<SingleInstance> self(new SingleInstance());
  self->socket_path_ = socket_path;
  self->lock_path_ = lock_path;
  self->lock_fd_ = inherited_lock(lock_path);
  for (int attempt = 0; self->lock_fd_ < 0; ++attempt) {
    int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return fail("cannot open the instance lock " + lock_path + ": " + last_os_error_text());
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      if (is_file_at(fd, lock_path)) {
        self->lock_fd_ = fd;
        break;
      }
      // The instance that held it quit and removed it: the lock is the new file's.
      ::close(fd);
      continue;
    }
    int error = errno;
    ::close(fd);
    if (error != EWOULDBLOCK) return fail("cannot take the instance lock: " + os_error_text(error));
    if (hand_over(socket_path, mine)) return std::unique_ptr<SingleInstance>();
    if (attempt >= kConnectAttempts) return fail("the running instance does not answer on " + socket_path);
    std::this_thread::sleep_for(kRetryPause);
  }

  // Holding the lock, any socket file left there is stale.
  ::unlink(socket_path.c_str());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return fail("cannot create the instance socket: " + last_os_error_text());
  mode_t old_mask = ::umask(0077);
  int bound = ::bind(fd, reinterpret_cast<sockaddr*>(&probe), sizeof probe);
  ::umask(old_mask);
  if (bound != 0 || ::listen(fd, 8) != 0) {
    std::string error = last_os_error_text();
    ::close(fd);
    return fail("cannot listen on " + socket_path + ": " + error);
  }
  self->listen_fd_ = fd;
  return self;
}

std::optional<HandOver> SingleInstance::accept_hand_over() {
  int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::optional<HandOver> result;
  ucred peer{};
  socklen_t length = sizeof peer;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && peer.uid == ::getuid()) {
    if (auto text = read_to_end(fd)) {
      result = hand_over_from_json(*text);
      if (result) write_all(fd, "ok");
    }
  }
  ::close(fd);
  return result;
}

void SingleInstance::prepare_exec() {
  if (lock_fd_ < 0) return;
  ::fcntl(lock_fd_, F_SETFD, 0);
  ::setenv(kInheritedLockVariable, std::to_string(lock_fd_).c_str(), 1);
}

}  // namespace quorvel::platform
