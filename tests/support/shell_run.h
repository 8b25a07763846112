#pragma once
// Runs a shell command line for tests that ask an outside tool (exiftool,
// orbisk-call, ...) and keeps what it wrote to its standard output.

#include <string>

namespace quorvel::testing {

struct ShellRun {
  int status = -1;  // the exit status; -1 when it could not start or did not exit
  std::string out;
};

ShellRun run_shell(const std::string& command);

}  // namespace quorvel::testing
