// A FIFO named like an image, handed to every command that reads an image
// file: each answers at once instead of waiting for a writer that never comes.

#include <sys/stat.h>

#include <chrono>
#include <filesystem>

#include <gtest/gtest.h>

#include "app/commands.h"
#include "pipeline_commands.h"
#include "shell/update_coordination.h"
#include "support/fifo.h"

namespace quorvel::pipeline {
namespace {

using namespace std::chrono_literals;

class FifoSourceTest : public pipeline_testing::RegistryTest {
 protected:
  void SetUp() override {
    RegistryTest::SetUp();
    shell::reset_update_coordinator_for_tests();
    app::register_browser_commands(commands.registry);
  }
  void TearDown() override {
    shell::reset_update_coordinator_for_tests();
    RegistryTest::TearDown();
  }
};

TEST_F(FifoSourceTest, EveryImageReaderAnswersAFifoWithAFailure) {
  const std::string out = dir.mkdir("out");
  // A JPEG name takes the path of every format read whole; a TIFF name the
  // TIFF library's own reading.
  for (const char* name : {"pipe.jpg", "pipe.tif"}) {
    const std::string fifo = dir.at(name);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    struct Case {
      const char* command;
      Json args;
    };
    const Case cases[] = {
        {"get_thumbnail", {{"imagePath", fifo}, {"regenerate", false}}},
        {"read_exif", {{"imagePath", fifo}}},
        {"read_exif_index", {{"paths", Json::array({fifo})}}},
        {"compute_histogram", {{"imagePath", fifo}}},
        {"detect_horizon", {{"imagePath", fifo}}},
        {"export_image",
         {{"imagePath", fifo}, {"sidecar", Json::object()}, {"outputDir", out}, {"format", "jpeg"}, {"quality", 90},
          {"resize", nullptr}, {"appendIfExists", true}, {"metadata", nullptr}}},
        {"overwrite_image", {{"imagePath", fifo}, {"sidecar", Json::object()}}},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(name) + " " + c.command);
      // The deadline only tells an answer from a command stuck in its open; an
      // answer comes in milliseconds.
      auto reply = testing::answer_within(fifo, 5s, [&] { return call(c.command, c.args); });
      ASSERT_TRUE(reply.has_value()) << "still waiting for a writer";
      if (std::string(c.command) == "read_exif_index") {
        // The index never fails for one file: the FIFO is left out.
        ASSERT_TRUE(reply->ok()) << reply->error();
        EXPECT_EQ(**reply, Json::object());
      } else {
        ASSERT_FALSE(reply->ok());
        // (An overwrite refuses a TIFF by its name before it opens anything.)
        if (std::string(c.command) != "overwrite_image" || std::string(name) == "pipe.jpg") {
          EXPECT_NE(reply->error().find("Invalid argument (os error 22)"), std::string::npos) << reply->error();
        }
      }
    }
    struct stat info {};
    ASSERT_EQ(::stat(fifo.c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode)) << "the overwrite left the FIFO alone";
  }
  EXPECT_EQ(cache_entries(), std::vector<std::string>{});
  EXPECT_TRUE(std::filesystem::is_empty(out));
}

}  // namespace
}  // namespace quorvel::pipeline
