// orbisk-call: runs one command through the program's own registry without a
// window. The reply JSON goes to stdout; a failure string to stderr with exit
// code 1; channel messages to stderr as JSON lines.

#include <cstring>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "app/commands.h"
#include "app/registry.h"
#include "app/setup.h"
#include "core/allocator.h"
#include "core/json.h"
#include "platform/headless/headless_host.h"

namespace {

constexpr const char* kUsage =
    "usage: orbisk-call <command> ['<json args>'] [<command> ['<json args>'] ...] [--window LABEL]\n"
    "\n"
    "Runs one back-end command through the same registry and handlers as the\n"
    "desktop program and prints its reply as JSON on stdout. A failure is printed\n"
    "on stderr and the exit code is 1. Channel messages (onProgress, onInitial)\n"
    "are printed on stderr as JSON lines.\n"
    "\n"
    "Several commands (each but the last with its JSON arguments) run one after\n"
    "another in the same process, one reply line each, for commands that build on\n"
    "an earlier one's state, such as a grouping job id from begin_similar_grouping;\n"
    "the first failure ends the run.\n"
    "\n"
    "  --window LABEL  the calling window's label (default: main)\n"
    "  --list          print the registered command names\n"
    "\n"
    "Before the command runs, the program's start-up prepares the back end as the\n"
    "desktop program does: a pending move of the cache folder is made (its message\n"
    "goes to stderr); a start-up failure is printed and the exit code is 1.\n"
    "\n"
    "Environment: XDG_CONFIG_HOME, XDG_DATA_HOME and XDG_CACHE_HOME (default: under\n"
    "HOME) move the per-user folders; ORBISK_RESOURCE_DIR the resource folder.\n";

}  // namespace

int main(int argc, char** argv) {
  using namespace quorvel;
  keep_picture_blocks();
  // Help is recognised only as the first argument. A bare call prints the same text but exits with
  // 2, as a usage error.
  if (argc < 2 || !std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h")) {
    std::cout << kUsage;
    return argc < 2 ? 2 : 0;
  }
  // Positionals alternate: command, its argument text, next command, ...
  std::vector<std::pair<std::string, std::string>> calls;
  std::string window = "main";
  bool list = false;
  // Counts only arguments not taken as options, so options may stand between a command and its
  // JSON. For `a '{"x":1}' b`, a (0) and b (2) are even and start calls, while the JSON (1) is odd
  // and goes to a.
  int positional = 0;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--window") && i + 1 < argc) {
      window = argv[++i];
    } else if (!std::strcmp(argv[i], "--list")) {
      list = true;
    } else if (positional++ % 2 == 0) {
      // The empty object stays in place when the last command comes without arguments.
      calls.emplace_back(argv[i], "{}");
    } else {
      // An odd positional always follows an even one, so calls has an entry here.
      calls.back().second = argv[i];
    }
  }
  if (calls.empty() && !list) {
    std::cerr << kUsage;
    return 2;
  }

  // The registry is given pointers to host and states. Declared before it, they are destroyed
  // after it.
  platform::HeadlessHost host;
  host.open_window(window);
  app::StateStore states;
  app::Registry registry(app::Services{&host, &states, &BlockingPool::shared()});
  app::register_all_commands(registry);

  // Listing returns before setup, so it needs no prepared back end, and commands given beside it
  // are not run.
  if (list) {
    for (const auto& name : registry.registered_names()) std::cout << name << "\n";
    return 0;
  }

  // All arguments are parsed before setup and the first command, so bad JSON in the third call
  // exits with 2 before the first has changed anything. parsed[i] belongs to calls[i].
  std::vector<Json> parsed;
  for (const auto& [command, args_text] : calls) {
    auto args = parse_json(args_text);
    if (!args) {
      std::cerr << "invalid JSON arguments: " << args.error() << "\n";
      return 2;
    }
    parsed.push_back(std::move(*args));
  }
  auto setup = app::setup_back_end(states);
  if (!setup) {
    std::cerr << setup.error() << "\n";
    return 1;
  }
  // Kept off stdout, which carries only the reply lines.
  if (setup->message) std::cerr << app::kCacheDialogTitle << ": " << *setup->message << "\n";
  for (std::size_t i = 0; i < calls.size(); ++i) {
    // Each parsed entry is moved from, so it can serve only this one call.
    auto outcome =
        app::call_command(registry, calls[i].first, std::move(parsed[i]), window, app::AsyncWork::on_calling_thread);
    if (!outcome) {
      std::cerr << outcome.error() << "\n";
      return 1;
    }
    // The flush hands this reply to a reader before the next command starts, and it stays printed
    // if that command fails.
    std::cout << to_json_text(*outcome) << "\n" << std::flush;
  }
  return 0;
}
