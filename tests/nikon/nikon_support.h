#pragma once
// A fresh folder, cache root and SDK registration per test. The real nefhost
// and the stand-in SDK of the build run against generated NEF fixtures; a
// shell script in a folder of its own stands in for nefhost where a test needs
// answers the real one never gives.

#include <gtest/gtest.h>

#include <string>

#include "nefhost/nef_fixture.h"
#include "support/temp_dir.h"

namespace quorvel::nikon::testing {

using quorvel::testing::TempDir;

class NikonTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Registers `folder` as the SDK folder (none: no registration at all).
  void use_sdk(const std::string* folder);
  // A folder whose nefhost is a shell script with this body; registered.
  std::string fake_sdk(const std::string& script_body, const std::string& name = "fake-sdk");
  std::string nef(const std::string& name, const quorvel::testing::NefFixture& shape = {});
  std::string cache_dir() const { return dir.at("cache"); }
  // Files in the cache folder, by name.
  std::vector<std::string> cache_files() const;
  // nefhost runs seen by the stand-in SDK since the test started.
  int sdk_runs() const;
  // A later last-write time, as a new version of the file.
  static void touch(const std::string& path, long seconds_later);

  TempDir dir;
};

inline const std::string kRealSdk = NIKON_SDK_DIR;

}  // namespace quorvel::nikon::testing
