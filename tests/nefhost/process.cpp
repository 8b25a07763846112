/*
 * Starts a child with both output streams on pipes and gathers what it writes before reaping it.
 * The constructor makes the pipes, builds the argument and environment arrays and spawns; wait()
 * drains the pipes and fetches the exit status. The destructor waits for a child that nobody
 * waited for, so it doesn't stay behind as a zombie.
 */
#include "nefhost/process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace quorvel::testing {
namespace {

// Names in `changes` are left out of the inherited entries first, so no name appears twice and an
// empty value removes the variable.
std::vector<std::string> child_environment(const std::map<std::string, std::string>& changes) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    std::string name = entry.substr(0, entry.find('='));
    if (!changes.count(name)) env.push_back(entry);
  }
  for (const auto& [name, value] : changes) {
    if (!value.empty()) env.push_back(name + "=" + value);
  }
  return env;
}

// The result points into `texts`, which must outlive it unchanged; the null ends the array for
// posix_spawn.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> p;
  for (std::string& t : texts) p.push_back(t.data());
  p.push_back(nullptr);
  return p;
}

}  // namespace

ChildProcess::ChildProcess(const Launch& launch) {
  int out[2], err[2];
  // Close-on-exec keeps the pipe ends out of the child, while the dup2 copies on 1 and 2 stay open
  // there.
  if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  if (::pipe2(err, O_CLOEXEC) != 0) {
    ::close(out[0]);
    ::close(out[1]);
    throw std::runtime_error("pipe failed");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);

  std::vector<std::string> argv{launch.program};
  argv.insert(argv.end(), launch.args.begin(), launch.args.end());
  std::vector<std::string> envp = child_environment(launch.env);
  auto argv_p = pointers(argv);
  auto envp_p = pointers(envp);
  int rc = ::posix_spawn(&pid_, launch.program.c_str(), &actions, nullptr, argv_p.data(), envp_p.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  ::close(err[1]);
  out_ = out[0];
  err_ = err[0];
  if (rc != 0) {
    ::close(out_);
    ::close(err_);
    waited_ = true;
    throw std::runtime_error("cannot start " + launch.program + ": " + std::strerror(rc));
  }
}

ChildProcess::~ChildProcess() {
  if (!waited_) wait();
}

ProcessResult ChildProcess::wait() {
  ProcessResult result;
  result.pid = pid_;
  pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_streams = 2;
  // Both streams are polled together: reading one to its end first could deadlock with a child
  // blocked on the other's full pipe.
  while (open_streams > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[4096];
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        // poll skips negative descriptors, so a finished stream drops out.
        fds[i].fd = -1;
        --open_streams;
      }
    }
  }
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  waited_ = true;
  return result;
}

ProcessResult run_process(const Launch& launch) { return ChildProcess(launch).wait(); }

}  // namespace quorvel::testing
