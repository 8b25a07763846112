/*
 * Gives each test its own temporary folder, cache root and SDK registration, and offers helpers
 * that build input files and read back what a run left behind. The state it sets is shared by the
 * whole process: environment variables, the cache root, the SDK folder and the remembered Nikon
 * information. SetUp therefore clears what an earlier test may have left before it sets its own
 * values, and TearDown puts TMPDIR back. The log named in the environment during SetUp is the one
 * sdk_runs counts from.
 */
#include "nikon/nikon_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <optional>

#include "nikon/nikon_info.h"
#include "shell/app_folders.h"
#include "shell/cache_root.h"

namespace quorvel::nikon::testing {

namespace {
// TMPDIR as the test process started, put back after every test.
const std::optional<std::string>& original_tmpdir() {
  // Evaluated on the first call and fixed from then on, so that call has to come before TMPDIR is
  // changed.
  static const std::optional<std::string> value = [] {
    const char* v = std::getenv("TMPDIR");
    return v ? std::optional<std::string>(v) : std::nullopt;
  }();
  return value;
}
}  // namespace

void NikonTest::SetUp() {
  // The result is not used; the call records the value. Moved below setenv, it would record the
  // first test's own folder.
  original_tmpdir();
  ::setenv("TMPDIR", dir.path().c_str(), 1);
  ::setenv("NKSDK_STANDIN_LOG", dir.at("sdk-calls.log").c_str(), 1);
  for (const char* hook : {"NKSDK_STANDIN_FORCE_STATUS", "NKSDK_STANDIN_CAPS", "NKSDK_STANDIN_AUTO_WB",
                           "NKSDK_STANDIN_IMAGE_INFO", "NKSDK_STANDIN_FULL_SIZE", "NKSDK_STANDIN_PRODUCED_DELTA",
                           "NKSDK_STANDIN_BARRIER"})
    ::unsetenv(hook);
  shell::reset_cache_root_for_tests();
  ASSERT_TRUE(shell::fix_cache_root(cache_dir()).ok());
  use_sdk(&kRealSdk);
  forget_nikon_info_for_tests();
}

void NikonTest::TearDown() {
  if (original_tmpdir()) ::setenv("TMPDIR", original_tmpdir()->c_str(), 1);
  else ::unsetenv("TMPDIR");
  shell::reset_cache_root_for_tests();
  shell::reset_app_folders_for_tests();
}

void NikonTest::use_sdk(const std::string* folder) {
  shell::reset_app_folders_for_tests();
  // A null pointer leaves the state just after the reset, with no SDK folder registered.
  if (folder) shell::set_nikon_sdk_folder(*folder);
}

std::string NikonTest::fake_sdk(const std::string& script_body, const std::string& name) {
  const std::string script = dir.write(name + "/nefhost", "#!/bin/sh\n" + script_body + "\n");
  ::chmod(script.c_str(), 0755);
  const std::string folder = dir.at(name);
  use_sdk(&folder);
  return folder;
}

std::string NikonTest::nef(const std::string& name, const quorvel::testing::NefFixture& shape) {
  const std::string path = dir.at(name);
  // A name such as "sub/a.nef" needs its folder made first; a plain name does not.
  if (const auto slash = name.rfind('/'); slash != std::string::npos) dir.mkdir(name.substr(0, slash));
  quorvel::testing::write_nef_fixture(path, shape);
  return path;
}

std::vector<std::string> NikonTest::cache_files() const {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(cache_dir().c_str())) {
    while (dirent* e = ::readdir(d)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(d);
  }
  // readdir returns entries in no set order, so they are sorted to compare with a fixed list.
  std::sort(names.begin(), names.end());
  return names;
}

int NikonTest::sdk_runs() const {
  std::ifstream log(dir.at("sdk-calls.log"));
  int runs = 0;
  for (std::string line; std::getline(log, line);)
    if (line == "1") ++runs;  // every run initialises the SDK once
  return runs;
}

void NikonTest::touch(const std::string& path, long seconds_later) {
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // utimensat takes the access time first and the write time second; the access time is passed
  // back unchanged.
  timespec times[2] = {st.st_atim, st.st_mtim};
  times[1].tv_sec += seconds_later;
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

}  // namespace quorvel::nikon::testing
