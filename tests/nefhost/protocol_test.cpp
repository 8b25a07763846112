// nefhost's command line, messages, exit codes and the order of its SDK calls.

#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <ostream>
#include <string>

#include "nefhost/nefhost_harness.h"

namespace quorvel::testing {
namespace {

namespace fs = std::filesystem;

// A copy of nefhost in a folder of its own, optionally with a library beside it.
std::string lone_nefhost(const TempDir& dir, const std::string& library = "") {
  // A second call in one test replaces the copies in the same folder. The library is stored under
  // the name nefhost looks for beside itself, whatever its own file name was.
  std::string folder = dir.mkdir("lone");
  fs::copy_file(kNefhost, folder + "/nefhost", fs::copy_options::overwrite_existing);
  if (!library.empty()) fs::copy_file(library, folder + "/libNkImgSDK.so", fs::copy_options::overwrite_existing);
  return folder + "/nefhost";
}

// A path of exactly `length` bytes: folders under `base`, then `leaf` when given.
std::string path_of_length(const std::string& base, std::size_t length, const std::string& leaf = "") {
  // Each round adds a slash and at most 100 letters, well under the usual 255-byte limit for one
  // name. From a 50-byte base to 259 bytes: 50 + 101 = 151, then 252, then a slash and 6 letters
  // make 259. With the leaf NKsRGB.icm the folders get 259 - 10 - 1 = 248 bytes.
  std::string path = base;
  std::size_t room = length - leaf.size() - (leaf.empty() ? 0 : 1);
  while (path.size() + 1 < room) {
    std::size_t part = std::min<std::size_t>(100, room - path.size() - 1);
    path += "/" + std::string(part, 'd');
  }
  // A last gap of one byte can't be filled, since a slash needs a name after it; this reports such
  // a base instead of leaving a limit test quietly one byte short.
  EXPECT_EQ(path.size(), room);
  return leaf.empty() ? path : path + "/" + leaf;
}

TEST_F(NefhostTest, WrongArgumentCountExitsTwoWithoutLoadingTheLibrary) {
  std::string program = lone_nefhost(dir, kNoEntryLibrary);
  std::string marker = dir.at("loaded");
  // Valid runs pass 4 or 9 arguments: 3 and 5 lie on both sides of the query count, 10 just above
  // the render count.
  for (std::size_t extra : {3u, 5u, 10u}) {  // 4, 6 and 11 entries with the program
    std::vector<std::string> args(extra, "info");
    ProcessResult r = run(args, {{"NKSDK_TEST_LOADED_MARKER", marker}}, program);
    EXPECT_EQ(r.exit_code, 2) << extra;
    EXPECT_EQ(r.err, "引数が不正です\n");
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(exists(marker)) << "the library was loaded for " << extra + 1 << " entries";
  }
  // The same folder with a valid count does load it, and finds no entry point.
  ProcessResult r = run(query_args("info", dir.at("none.nef")), {{"NKSDK_TEST_LOADED_MARKER", marker}}, program);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "SDKの呼び出し口がありません\n");
  // Shows that the marker works, without which its absence above would mean nothing.
  EXPECT_TRUE(exists(marker));
}

TEST_F(NefhostTest, LibraryIsLookedForBesideTheExecutableThenByPlainName) {
  std::string raw = fixture();
  std::string program = lone_nefhost(dir);
  // The harness removes LD_LIBRARY_PATH, so neither place has the library. The bogus mode goes
  // unmentioned because loading comes before the mode is judged.
  ProcessResult missing = run(query_args("bogus", raw), {}, program);
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.err, "Nikon SDKライブラリを読み込めません\n");
  EXPECT_EQ(missing.out, "");

  ProcessResult by_name = run(query_args("info", raw), {{"LD_LIBRARY_PATH", kSdkDir}}, program);
  EXPECT_EQ(by_name.exit_code, 0) << by_name.err;
  // After the image information (17) and two list calls (128) come the probes: six white balance
  // codes, four noise reduction tries and six Active D-Lighting tries. 272/1 goes back to the
  // as-shot settings before each, so one probe can't affect the next.
  EXPECT_EQ(calls(), kStart + ",17,128,128," + "272/1,24/4096,272/8,272/1,24/256,272/8,272/1,24/512,272/8," +
                         "272/1,24/514,272/8,272/1,24/513,272/8,272/1,24/1280,272/8," +
                         "272/1,272/32,272/1,272/32,272/1,272/32,272/1,272/32," +
                         "272/1,272/8192,272/1,272/8192,272/1,272/8192,272/1,272/8192,272/1,272/8192,272/1,272/8192," +
                         kEnd);
}

TEST_F(NefhostTest, ModeIsJudgedAfterTheRawFileWasOpened) {
  std::string raw = fixture();
  ProcessResult unreadable = run(query_args("bogus", dir.at("missing.nef")));
  EXPECT_EQ(unreadable.exit_code, 1);
  EXPECT_EQ(unreadable.err, "RAW読み込み (SDK code 6)\n");
  EXPECT_EQ(calls(), "1,3,2");  // no close: nothing was opened

  // A mode counts only with its own number of arguments: render and preview with four, or
  // nksc-auto-wb with nine, are as unknown as bogus.
  struct Case {
    std::vector<std::string> args;
  } cases[] = {
      {query_args("bogus", raw)},
      {query_args("render", raw)},
      {query_args("preview", raw)},
      {render_args("nksc-auto-wb", raw, "")},
  };
  for (const Case& c : cases) {
    ProcessResult r = run(c.args);
    EXPECT_EQ(r.exit_code, 1) << c.args[0];
    EXPECT_EQ(r.err, "不明な操作です\n") << c.args[0];
    EXPECT_EQ(r.out, "");
    // The session is already open when the mode is judged, so it has to be closed (4) before the
    // shutdown (2).
    EXPECT_EQ(calls(), kStart + ",4,2") << c.args[0];
  }
}

TEST_F(NefhostTest, NonNikonFilesAreRefusedWhenOpened) {
  NefFixture other;
  other.make = "Canon";
  other.model = "Canon EOS R5";
  ProcessResult r = run(query_args("info", fixture(other, "other.dng")));
  EXPECT_EQ(r.exit_code, 1);
  // Code 7, against 6 for a missing file, keeps the two refusals apart.
  EXPECT_EQ(r.err, "RAW読み込み (SDK code 7)\n");
}

// A forced status on one call: its step text and status, and the clean-up that follows.
struct ForcedCase {
  const char* mode;  // "info", "nksc-auto-wb" or a render mode
  // A selector, optionally with a slash and item and with @n for the nth such call, then = and the
  // status; commas join several. 272/1@3=6 fails only the third 272/1, while 272/32=-1 fails each
  // 272/32.
  const char* force;
  const char* message;
  const char* calls;
};

// GoogleTest finds this by argument-dependent lookup; without it a failed case would be printed as
// raw bytes.
void PrintTo(const ForcedCase& c, std::ostream* os) { *os << c.mode << " with " << c.force; }

class ForcedStatus : public NefhostTest, public ::testing::WithParamInterface<ForcedCase> {};

TEST_P(ForcedStatus, ReportsTheStepAndCleansUp) {
  const ForcedCase& c = GetParam();
  std::string raw = fixture();
  std::string mode = c.mode;
  // Renders get five values that all differ from as shot. With the defaults nefhost skips those
  // calls, and a status forced on them would never take effect.
  std::vector<std::string> args = mode == "info" || mode == "nksc-auto-wb"
                                      ? query_args(mode, raw)
                                      : render_args(mode, raw, dir.at("out.rgb"), "0.5", "256", "4", "2", "3");
  ProcessResult r = run(args, {{"NKSDK_STANDIN_FORCE_STATUS", c.force}});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, std::string(c.message) + "\n");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(calls(), c.calls);
}

constexpr char kAutoWbStart[] = "1,3,272/1,16,24/4096,272/8,272/2";
// Log of a render with 0.5, 256, 4, 2 and 3: quality (272/2), exposure (272/4), white balance
// (24/256, 272/8), Picture Control (272/64), noise reduction (272/32) and Active D-Lighting
// (272/8192).
constexpr char kRenderSettings[] = "1,3,272/1,16,272/2,272/4,24/256,272/8,272/64,272/32,272/8192";

// Clean-up follows how far the run got: nothing after a failed initialisation (1), shutdown (2)
// alone after a failed open (3), close (4) and shutdown after later failures. Negative statuses
// are printed as unsigned 32-bit numbers, so -1 reads 4294967295. Render steps can share a
// message, as 17 and 17@2 do; then the log tells which one failed.
INSTANTIATE_TEST_SUITE_P(
    Steps, ForcedStatus,
    ::testing::Values(
        ForcedCase{"info", "1=-1", "SDK初期化 (SDK code 4294967295)", "1"},
        ForcedCase{"info", "3=-2", "RAW読み込み (SDK code 4294967294)", "1,3,2"},
        ForcedCase{"info", "272/1=5", "撮影時設定 (SDK code 5)", "1,3,272/1,4,2"},
        ForcedCase{"info", "16=9", "対応機能取得 (SDK code 9)", "1,3,272/1,16,4,2"},
        ForcedCase{"info", "17=3", "画像情報取得 (SDK code 3)", "1,3,272/1,16,17,4,2"},
        ForcedCase{"info", "128@2=3", "Picture Control一覧取得 (SDK code 3)", "1,3,272/1,16,17,128,128,4,2"},
        // A failed reset between probes ends the run; a refused probe does not.
        ForcedCase{"info", "272/1@3=6", "撮影時設定 (SDK code 6)",
                   "1,3,272/1,16,17,128,128,272/1,24/4096,272/8,272/1,4,2"},
        ForcedCase{"nksc-auto-wb", "24/4096=4", "自動ホワイトバランス (SDK code 4)", "1,3,272/1,16,24/4096,4,2"},
        ForcedCase{"nksc-auto-wb", "272/2=4", "自動WB解析画質 (SDK code 4)", "1,3,272/1,16,24/4096,272/8,272/2,4,2"},
        ForcedCase{"nksc-auto-wb", "17=4", "自動WB画像情報取得 (SDK code 4)", "1,3,272/1,16,24/4096,272/8,272/2,17,4,2"},
        ForcedCase{"nksc-auto-wb", "273=4", "自動WB解析寸法 (SDK code 4)",
                   "1,3,272/1,16,24/4096,272/8,272/2,17,273,4,2"},
        ForcedCase{"nksc-auto-wb", "17@2=4", "自動WB解析情報 (SDK code 4)",
                   "1,3,272/1,16,24/4096,272/8,272/2,17,273,17,4,2"},
        ForcedCase{"nksc-auto-wb", "18=4", "自動WB解析 (SDK code 4)",
                   "1,3,272/1,16,24/4096,272/8,272/2,17,273,17,18,4,2"},
        ForcedCase{"nksc-auto-wb", "528/8=4", "自動WB色温度取得 (SDK code 4)",
                   "1,3,272/1,16,24/4096,272/8,272/2,17,273,17,18,528/8,4,2"},
        ForcedCase{"nksc-auto-wb", "528/16=4", "自動WB色味取得 (SDK code 4)",
                   "1,3,272/1,16,24/4096,272/8,272/2,17,273,17,18,528/8,528/16,4,2"},
        ForcedCase{"render", "272/2=4", "高画質設定 (SDK code 4)", "1,3,272/1,16,272/2,4,2"},
        ForcedCase{"render", "272/4=4", "露出補正 (SDK code 4)", "1,3,272/1,16,272/2,272/4,4,2"},
        ForcedCase{"render", "24/256=4", "ホワイトバランス (SDK code 4)", "1,3,272/1,16,272/2,272/4,24/256,4,2"},
        ForcedCase{"render", "272/8=4", "ホワイトバランス (SDK code 4)",
                   "1,3,272/1,16,272/2,272/4,24/256,272/8,4,2"},
        ForcedCase{"render", "272/64=4", "Picture Control (SDK code 4)",
                   "1,3,272/1,16,272/2,272/4,24/256,272/8,272/64,4,2"},
        ForcedCase{"render", "272/32=4", "ノイズ低減 (SDK code 4)",
                   "1,3,272/1,16,272/2,272/4,24/256,272/8,272/64,272/32,4,2"},
        ForcedCase{"render", "272/8192=4", "アクティブD-ライティング (SDK code 4)",
                   "1,3,272/1,16,272/2,272/4,24/256,272/8,272/64,272/32,272/8192,4,2"},
        ForcedCase{"render", "279=4", "sRGB設定 (SDK code 4)",
                   "1,3,272/1,16,272/2,272/4,24/256,272/8,272/64,272/32,272/8192,279,4,2"},
        ForcedCase{"render16", "17=4", "画像情報取得 (SDK code 4)",
                   "1,3,272/1,16,272/2,272/4,24/256,272/8,272/64,272/32,272/8192,279,17,4,2"},
        ForcedCase{"preview", "273=4", "ビット深度設定 (SDK code 4)",
                   "1,3,272/1,16,272/2,272/4,24/256,272/8,272/64,272/32,272/8192,279,17,273,4,2"},
        ForcedCase{"render", "17@2=4", "画像情報取得 (SDK code 4)",
                   "1,3,272/1,16,272/2,272/4,24/256,272/8,272/64,272/32,272/8192,279,17,273,17,4,2"},
        ForcedCase{"render", "18=4", "RAW現像 (SDK code 4)",
                   "1,3,272/1,16,272/2,272/4,24/256,272/8,272/64,272/32,272/8192,279,17,273,17,18,4,2"}),
    [](const ::testing::TestParamInfo<ForcedCase>& info) {
      // The index keeps the names unique, as GoogleTest demands, and other characters become
      // underscores: the first case, info with 1=-1, is named 0_info_1__1.
      std::string name = std::to_string(info.index) + "_" + info.param.mode + "_" + info.param.force;
      for (char& ch : name) {
        // isalnum is undefined for a negative char, hence the cast.
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      }
      return name;
    });

TEST_F(NefhostTest, FailuresAfterTheResultLineKeepTheLineAndCleanUp) {
  std::string raw = fixture();
  // @1 fails the first close only; the clean-up then closes again before the shutdown, which gives
  // 4,4,2.
  ProcessResult close_failed = run(query_args("nksc-auto-wb", raw), {{"NKSDK_STANDIN_FORCE_STATUS", "4@1=8"}});
  EXPECT_EQ(close_failed.exit_code, 1);
  EXPECT_EQ(close_failed.out.substr(0, 20), "{\"colorTemperature\":");
  EXPECT_EQ(close_failed.err, "セッション終了 (SDK code 8)\n");
  EXPECT_EQ(calls(), std::string(kAutoWbStart) + ",17,273,17,18,528/8,528/16,4,4,2");

  // A forced status skips the stand-in's own shutdown, which leaves the work
  // file behind under the name nefhost gave it.
  ProcessResult shutdown_failed = run(query_args("info", raw), {{"NKSDK_STANDIN_FORCE_STATUS", "2=8"}});
  EXPECT_EQ(shutdown_failed.exit_code, 1);
  EXPECT_EQ(shutdown_failed.out.substr(0, 12), "{\"exposure\":");
  EXPECT_EQ(shutdown_failed.err, "SDK終了 (SDK code 8)\n");
  // Without @ the forced status hits both shutdown calls, the regular one and the one from the
  // clean-up.
  EXPECT_EQ(calls().substr(calls().size() - 6), ",4,2,2");
  std::string work_file = dir.at("quorvel-nikon-" + std::to_string(shutdown_failed.pid) + ".tmp");
  EXPECT_EQ(read_all(work_file), std::to_string(shutdown_failed.pid));
}

TEST_F(NefhostTest, RefusedProbesOnlyLeaveCodesOut) {
  std::string raw = fixture();
  ProcessResult r = run(query_args("info", raw), {{"NKSDK_STANDIN_FORCE_STATUS", "24/256=4,272/32=-1"}});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // The as-shot code 1 is listed without a probe. 256 is gone while the other codes keep their
  // probe order, and with the 272/32 calls refused, noise reduction is left with 1 alone.
  EXPECT_NE(r.out.find("\"whiteBalances\":[1,4096,512,514,513,1280],\"noiseReductions\":[1],"), std::string::npos)
      << r.out;
}

TEST_F(NefhostTest, ProfileFolderOfTwoHundredFiftyNineBytesIsTheLimit) {
  std::string raw = fixture();
  std::string base = dir.mkdir("p");
  // The folder has 259 bytes and the whole path 259 + 11 = 270, so for info only the folder
  // counts. These folders are never created, and the run passes all the same.
  std::string ok_profile = path_of_length(base + "/ok", 259) + "/NKsRGB.icm";
  std::string long_profile = path_of_length(base + "/long", 260) + "/NKsRGB.icm";

  ProcessResult ok = run({"info", raw, "", ok_profile});
  EXPECT_EQ(ok.exit_code, 0) << ok.err;

  ProcessResult too_long = run({"info", raw, "", long_profile});
  EXPECT_EQ(too_long.exit_code, 1);
  EXPECT_EQ(too_long.err, "プロファイルのパスが長すぎます\n");
  EXPECT_EQ(calls(), "");  // nothing was initialised
}

TEST_F(NefhostTest, ProfileFileOfTwoHundredFiftyNineBytesIsTheLimitForRenders) {
  std::string raw = fixture();
  std::string base = dir.mkdir("p");
  // Here the leaf is part of the length: the file paths have 259 and 260 bytes but their folders
  // only 248 and 249, so the folder limit can't be what refuses the longer one.
  std::string ok_profile = path_of_length(base + "/ok", 259, "NKsRGB.icm");
  std::string long_profile = path_of_length(base + "/long", 260, "NKsRGB.icm");
  for (const std::string& p : {ok_profile, long_profile}) {
    fs::create_directories(fs::path(p).parent_path());
    fs::copy_file(kProfile, p);
  }
  std::vector<std::string> args = render_args("render", raw, dir.at("out.rgb"));
  args[3] = ok_profile;
  ProcessResult ok = run(args);
  EXPECT_EQ(ok.exit_code, 0) << ok.err;

  args[3] = long_profile;
  ProcessResult too_long = run(args);
  EXPECT_EQ(too_long.exit_code, 1);
  EXPECT_EQ(too_long.err, "プロファイルのパスが長すぎます\n");
  // The refusal comes after the quality call, where a good run would go on to set the profile
  // (279).
  EXPECT_EQ(calls(), kStart + ",272/2,4,2");
}

std::size_t digits(pid_t pid) { return std::to_string(pid).size(); }

TEST_F(NefhostTest, WorkFilePathOfTwoHundredFiftyNineBytesIsTheLimit) {
  std::string raw = fixture();
  // 19 bytes. With a 5-digit process id and a target of 259, the folder gets 259 - 19 - 5 = 235
  // bytes.
  const std::size_t fixed = std::string("/quorvel-nikon-.tmp").size();
  std::size_t guess = digits(::getpid());
  for (std::size_t target : {259u, 260u}) {
    // The work file carries the child's process id, known only once it runs:
    // aim at the digits of the last child and judge by the real ones.
    bool hit = false;
    // A miss happens when the id gains or loses a digit, as from 99999 to 100000; the next attempt
    // uses the new count. Even a missed run is judged, by its real length.
    for (int attempt = 0; attempt < 5 && !hit; ++attempt) {
      std::string tmp = path_of_length(dir.mkdir("t" + std::to_string(target) + "-" + std::to_string(attempt)),
                                       target - fixed - guess);
      fs::create_directories(tmp);
      ProcessResult r = run(query_args("info", raw), {{"TMPDIR", tmp}});
      std::size_t length = tmp.size() + fixed + digits(r.pid);
      hit = digits(r.pid) == guess;
      guess = digits(r.pid);
      if (length < 260) {
        EXPECT_EQ(r.exit_code, 0) << r.err;
      } else {
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.err, "一時フォルダのパスが長すぎます\n");
        EXPECT_EQ(calls(), "");
      }
    }
    EXPECT_TRUE(hit) << "never hit a path of " << target << " bytes";
  }
}

TEST_F(NefhostTest, UnusableTemporaryFolderReportsTheFileSystemText) {
  std::string not_a_folder = dir.write("plain-file", "x");
  ProcessResult r = run(query_args("info", fixture()), {{"TMPDIR", not_a_folder}});
  EXPECT_EQ(r.exit_code, 1);
  // Only the function's name is looked for, since the rest of the text comes from the standard
  // library and the system.
  EXPECT_NE(r.err.find("temp_directory_path"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.back(), '\n');
  EXPECT_EQ(calls(), "");
}

TEST_F(NefhostTest, ExposureOutsideFiveEvIsRefusedBeforeAnySetting) {
  std::string raw = fixture();
  // nan is neither below -5 nor above 5, so a plain pair of comparisons would let it through.
  // 1e300 is still a finite double and gets the range message, not the parser's.
  for (const char* ev : {"5.0001", "-5.0001", "nan", "inf", "-inf", "1e300"}) {
    ProcessResult r = run(render_args("render", raw, dir.at("out.rgb"), ev));
    EXPECT_EQ(r.exit_code, 1) << ev;
    EXPECT_EQ(r.err, "露出補正範囲外\n") << ev;
    EXPECT_EQ(calls(), kStart + ",4,2") << ev;
  }
  // Both limits are allowed, and leading space is accepted as std::stod accepts it. -0 equals 0,
  // so it counts as no correction and 272/4 isn't called.
  for (const char* ev : {"5", "-5", " 2.5", "-0"}) {
    ProcessResult r = run(render_args("preview", raw, dir.at("out.rgb"), ev));
    EXPECT_EQ(r.exit_code, 0) << ev << ": " << r.err;
    bool zero = std::string(ev) == "-0";
    EXPECT_EQ(calls(), kStart + (zero ? ",272/2,279,17,273,17,18," : ",272/2,272/4,279,17,273,17,18,") + kEnd) << ev;
  }
}

// Each number is parsed only when its setting is due, so the log shows how far the run got: a bad
// exposure stops before 272/2, a bad white balance after it, a bad last value after 272/64 and
// 272/32. 4294967296 is one above the largest 32-bit value and counts as out of range even where
// unsigned long has 64 bits.
TEST_F(NefhostTest, MalformedNumbersReportTheParserTextAfterEarlierSettings) {
  std::string raw = fixture();
  std::string out = dir.at("out.rgb");
  struct Case {
    std::vector<std::string> args;
    const char* message;
    std::string calls;
  } cases[] = {
      {render_args("render", raw, out, "abc"), "invalid stod argument", kStart + ",4,2"},
      {render_args("render", raw, out, "1e999"), "stod argument out of range", kStart + ",4,2"},
      {render_args("render", raw, out, "0", "x"), "invalid stoul argument", kStart + ",272/2,4,2"},
      {render_args("render", raw, out, "0", "4294967296"), "stoul argument out of range", kStart + ",272/2,4,2"},
      {render_args("render", raw, out, "0", "256", "-"), "invalid stoul argument",
       kStart + ",272/2,24/256,272/8,4,2"},
      {render_args("render", raw, out, "0", "1", "4", "2", "99999999999"), "stoul argument out of range",
       kStart + ",272/2,272/64,272/32,4,2"},
  };
  for (const Case& c : cases) {
    ProcessResult r = run(c.args);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, std::string(c.message) + "\n");
    EXPECT_EQ(calls(), c.calls) << c.message;
  }
  // "info" never reads positions 5 to 9.
  ProcessResult info = run(render_args("info", raw, "", "abc", "x", "y", "z", "w"));
  EXPECT_EQ(info.exit_code, 0) << info.err;
}

TEST_F(NefhostTest, AsShotRenderSetsOnlyQualityAndProfile) {
  std::string raw = fixture();
  ProcessResult r = run(render_args("render", raw, dir.at("out.rgb")));
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // Exposure 0 and code 1 for the other four mean as shot, so none of their calls is made.
  EXPECT_EQ(calls(), kStart + ",272/2,279,17,273,17,18," + kEnd);

  // The quality call, unlike the other settings, depends on the capabilities fetched by 16;
  // without it the render still succeeds.
  ProcessResult no_quality = run(render_args("render", raw, dir.at("out.rgb")), {{"NKSDK_STANDIN_CAPS", "0"}});
  EXPECT_EQ(no_quality.exit_code, 0) << no_quality.err;
  EXPECT_EQ(calls(), kStart + ",279,17,273,17,18," + kEnd);
}

TEST_F(NefhostTest, SettingsAreAppliedInOrderWithoutLookingAtCapabilities) {
  std::string raw = fixture();
  ProcessResult r = run(render_args("render16", raw, dir.at("out.rgb"), "0.5", "256", "4", "2", "3"));
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(calls(), std::string(kRenderSettings) + ",279,17,273,17,18," + kEnd);

  // Without the capability the stand-in refuses the setting, and nefhost asks anyway.
  ProcessResult refused =
      run(render_args("render", raw, dir.at("out.rgb"), "0", "1", "1", "2"), {{"NKSDK_STANDIN_CAPS", "0x2"}});
  // Noise reduction is the only value away from as shot, and its refusal ends the render instead
  // of being passed over.
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(refused.err, "ノイズ低減 (SDK code 8)\n");
}

}  // namespace
}  // namespace quorvel::testing
