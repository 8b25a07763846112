#pragma once
// The command side of the program for tests: a headless window host, the
// managed state, a blocking pool and a registry over them. Header-only, so that
// only tests that link the app library include it.

#include <cstddef>
#include <string>
#include <utility>

#include "app/commands.h"
#include "app/registry.h"
#include "platform/headless/headless_host.h"
#include "shell/update_coordination.h"

namespace quorvel::testing {

struct CommandHarness {
  explicit CommandHarness(std::size_t threads = 4) : pool(threads) {}
  // `sink` receives what commands send on their channels.
  CommandHarness(std::size_t threads, platform::HeadlessHost::ChannelSink sink) : host(std::move(sink)), pool(threads) {}

  // Runs one command to its reply, as sent from `window`.
  Result<Json> call(const std::string& name, Json args = Json::object(), const std::string& window = "main") {
    return app::call_command(registry, name, std::move(args), window);
  }

  platform::HeadlessHost host;
  app::StateStore states;
  BlockingPool pool;
  app::Registry registry{app::Services{&host, &states, &pool}};
};

// Every command registered, with the update coordinator fresh so that an
// earlier test's update preparation cannot refuse this test's writers.
struct AllCommands : CommandHarness {
  explicit AllCommands(std::size_t threads = 4) : CommandHarness(threads) {
    shell::reset_update_coordinator_for_tests();
    app::register_all_commands(registry);
  }
};

}  // namespace quorvel::testing
