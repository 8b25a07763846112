/*
 * Pins how paths are split, compared and joined, using paths the tests never create, so the
 * expected results follow from the text alone. The checks for raw and JPEG files and the
 * lower-case extension share one rule with the splitting: a name whose only dot comes first has no
 * extension.
 */
#include "core/paths.h"

#include <gtest/gtest.h>

#include "core/file_kinds.h"

namespace quorvel::paths {
namespace {

// Turns an optional view into C text for EXPECT_STREQ, with a marker that keeps "no value" apart
// from an empty one. The text lives in one buffer per thread, so a returned pointer is good only
// until the next call that has a value; do not compare two results with each other.
const char* opt(const std::optional<std::string_view>& v) {
  static thread_local std::string keep;
  if (!v) return "<none>";
  keep = std::string(*v);
  return keep.c_str();
}

TEST(Paths, NameExtensionStemAndParent) {
  struct Case { const char* path; const char* name; const char* ext; const char* stem; const char* parent; };
  // Absent and empty differ: "photo." has an empty extension, ".json" has none. A trailing slash
  // or "/." is dropped before splitting, so "/photos/." is named photos, while ".." has no name
  // but still has a parent. A bare "a.jpg" has an empty parent, and "/" has none.
  const Case cases[] = {
      {"/photos/a.NEF", "a.NEF", "NEF", "a", "/photos"},
      {"/photos/sub/", "sub", "<none>", "sub", "/photos"},
      {"/photos/photo.", "photo.", "", "photo", "/photos"},
      {"/photos/.json", ".json", "<none>", ".json", "/photos"},
      {"/photos/x.json", "x.json", "json", "x", "/photos"},
      {"/photos/a.tar.gz", "a.tar.gz", "gz", "a.tar", "/photos"},
      {"/photos/..", "<none>", "<none>", "<none>", "/photos"},
      {"/photos/.", "photos", "<none>", "photos", "/"},
      {"/", "<none>", "<none>", "<none>", "<none>"},
      {"", "<none>", "<none>", "<none>", "<none>"},
      {"a.jpg", "a.jpg", "jpg", "a", ""},
      {"//a//b.png", "b.png", "png", "b", "//a"},
      {"/a", "a", "<none>", "a", "/"},
      {"./a", "a", "<none>", "a", "."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_STREQ(opt(file_name(c.path)), c.name);
    EXPECT_STREQ(opt(extension(c.path)), c.ext);
    EXPECT_STREQ(opt(file_stem(c.path)), c.stem);
    EXPECT_STREQ(opt(parent(c.path)), c.parent);
  }
}

TEST(Paths, ComponentWiseCompareAndContainment) {
  // Doubled slashes, an inner "." and a trailing slash do not count; letter case and the leading
  // slash do.
  EXPECT_TRUE(equal_components("/a//b/./c/", "/a/b/c"));
  EXPECT_FALSE(equal_components("/a/B", "/a/b"));
  EXPECT_FALSE(equal_components("a/b", "/a/b"));
  EXPECT_TRUE(contains("/a/b", "/a/b/c"));
  EXPECT_TRUE(contains("/a/b", "/a/b"));
  // A plain prefix test would accept this one, as the text "/a/bc" begins with "/a/b".
  EXPECT_FALSE(contains("/a/b", "/a/bc"));
  EXPECT_FALSE(contains("/a/b/c", "/a/b"));
}

TEST(Paths, JoinAndRawExtensions) {
  EXPECT_EQ(join("/a", "b"), "/a/b");
  EXPECT_EQ(join("/a/", "b"), "/a/b");
  // An absolute second part replaces the first.
  EXPECT_EQ(join("/a", "/b"), "/b");
  EXPECT_TRUE(is_raw_path("/x/IMG.CR3"));
  EXPECT_TRUE(is_raw_path("/x/a.3fr"));
  EXPECT_FALSE(is_raw_path("/x/a.jpg"));
  EXPECT_FALSE(is_raw_path("/x/.nef"));
  // The explicit length keeps the NUL and the byte after it in the view.
  EXPECT_TRUE(has_nul(std::string_view("a\0b", 3)));
}

TEST(FileKinds, JpegPathsWithCaseIgnored) {
  EXPECT_TRUE(is_jpeg_path("/a/IMG.JPG"));
  EXPECT_TRUE(is_jpeg_path("/a/b.Jpeg"));
  EXPECT_FALSE(is_jpeg_path("/a/photo."));
  EXPECT_FALSE(is_jpeg_path("/a/.jpg"));
  EXPECT_FALSE(is_jpeg_path("/a/.."));
  EXPECT_FALSE(is_jpeg_path("/a/b.J\xFF"));
  // Only the last extension decides, and here that is nef.
  EXPECT_FALSE(is_jpeg_path("/a/b.jpg.nef"));
}

// Every folder reads a file's kind from this one rule: ASCII lower case, and
// an extension that is not valid UTF-8 counts as none.
TEST(Paths, LowerExtensionIsOneRuleForEveryFolder) {
  // Here a missing extension and an empty one both come back as empty text, unlike with
  // extension().
  const struct {
    std::string_view path, extension;
  } cases[] = {
      {"/x/A.JPG", "jpg"},          {"/p/x.nef.JPG", "jpg"},
      {"/x/.nef", ""},              {"/x/photo.", ""},
      {"/x/none", ""},              {"/p/a.\xFF\xFE", ""},
      {"/p/a.N\xC3\x89F", "n\xC3\x89f"},  // valid UTF-8: only ASCII letters change
      {"/p/\xFF.Dng", "dng"},        // the stem's bytes do not matter
  };
  for (const auto& c : cases) EXPECT_EQ(lower_extension(c.path), c.extension) << c.path;
}

}  // namespace
}  // namespace quorvel::paths
