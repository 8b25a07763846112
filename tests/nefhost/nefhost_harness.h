#pragma once
// Runs the real nefhost binary against the stand-in SDK in a fresh folder:
// the work files go to that folder (TMPDIR) and the stand-in logs its calls.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "nefhost/nef_fixture.h"
#include "nefhost/process.h"
#include "support/temp_dir.h"

namespace quorvel::testing {

using Env = std::map<std::string, std::string>;

inline const std::string kNefhost = NEFHOST_PATH;
inline const std::string kSdkDir = NIKON_SDK_DIR;
inline const std::string kProfile = NIKON_SDK_DIR "/Profiles/NKsRGB.icm";
inline const std::string kNoEntryLibrary = NO_ENTRY_LIBRARY_PATH;

// Positions 1 to 4 of an "info" or "nksc-auto-wb" run.
std::vector<std::string> query_args(const std::string& mode, const std::string& raw);
// Positions 1 to 9 of a render run.
std::vector<std::string> render_args(const std::string& mode, const std::string& raw, const std::string& output,
                                     const std::string& exposure = "0", const std::string& white_balance = "1",
                                     const std::string& picture_control = "1",
                                     const std::string& noise_reduction = "1",
                                     const std::string& active_d_lighting = "1");

class NefhostTest : public ::testing::Test {
 protected:
  TempDir dir;

  std::string fixture(const NefFixture& shape = {}, const std::string& name = "photo.nef");
  // Runs `program` (nefhost by default) with TMPDIR = dir and a fresh call log.
  ProcessResult run(const std::vector<std::string>& args, const Env& env = {}, const std::string& program = kNefhost);
  Launch launch(const std::vector<std::string>& args, const Env& env = {},
                   const std::string& program = kNefhost) const;
  // The stand-in's calls of the last run, comma separated.
  std::string calls() const { return calls_of(log_path()); }
  static std::string calls_of(const std::string& log);
  std::string log_path() const { return dir.at("sdk-calls.log"); }
};

// Selector log for the start and the end of a successful run.
inline const std::string kStart = "1,3,272/1,16";
inline const std::string kEnd = "4,2";

}  // namespace quorvel::testing
