#pragma once
// A program started by a test without a shell between (so that a long list of
// arguments is passed as it is and the process id is the program's own), with
// extra environment variables and its standard output and error redirected.

#include <sys/types.h>

#include <string>
#include <vector>

namespace quorvel::testing {

struct ChildOptions {
  std::vector<std::string> environment;  // "NAME=value", added to the test's own
  std::string stdout_path = "/dev/null";  // ignored when `pipe_stdout`
  std::string stderr_path = "/dev/null";
  bool pipe_stdout = false;  // the test reads the child's output from `Child::stdout_fd`
};

struct Child {
  pid_t pid = -1;  // -1: it could not be started
  int stdout_fd = -1;  // the reading end, when asked for; the test closes it
};

Child start_child(const std::vector<std::string>& argv, const ChildOptions& options = {});

// Waits for the child; its exit status, or -1 when a signal ended it.
int wait_child(pid_t child);

}  // namespace quorvel::testing
