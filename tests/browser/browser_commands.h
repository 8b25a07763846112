#pragma once
// Every command registered with the browsing state the program sets up at
// start: the per-window listing jobs and an empty capture-time cache. Channel
// messages are dropped.

#include <memory>
#include <optional>
#include <string_view>

#include "browser/taken_at_cache.h"
#include "shell/window_jobs.h"
#include "support/command_harness.h"

namespace quorvel::testing {

struct BrowserCommands : CommandHarness {
  BrowserCommands() : CommandHarness(4, [](std::string_view, const Json&) {}) {
    states.manage(std::make_shared<shell::BrowseJobs>());
    states.manage(browser::load_taken_at_cache(std::nullopt));
    app::register_all_commands(registry);
  }
};

}  // namespace quorvel::testing
