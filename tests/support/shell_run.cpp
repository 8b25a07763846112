/*
 * Runs a command through popen and reads its output to end of file before pclose collects the
 * status.
 */
#include "support/shell_run.h"

#include <sys/wait.h>

#include <cstdio>

namespace quorvel::testing {

ShellRun run_shell(const std::string& command) {
  ShellRun r;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return r;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) r.out.append(buffer, n);
  const int status = ::pclose(pipe);
  // Death by signal gives -1.
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

}  // namespace quorvel::testing
