/*
 * Checks where malloc takes large blocks from once keep_picture_blocks has run, by watching
 * glibc's count of mapped blocks: 16 MiB must leave the count alone, and 72 MiB must raise it by
 * one until freed.
 */
#include "core/allocator.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdlib>
#include <cstring>

namespace quorvel {
namespace {

TEST(Allocator, PictureBlocksComeFromTheHeapsAndWholePicturesAreMappedForThemselves) {
  keep_picture_blocks();
  // Taken as a baseline, so blocks already mapped do not matter.
  const std::size_t mapped = mallinfo2().hblks;

  void* block = std::malloc(std::size_t(16) << 20);  // a 6 MP picture's file and rows
  ASSERT_NE(block, nullptr);
  std::memset(block, 1, std::size_t(16) << 20);
  EXPECT_EQ(mallinfo2().hblks, mapped);
  std::free(block);

  void* whole = std::malloc(std::size_t(72) << 20);  // a 24 MP picture
  ASSERT_NE(whole, nullptr);
  EXPECT_EQ(mallinfo2().hblks, mapped + 1);
  std::free(whole);
  EXPECT_EQ(mallinfo2().hblks, mapped);
}

}  // namespace
}  // namespace quorvel
