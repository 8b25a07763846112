// The Nikon information of a file: the info run, the cache of the last 32
// files, and the order of the checks.

#include <gtest/gtest.h>

#include <fstream>

#include "nikon/nikon_info.h"
#include "nikon/nikon_support.h"

namespace quorvel::nikon::testing {
namespace {

class NikonInfoTest : public NikonTest {
 protected:
  // A host that logs the file of every run and answers a fixed info line.
  void counting_host(const std::string& line = "{\"exposure\":false,\"pictureControls\":[1,2],\"whiteBalances\":[1],"
                                               "\"noiseReductions\":[1],\"activeDLightings\":[1,2],\"width\":9,"
                                               "\"height\":9}") {
    fake_sdk("echo \"$2\" >> runs.txt; echo '" + line + "'");
  }
  int runs_for(const std::string& path) {
    std::ifstream log(dir.at("fake-sdk/runs.txt"));
    int n = 0;
    for (std::string l; std::getline(log, l);) n += l == path;
    return n;
  }
  std::string file(int i) { return dir.write("f" + std::to_string(i) + ".nef", "x"); }
};

TEST_F(NikonInfoTest, TheRealHostListsTheOfferedCodes) {
  auto info = query_nikon_info(nef("a.nef"));
  ASSERT_TRUE(info.ok()) << info.error();
  EXPECT_EQ(to_json_text(nikon_info_json(*info)),
            "{\"exposure\":true,\"pictureControls\":[1,2,3,4,5,6,7,1158,1223,1171],"
            "\"whiteBalances\":[1,4096,256,512,514,513,1280],\"noiseReductions\":[1,0,4,2,3],"
            "\"activeDLightings\":[1,2,3,4,5,6,7]}");
}

TEST_F(NikonInfoTest, TheLastThirtyTwoFilesAreKeptNewestLast) {
  counting_host();
  for (int i = 0; i < 32; ++i) ASSERT_TRUE(query_nikon_info(file(i)).ok());
  ASSERT_TRUE(query_nikon_info(dir.at("f0.nef")).ok());  // a hit makes f0 the newest
  EXPECT_EQ(runs_for(dir.at("f0.nef")), 1);
  ASSERT_TRUE(query_nikon_info(file(32)).ok());  // drops f1, the oldest now
  ASSERT_TRUE(query_nikon_info(dir.at("f0.nef")).ok());
  EXPECT_EQ(runs_for(dir.at("f0.nef")), 1);
  ASSERT_TRUE(query_nikon_info(dir.at("f1.nef")).ok());
  EXPECT_EQ(runs_for(dir.at("f1.nef")), 2);

  touch(dir.at("f2.nef"), 5);  // a new version of the file asks again
  ASSERT_TRUE(query_nikon_info(dir.at("f2.nef")).ok());
  EXPECT_EQ(runs_for(dir.at("f2.nef")), 2);
}

TEST_F(NikonInfoTest, FailuresAreNotRemembered) {
  counting_host("{\"exposure\":true,\"pictureControls\":[1],\"whiteBalances\":[1],\"noiseReductions\":[1]}");
  const std::string raw = file(0);
  for (int i = 0; i < 2; ++i) {
    auto info = query_nikon_info(raw);
    ASSERT_FALSE(info.ok());
    EXPECT_EQ(info.error(), "Nikon SDKの結果が不正です: missing field `activeDLightings`");
  }
  EXPECT_EQ(runs_for(raw), 2);
}

TEST_F(NikonInfoTest, TheChecksComeInTheirOrder) {
  const std::string jpeg = dir.write("a.jpg", "x");
  EXPECT_EQ(query_nikon_info(jpeg).error(), kNotNikonRaw);
  EXPECT_EQ(query_nikon_info(dir.at("gone.jpg")).error(), "No such file or directory (os error 2)");
  const std::string empty = dir.mkdir("empty-sdk");
  use_sdk(&empty);
  EXPECT_EQ(query_nikon_info(jpeg).error(), kSdkMissing);
  use_sdk(&kRealSdk);
  poison_nikon_info_for_tests();
  EXPECT_EQ(query_nikon_info(nef("a.nef")).error(), "poisoned lock: another task failed inside");
}

}  // namespace
}  // namespace quorvel::nikon::testing
