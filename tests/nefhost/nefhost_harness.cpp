/*
 * Builds nefhost's argument lists and starts it with a controlled set of variables. launch() puts
 * the test's variables over the defaults; run() first deletes the old call log, then hands that
 * launch to run_process. calls_of() turns the log into one comma-separated string for tests to
 * compare.
 */
#include "nefhost/nefhost_harness.h"

#include <filesystem>
#include <sstream>

namespace quorvel::testing {

std::vector<std::string> query_args(const std::string& mode, const std::string& raw) {
  // The empty third position is where a render run names its output.
  return {mode, raw, "", kProfile};
}

std::vector<std::string> render_args(const std::string& mode, const std::string& raw, const std::string& output,
                                     const std::string& exposure, const std::string& white_balance,
                                     const std::string& picture_control, const std::string& noise_reduction,
                                     const std::string& active_d_lighting) {
  return {mode, raw, output, kProfile, exposure, white_balance, picture_control, noise_reduction, active_d_lighting};
}

std::string NefhostTest::fixture(const NefFixture& shape, const std::string& name) {
  std::string path = dir.at(name);
  write_nef_fixture(path, shape);
  return path;
}

Launch NefhostTest::launch(const std::vector<std::string>& args, const Env& env, const std::string& program) const {
  // An empty value removes the variable, so a hook set in the caller's shell can't reach nefhost.
  Env all = {{"TMPDIR", dir.path()},
             {"NKSDK_STANDIN_LOG", log_path()},
             {"NKSDK_STANDIN_FORCE_STATUS", ""},
             {"NKSDK_STANDIN_CAPS", ""},
             {"NKSDK_STANDIN_AUTO_WB", ""},
             {"NKSDK_STANDIN_IMAGE_INFO", ""},
             {"NKSDK_STANDIN_FULL_SIZE", ""},
             {"NKSDK_STANDIN_PRODUCED_DELTA", ""},
             {"NKSDK_STANDIN_BARRIER", ""},
             {"NKSDK_TEST_LOADED_MARKER", ""},
             {"LD_LIBRARY_PATH", ""}};
  // Assignment lets the test's value replace a default; insert would keep the default.
  for (const auto& [name, value] : env) all[name] = value;
  return {program, args, all};
}

ProcessResult NefhostTest::run(const std::vector<std::string>& args, const Env& env, const std::string& program) {
  std::error_code ec;
  // A run that stops before its first SDK call would otherwise show the previous run's calls.
  std::filesystem::remove(log_path(), ec);
  return run_process(launch(args, env, program));
}

std::string NefhostTest::calls_of(const std::string& log) {
  std::istringstream in(read_all(log));
  std::string line, joined;
  while (std::getline(in, line)) joined += (joined.empty() ? "" : ",") + line;
  return joined;
}

}  // namespace quorvel::testing
