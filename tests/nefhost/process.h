#pragma once
// Runs a program as a child process with posix_spawn and collects its exit
// code, standard output and standard error.

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace quorvel::testing {

struct ProcessResult {
  int exit_code = -1;  // -1 when the child did not exit normally
  std::string out;
  std::string err;
  pid_t pid = 0;
};

struct Launch {
  std::string program;
  std::vector<std::string> args;  // without the program itself
  // Variables to set; an empty value removes the variable.
  std::map<std::string, std::string> env;
};

class ChildProcess {
 public:
  // Throws std::runtime_error when the child cannot be started.
  explicit ChildProcess(const Launch& launch);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  // Reads both streams to their end and waits for the exit.
  ProcessResult wait();

 private:
  pid_t pid_ = 0;
  int out_ = -1;
  int err_ = -1;
  bool waited_ = false;
};

ProcessResult run_process(const Launch& launch);

}  // namespace quorvel::testing
