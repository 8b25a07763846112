/*
 * Checks that module_path gives a full path when the file exists in "modules" under the given
 * folder, and otherwise returns the bare name.
 */
#include "shell/modules.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace quorvel::shell {
namespace {

TEST(Modules, TheModuleBesideTheProgramIsOpenedByItsPathElseByName) {
  testing::TempDir dir;
  EXPECT_EQ(module_path(dir.path(), "libquorvel-exiv2.so"), "libquorvel-exiv2.so");
  EXPECT_EQ(module_path("", "libquorvel-exiv2.so"), "libquorvel-exiv2.so");
  const std::string beside = dir.write("modules/libquorvel-exiv2.so", "");
  EXPECT_EQ(module_path(dir.path(), "libquorvel-exiv2.so"), beside);
}

}  // namespace
}  // namespace quorvel::shell
