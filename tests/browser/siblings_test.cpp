#include "browser/siblings.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace quorvel::browser {
namespace {

TEST(RawJpegSiblings, FindsTheSameNamedJpegOncePerFolder) {
  testing::TempDir dir;
  const std::string a = dir.mkdir("a");
  const std::string b = dir.mkdir("b");
  const std::string c = dir.mkdir("c");
  for (const char* name : {"a/DSC_0001.NEF", "a/DSC_0001.JPG", "a/DSC_0002.NEF", "a/dsc_0002.jpeg", "a/other.jpg",
                           "b/IMG_1.CR2", "b/IMG_1.jpeg", "b/img_1.JPG", "b/IMG_1.jpeg.bak", "c/IMG_9.ARW",
                           "c/IMG_9.jpg.tmp", "c/.NEF", "c/.jpg"})
    dir.write(name, "x");
  dir.mkdir("c/IMG_9.jpg");
  dir.write("c/target.jpg", "x");
  dir.write("c/LINKED.ORF", "x");
  ::symlink((c + "/target.jpg").c_str(), (c + "/linked.jpg").c_str());

  auto map = find_raw_jpeg_siblings({a + "/DSC_0001.NEF", a + "/DSC_0002.NEF", a + "/other.jpg", b + "/IMG_1.CR2",
                                     c + "/IMG_9.ARW", c + "/.NEF", c + "/LINKED.ORF", "IMG_1.CR2", a + "/DSC_0001.JPG"});
  EXPECT_EQ(map.at(a + "/DSC_0001.NEF"), a + "/DSC_0001.JPG");
  EXPECT_EQ(map.at(a + "/DSC_0002.NEF"), a + "/dsc_0002.jpeg");
  EXPECT_EQ(map.at(a + "/other.jpg"), a + "/other.jpg");  // folder read for a RAW file: a JPEG maps to itself
  EXPECT_EQ(map.at(a + "/DSC_0001.JPG"), a + "/DSC_0001.JPG");
  EXPECT_EQ(map.at(b + "/IMG_1.CR2"), b + "/img_1.JPG");  // .jpg wins over .jpeg in any listing order
  EXPECT_EQ(map.count(c + "/IMG_9.ARW"), 0u);             // a .tmp file and a folder do not count
  EXPECT_EQ(map.count(c + "/.NEF"), 0u);
  EXPECT_EQ(map.at(c + "/LINKED.ORF"), c + "/linked.jpg");  // a link to a JPEG file counts
  EXPECT_EQ(map.count("IMG_1.CR2"), 0u);                    // no folder part
  EXPECT_TRUE(find_raw_jpeg_siblings({}).empty());
}

TEST(RawJpegSiblings, FoldersCompareAsPaths) {
  testing::TempDir dir;
  const std::string a = dir.mkdir("a");
  dir.write("a/X.NEF", "x");
  dir.write("a/Y.NEF", "x");
  dir.write("a/x.jpg", "x");
  dir.write("a/y.jpg", "x");
  // The same folder spelled twice is read once; both spellings find their JPEG
  // under the spelling of the folder that was read.
  auto map = find_raw_jpeg_siblings({a + "/X.NEF", a + "//Y.NEF"});
  EXPECT_EQ(map.at(a + "/X.NEF"), a + "/x.jpg");
  EXPECT_EQ(map.at(a + "//Y.NEF"), a + "/y.jpg");
}

}  // namespace
}  // namespace quorvel::browser
