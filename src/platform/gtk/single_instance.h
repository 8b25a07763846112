#pragma once
// One running instance per user: an flock on a lock file in the per-user runtime
// folder, and a Unix socket beside it through which a second start hands its
// arguments and working folder to the running one and then exits. The lock
// survives a re-execution of the program (restart) by passing its descriptor;
// the instance's end removes both files.

#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace quorvel::platform {

struct HandOver {
  std::vector<std::string> args;
  std::string cwd;
};

class SingleInstance {
 public:
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // The running instance's side, or none when another instance took the
  // hand-over (this process should then end with exit code 0).
  static Result<std::unique_ptr<SingleInstance>> acquire(const std::string& runtime_dir, const std::string& name,
                                                         const HandOver& mine);

  // Readable when a second start connects.
  int listen_fd() const { return listen_fd_; }
  // Takes one waiting connection, checks that it is the same user, reads its
  // hand-over and acknowledges it; none when nothing valid came.
  std::optional<HandOver> accept_hand_over();

  // Keeps the lock open across exec and tells the new image where it is.
  void prepare_exec();

 private:
  SingleInstance() = default;
  int lock_fd_ = -1;
  int listen_fd_ = -1;
  std::string lock_path_;
  std::string socket_path_;
};

// The environment variable that carries the lock's descriptor into a re-executed image.
inline constexpr const char* kInheritedLockVariable = "ORBISK_INSTANCE_LOCK_FD";

Json hand_over_json(const HandOver& hand_over);
std::optional<HandOver> hand_over_from_json(std::string_view text);

}  // namespace quorvel::platform
