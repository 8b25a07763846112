#pragma once
// The pipeline's commands through the registry, over the cache root fixed in
// the test's folder and the cache limits the program manages.

#include <memory>
#include <string>
#include <utility>

#include "app/commands.h"
#include "pipeline_support.h"
#include "shell/cache_root.h"
#include "support/command_harness.h"

namespace quorvel::pipeline_testing {

class RegistryTest : public CacheTest {
 protected:
  void SetUp() override {
    CacheTest::SetUp();
    commands.states.manage(limits);
    app::register_pipeline_commands(commands.registry);
  }
  Result<Json> call(const std::string& name, Json args) { return commands.call(name, std::move(args)); }

  testing::CommandHarness commands;
  std::shared_ptr<shell::CacheLimits> limits = std::make_shared<shell::CacheLimits>();
};

}  // namespace quorvel::pipeline_testing
