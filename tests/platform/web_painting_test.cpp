/*
 * Checks that the entries of a device folder decide whether painting is moved to the CPU, with
 * temporary folders in place of the real one. The second test works on the process environment, so
 * it clears the variable before it starts and again at its end.
 */
#include "platform/gtk/web_painting.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/temp_dir.h"

namespace quorvel::platform {
namespace {

constexpr const char* kVariable = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";

TEST(WebPainting, OnlyAMachineWithARenderNodePaintsThroughItsGpu) {
  testing::TempDir dri;
  EXPECT_TRUE(lacks_render_node(dri.at("missing")));
  EXPECT_TRUE(lacks_render_node(dri.path()));
  dri.write("card0", "");  // a display controller alone renders nothing
  EXPECT_TRUE(lacks_render_node(dri.path()));
  dri.write("renderD128", "");
  EXPECT_FALSE(lacks_render_node(dri.path()));
}

TEST(WebPainting, CpuPaintingIsAskedForWithoutAGpuAndAUsersChoiceStays) {
  testing::TempDir without, with;
  with.write("renderD128", "");
  ::unsetenv(kVariable);

  EXPECT_FALSE(choose_web_painting(with.path()));
  EXPECT_EQ(std::getenv(kVariable), nullptr);

  EXPECT_TRUE(choose_web_painting(without.path()));
  ASSERT_NE(std::getenv(kVariable), nullptr);
  EXPECT_STREQ(std::getenv(kVariable), "1");

  ::setenv(kVariable, "0", 1);
  // A value is already set, so the call returns false and leaves the 0, although this folder has
  // no render node.
  EXPECT_FALSE(choose_web_painting(without.path()));
  EXPECT_STREQ(std::getenv(kVariable), "0");
  ::unsetenv(kVariable);
}

}  // namespace
}  // namespace quorvel::platform
