#pragma once
// The pipeline's commands through the registry, over the cache root fixed in
// the test's folder and the cache limits the program manages.

#include <memory>
#include <string>
#include <utility>

#include "app/commands.h"
#include "pipeline/codecs/decode.h"
#include "container/format.h"
#include "pipeline/sdk/nikon_renderer.h"
#include "pipeline_support.h"
#include "shell/app_folders.h"
#include "shell/cache_root.h"
#include "shell/update_coordination.h"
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

// Exports and overwrites: the update coordination, the application folders
// and the Nikon renderer fresh for each test, and an output folder "out".
class ExportTest : public RegistryTest {
 protected:
  void SetUp() override {
    RegistryTest::SetUp();
    shell::reset_update_coordinator_for_tests();
    shell::reset_app_folders_for_tests();
    pipeline::set_nikon_renderer(nullptr);
    out = dir.mkdir("out");
  }
  void TearDown() override {
    pipeline::set_nikon_renderer(nullptr);
    shell::reset_app_folders_for_tests();
    shell::reset_update_coordinator_for_tests();
    RegistryTest::TearDown();
  }
  // export_image into "out" at quality 100, with `extra` arguments replacing the defaults.
  Result<Json> export_as(const std::string& image, const std::string& format, Json extra = Json::object()) {
    Json args = {{"imagePath", image}, {"sidecar", Json::object()}, {"outputDir", out}, {"format", format},
                 {"quality", 100}, {"resize", nullptr}, {"appendIfExists", true}, {"metadata", nullptr}};
    for (auto& [k, v] : extra.items()) args[k] = v;
    return call("export_image", args);
  }
  static pipeline::Raster decoded(const std::string& path) {
    const std::string bytes = testing::read_all(path);
    return *pipeline::decode_image(bytes, *pipeline::guess_format(bytes));
  }
  std::string exiftool(const std::string& args) { return run("exiftool -s -s -s " + args).value_or("<failed>"); }

  std::string out;
};

}  // namespace quorvel::pipeline_testing
