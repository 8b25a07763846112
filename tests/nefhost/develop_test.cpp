// What nefhost answers and writes on the generated NEF/NRW fixtures: info
// lines, automatic white balance, render sizes and orientation, and the
// checks on what the SDK reports back.

#include <cmath>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>

#include "nefhost/nefhost_harness.h"

namespace quorvel::testing {
namespace {

namespace fs = std::filesystem;

// Middle part of the info line, without braces or a leading comma, so a case can put the exposure
// flag before it and the width and height after it.
constexpr char kFullInfo[] =
    "\"pictureControls\":[1,2,3,4,5,6,7,1158,1223,1171],\"whiteBalances\":[1,4096,256,512,514,513,1280],"
    "\"noiseReductions\":[1,0,4,2,3],\"activeDLightings\":[1,2,3,4,5,6,7]";

// Sets only the size and the orientation; the other fields keep the defaults of NefFixture.
NefFixture sized(std::uint32_t width, std::uint32_t height, std::uint16_t orientation = 1) {
  NefFixture f;
  f.width = width;
  f.height = height;
  f.orientation = orientation;
  return f;
}

struct Rgb {
  int r, g, b;
};

// 8-bit raw RGB as nefhost writes it.
Rgb pixel(const std::string& raw, std::uint32_t width, std::uint32_t x, std::uint32_t y) {
  // Rows are packed without padding, three bytes to a pixel: at width 96, pixel (95, 63) starts at
  // (63 * 96 + 95) * 3 = 18429. Widening y first keeps the product out of 32-bit arithmetic.
  std::size_t at = (std::size_t{y} * width + x) * 3;
  // at() throws when the output is too short, so a truncated render fails the test instead of
  // reading past the end. Going through unsigned char keeps a byte of 200 from turning into -56.
  auto s = [&](std::size_t i) { return static_cast<int>(static_cast<unsigned char>(raw.at(at + i))); };
  return {s(0), s(1), s(2)};
}

// Red has to beat twice the green and twice the blue by more than 20. Grey (100, 100, 100) fails
// because 100 is not above 220, and the margin stops a nearly black (5, 1, 1) from counting as
// red.
bool is_red(Rgb p) { return p.r > 2 * p.g + 20 && p.r > 2 * p.b + 20; }

double mean_of(const std::string& bytes) {
  double sum = 0;
  for (unsigned char c : bytes) sum += c;
  return bytes.empty() ? 0 : sum / bytes.size();
}

// The output is compared as a whole line, so the order of the keys and of the codes in each list
// matters, as does the absence of spaces.
TEST_F(NefhostTest, InfoListsTheOfferedCodesAndTheStoredSize) {
  struct Case {
    NefFixture shape;
    std::string name;
    Env env;
    std::string line;
  } cases[] = {
      {sized(96, 64), "a.nef", {}, std::string("{\"exposure\":true,") + kFullInfo + ",\"width\":96,\"height\":64}"},
      // Opened for information, an upright-turning file still reports its stored size.
      {sized(96, 64, 6), "b.nef", {}, std::string("{\"exposure\":true,") + kFullInfo + ",\"width\":96,\"height\":64}"},
      {[] {
         // sized() takes no model, so a lambda called on the spot fills it in. This model is
         // expected to offer shorter lists than kFullInfo.
         NefFixture f = sized(22, 30, 8);
         f.model = "COOLPIX P7800";
         return f;
       }(),
       "c.nrw",
       {},
       "{\"exposure\":true,\"pictureControls\":[1,2,3,4,5,6],\"whiteBalances\":[1,4096,256,512,1280],"
       "\"noiseReductions\":[1,0,2],\"activeDLightings\":[1,2,3,4,5],\"width\":22,\"height\":30}"},
      {sized(96, 64),
       "d.nef",
       {{"NKSDK_STANDIN_CAPS", "0"}},
       "{\"exposure\":false,\"pictureControls\":[1],\"whiteBalances\":[1],\"noiseReductions\":[1],"
       "\"activeDLightings\":[1],\"width\":96,\"height\":64}"},
  };
  for (const Case& c : cases) {
    ProcessResult r = run(query_args("info", fixture(c.shape, c.name)), c.env);
    EXPECT_EQ(r.exit_code, 0) << c.name << ": " << r.err;
    EXPECT_EQ(r.out, c.line + "\n") << c.name;
    EXPECT_EQ(r.err, "");
  }
  // The expected sequence has one start and one end although four runs came before it, so it
  // describes the last case, the one run with NKSDK_STANDIN_CAPS set to 0.
  EXPECT_EQ(calls(), kStart + ",17," + kEnd);  // no capability: no probes
}

TEST_F(NefhostTest, RendersWriteExactlyTheSizeLinesPixels) {
  // An odd size shows how halving rounds: a 9x9 full image gives a 4x4 preview, while render and
  // render16 keep 9x9.
  const Env nine = {{"NKSDK_STANDIN_FULL_SIZE", "9x9"}};
  struct Case {
    NefFixture shape;
    const char* mode;
    Env env;
    // Width and height are those of the upright output, so orientations 6 and 8 swap them and 3
    // does not. The last number is bytes per sample: 1, or 2 for render16.
    std::uint32_t width, height, bytes;
  } cases[] = {
      {sized(96, 64), "render", {}, 96, 64, 1},     {sized(96, 64), "render16", {}, 96, 64, 2},
      {sized(96, 64), "preview", {}, 48, 32, 1},    {sized(22, 22), "preview", {}, 11, 11, 1},
      {sized(96, 64, 6), "render", {}, 64, 96, 1},  {sized(96, 64, 8), "preview", {}, 32, 48, 1},
      {sized(96, 64, 3), "render16", {}, 96, 64, 2}, {sized(96, 64), "preview", nine, 4, 4, 1},
      {sized(96, 64), "render", nine, 9, 9, 1},     {sized(96, 64), "render16", nine, 9, 9, 2},
  };
  int n = 0;
  for (const Case& c : cases) {
    // Each case gets its own input name, while out.rgb is shared and overwritten by the next run.
    std::string raw = fixture(c.shape, "f" + std::to_string(n++) + ".nef");
    std::string out = dir.at("out.rgb");
    ProcessResult r = run(render_args(c.mode, raw, out), c.env);
    EXPECT_EQ(r.exit_code, 0) << c.mode << ": " << r.err;
    EXPECT_EQ(r.out, "{\"width\":" + std::to_string(c.width) + ",\"height\":" + std::to_string(c.height) + "}\n");
    // The file holds pixels and nothing else, with no header or row padding: 96x64 in render16 is
    // 96 * 64 * 3 * 2 = 36864 bytes. Widening the first factor carries the whole product in the
    // wider type.
    EXPECT_EQ(fs::file_size(out), std::uintmax_t{c.width} * c.height * 3 * c.bytes) << c.mode;
  }
}

// The fixture's red block sits in the stored top-left corner, so finding it again tells turns and
// mirrorings apart. Orientation 6 turns the picture a quarter clockwise, which moves that corner
// to the top right of a 64x96 output, at (63, 0). The values 0 and 9 lie outside the defined range
// 1 to 8 and must come out like 1.
TEST_F(NefhostTest, EveryOrientationComesOutUpright) {
  struct Case {
    std::uint16_t orientation;
    std::uint32_t width, height;
    std::uint32_t red_x, red_y;  // where the stored top-left corner lands
  } cases[] = {
      {1, 96, 64, 0, 0},  {2, 96, 64, 95, 0}, {3, 96, 64, 95, 63}, {4, 96, 64, 0, 63},
      {5, 64, 96, 0, 0},  {6, 64, 96, 63, 0}, {7, 64, 96, 63, 95}, {8, 64, 96, 0, 95},
      {0, 96, 64, 0, 0},  {9, 96, 64, 0, 0},
  };
  for (const Case& c : cases) {
    std::string raw = fixture(sized(96, 64, c.orientation), "o" + std::to_string(c.orientation) + ".nef");
    std::string out = dir.at("out.rgb");
    ProcessResult r = run(render_args("render", raw, out));
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "{\"width\":" + std::to_string(c.width) + ",\"height\":" + std::to_string(c.height) + "}\n")
        << "orientation " << c.orientation;
    std::string pixels = read_all(out);
    EXPECT_TRUE(is_red(pixel(pixels, c.width, c.red_x, c.red_y))) << "orientation " << c.orientation;
    // The diagonally opposite corner must not be red; otherwise an output that is red all over
    // would pass.
    EXPECT_FALSE(is_red(pixel(pixels, c.width, c.width - 1 - c.red_x, c.height - 1 - c.red_y)));
  }
}

TEST_F(NefhostTest, SixteenBitSamplesAreLittleEndianAndMatchTheEightBitRender) {
  std::string raw = fixture();
  ASSERT_EQ(run(render_args("render", raw, dir.at("8.rgb"))).exit_code, 0);
  ASSERT_EQ(run(render_args("render16", raw, dir.at("16.rgb"))).exit_code, 0);
  std::string eight = read_all(dir.at("8.rgb")), sixteen = read_all(dir.at("16.rgb"));
  // This has to be fatal, because the loop below reads sixteen[2 * i + 1] for indexes taken from
  // the eight-bit data.
  ASSERT_EQ(sixteen.size(), eight.size() * 2);
  // The step of 97 leaves a remainder of 1 when divided by 3, so successive samples move through
  // red, green and blue instead of staying on one channel.
  for (std::size_t i = 0; i < eight.size(); i += 97) {
    int wide = static_cast<unsigned char>(sixteen[2 * i]) | static_cast<unsigned char>(sixteen[2 * i + 1]) << 8;
    // 257 is 65535 / 255, so it maps the 16-bit range onto the 8-bit one: 32768 becomes about
    // 127.5 and may match 127 or 128. The tolerance of one step allows for either rounding.
    EXPECT_NEAR(wide / 257.0, static_cast<unsigned char>(eight[i]), 1.0) << i;
  }
}

TEST_F(NefhostTest, ExposureAndDLightingBrightenMonotonically) {
  std::string raw = fixture();
  // Renders a preview with the given exposure and D-Lighting and returns its average byte. It uses
  // EXPECT because a fatal ASSERT cannot be used in a lambda that returns a value.
  auto mean = [&](const char* ev, const char* adl) {
    EXPECT_EQ(run(render_args("preview", raw, dir.at("m.rgb"), ev, "1", "1", "1", adl)).exit_code, 0);
    return mean_of(read_all(dir.at("m.rgb")));
  };
  // Each comparison changes one setting and holds the other, so a difference in brightness can be
  // put down to that setting alone.
  EXPECT_LT(mean("-1", "1"), mean("0", "1"));
  EXPECT_LT(mean("0", "1"), mean("1", "1"));
  EXPECT_LT(mean("0", "2"), mean("0", "4"));
  EXPECT_LT(mean("0", "4"), mean("0", "7"));
}

TEST_F(NefhostTest, ExistingOutputIsReplaced) {
  // The old file is far larger than the 48 * 32 * 3 = 4608 bytes of the preview, so writing over
  // it without truncating would leave 100000 bytes and fail the size check.
  std::string out = dir.write("out.rgb", std::string(100000, 'x'));
  ProcessResult r = run(render_args("preview", fixture(), out));
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(fs::file_size(out), 48u * 32 * 3);
}

TEST_F(NefhostTest, OutputFileFailures) {
  std::string raw = fixture();
  ProcessResult missing_folder = run(render_args("render", raw, dir.at("no/such/folder/out.rgb")));
  EXPECT_EQ(missing_folder.exit_code, 1);
  EXPECT_EQ(missing_folder.err, "現像出力を作成できません\n");
  EXPECT_EQ(missing_folder.out, "");
  // This is the same call sequence that ConcurrentRunsKeepTheirOwnWorkFiles expects from runs that
  // succeed: the missing folder stops neither the develop calls nor the orderly end of the SDK
  // session.
  EXPECT_EQ(calls(), kStart + ",272/2,279,17,273,17,18," + kEnd);

  // /dev/full opens normally but refuses written data as if the disk were full. The skip leaves
  // the test here, after the missing-folder checks have already run.
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  for (const char* mode : {"render", "preview"}) {  // one large write, one that fails only on close
    ProcessResult full = run(render_args(mode, fixture(sized(22, 22), "small.nef"), "/dev/full"));
    EXPECT_EQ(full.exit_code, 1) << mode;
    EXPECT_EQ(full.err, "現像データの保存失敗\n") << mode;
    EXPECT_EQ(full.out, "");
  }
}

TEST_F(NefhostTest, ChecksWhatTheSdkReportsBack) {
  std::string raw = fixture();
  std::string out = dir.at("out.rgb");
  // The environment makes the SDK report values that do not fit the request. A produced length is
  // refused whether it is one byte short or one byte long, and a zero side has its own message in
  // the white balance query. For 32767x32767 at 16 bits the size is 32767 * 32767 * 6 = 6442057734
  // bytes, above the 32-bit limit of 4294967295.
  struct Case {
    std::vector<std::string> args;
    Env env;
    const char* message;
  } cases[] = {
      {render_args("render16", raw, out), {{"NKSDK_STANDIN_IMAGE_INFO", "bytes=1"}}, "指定したビット深度で現像できません"},
      {render_args("render", raw, out), {{"NKSDK_STANDIN_IMAGE_INFO", "width=32768"}}, "未対応の画像寸法または色形式"},
      {render_args("render", raw, out), {{"NKSDK_STANDIN_IMAGE_INFO", "height=40000"}}, "未対応の画像寸法または色形式"},
      {render_args("preview", raw, out), {{"NKSDK_STANDIN_IMAGE_INFO", "format=31"}}, "未対応の画像寸法または色形式"},
      // Its 6 GB could not be described in the develop record's 32-bit size.
      {render_args("render16", raw, out),
       {{"NKSDK_STANDIN_IMAGE_INFO", "width=32767,height=32767"}},
       "未対応の画像寸法または色形式"},
      {render_args("render", raw, out), {{"NKSDK_STANDIN_PRODUCED_DELTA", "-1"}}, "現像データ長不一致"},
      {render_args("render16", raw, out), {{"NKSDK_STANDIN_PRODUCED_DELTA", "1"}}, "現像データ長不一致"},
      {query_args("nksc-auto-wb", raw), {{"NKSDK_STANDIN_IMAGE_INFO", "width=0"}}, "自動WB用の画像寸法が不正です"},
      {query_args("nksc-auto-wb", raw), {{"NKSDK_STANDIN_IMAGE_INFO", "height=0"}}, "自動WB用の画像寸法が不正です"},
      {query_args("nksc-auto-wb", raw),
       {{"NKSDK_STANDIN_IMAGE_INFO", "width=130,height=100"}},
       "自動WB用の色形式または寸法が不正です"},
      {query_args("nksc-auto-wb", raw), {{"NKSDK_STANDIN_IMAGE_INFO", "format=0"}}, "自動WB用の色形式または寸法が不正です"},
  };
  for (const Case& c : cases) {
    ProcessResult r = run(c.args, c.env);
    EXPECT_EQ(r.exit_code, 1) << c.message;
    EXPECT_EQ(r.err, std::string(c.message) + "\n");
    EXPECT_EQ(r.out, "");
    // A refused run must still close the SDK session. The leading comma makes kEnd start at a list
    // item, so it cannot match the tail of a longer number.
    EXPECT_TRUE(calls().ends_with("," + kEnd)) << c.message << ": " << calls();
  }
  // 64 pixels on the long edge is still an acceptable analysis image.
  ProcessResult edge = run(query_args("nksc-auto-wb", raw), {{"NKSDK_STANDIN_IMAGE_INFO", "width=64,height=64"}});
  EXPECT_EQ(edge.exit_code, 0) << edge.err;
}

// The preview halves the full size and limits the long edge to 2048. 6000x4000 would halve to
// 3000x2000, so it is scaled to 2048 wide and 4000 * 2048 / 6000 = 1365.3, cut to 1365. 3000x2000
// needs only the halving. In 5000x1 the short side would fall below one pixel and is held at 1.
TEST_F(NefhostTest, ScalingFollowsTheLongEdge) {
  std::string raw = fixture();
  struct Case {
    const char* full;
    const char* preview_line;
  } cases[] = {
      {"6000x4000", "{\"width\":2048,\"height\":1365}"},
      {"3000x2000", "{\"width\":1500,\"height\":1000}"},
      {"4000x6000", "{\"width\":1365,\"height\":2048}"},
      {"5000x1", "{\"width\":2048,\"height\":1}"},
      {"9x9", "{\"width\":4,\"height\":4}"},
  };
  for (const Case& c : cases) {
    ProcessResult r = run(render_args("preview", raw, dir.at("p.rgb")), {{"NKSDK_STANDIN_FULL_SIZE", c.full}});
    EXPECT_EQ(r.exit_code, 0) << c.full << ": " << r.err;
    EXPECT_EQ(r.out, std::string(c.preview_line) + "\n") << c.full;
  }
  // The last case of the loop left a 4x4 preview in p.rgb, so the 1500x1000 one is rendered again
  // before its size, 1500 * 1000 * 3, is checked.
  run(render_args("preview", raw, dir.at("p.rgb")), {{"NKSDK_STANDIN_FULL_SIZE", "3000x2000"}});
  EXPECT_EQ(fs::file_size(dir.at("p.rgb")), 4500000u);
  for (const char* full : {"6000x4000", "9x9"}) {  // analysis images of 64 × 42 and 4 × 4
    ProcessResult wb = run(query_args("nksc-auto-wb", raw), {{"NKSDK_STANDIN_FULL_SIZE", full}});
    EXPECT_EQ(wb.exit_code, 0) << full << ": " << wb.err;
  }
}

TEST_F(NefhostTest, AutomaticWhiteBalanceComesFromTheSdk) {
  ProcessResult r = run(query_args("nksc-auto-wb", fixture()));
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::smatch m;
  // The match must be fatal because m[1] and m[2] are converted to numbers below. m refers into
  // r.out, so r has to stay alive and unchanged while m is used.
  ASSERT_TRUE(std::regex_match(r.out, m, std::regex(R"(\{"colorTemperature":(\d+),"tint":(-?[0-9.e+-]+)\}\n)")))
      << r.out;
  int kelvin = std::stoi(m[1]);
  EXPECT_GT(kelvin, 3000);  // the fixture is lit at about 4000 K
  EXPECT_LT(kelvin, 5000);
  EXPECT_LE(std::fabs(std::stod(m[2])), 12);
  // Pins the exact order of SDK calls for this query; a call added, dropped or moved in nefhost
  // has to be reflected here and in AutomaticWhiteBalanceBounds.
  EXPECT_EQ(calls(), std::string("1,3,272/1,16,24/4096,272/8,272/2,17,273,17,18,528/8,528/16,") + kEnd);
}

// Temperatures from 1 to 50000 and tints from -12 to 12 are accepted, both ends included. Tints
// are printed with up to 17 significant digits, which is why 0.1 appears as 0.10000000000000001
// while 1.5 stays short. NaN needs its own row because it compares false against both limits, so a
// plain test for too small or too large would let it through.
TEST_F(NefhostTest, AutomaticWhiteBalanceBounds) {
  std::string raw = fixture();
  struct Case {
    const char* answer;
    const char* line;  // null: refused
  } cases[] = {
      {"50000,12", "{\"colorTemperature\":50000,\"tint\":12}"},
      {"1,-12", "{\"colorTemperature\":1,\"tint\":-12}"},
      {"5000,1.5", "{\"colorTemperature\":5000,\"tint\":1.5}"},
      {"5000,-0.25", "{\"colorTemperature\":5000,\"tint\":-0.25}"},
      {"5000,0.1", "{\"colorTemperature\":5000,\"tint\":0.10000000000000001}"},
      {"5000,0.00001", "{\"colorTemperature\":5000,\"tint\":1.0000000000000001e-05}"},
      {"50001,0", nullptr},
      {"0,0", nullptr},
      {"-5,0", nullptr},
      {"5000,12.5", nullptr},
      {"5000,-12.000001", nullptr},
      {"5000,nan", nullptr},
      {"5000,inf", nullptr},
  };
  for (const Case& c : cases) {
    ProcessResult r = run(query_args("nksc-auto-wb", raw), {{"NKSDK_STANDIN_AUTO_WB", c.answer}});
    if (c.line) {
      EXPECT_EQ(r.exit_code, 0) << c.answer << ": " << r.err;
      EXPECT_EQ(r.out, std::string(c.line) + "\n");
    } else {
      EXPECT_EQ(r.exit_code, 1) << c.answer;
      EXPECT_EQ(r.err, "自動WBの計算結果が不正です\n") << c.answer;
      EXPECT_EQ(r.out, "");
      // A refused answer takes the same calls as an accepted one, so the value is judged without
      // cutting the SDK session short.
      EXPECT_EQ(calls(), std::string("1,3,272/1,16,24/4096,272/8,272/2,17,273,17,18,528/8,528/16,") + kEnd);
    }
  }
}

TEST_F(NefhostTest, ConcurrentRunsKeepTheirOwnWorkFiles) {
  // The barrier is told this same number. If fewer children were started than it expects, they
  // would not all arrive.
  constexpr int kRuns = 6;
  std::string raw = fixture();
  std::string barrier = dir.mkdir("barrier");
  std::vector<std::unique_ptr<ChildProcess>> children;
  for (int i = 0; i < kRuns; ++i) {
    std::string n = std::to_string(i);
    // Every run waits inside the initialised SDK until all have arrived, so
    // the work files exist at the same time.
    Launch s = launch(render_args(i % 2 ? "preview" : "render16", raw, dir.at("out" + n + ".rgb")),
                         {{"NKSDK_STANDIN_LOG", dir.at("calls" + n + ".log")},
                          {"NKSDK_STANDIN_BARRIER", barrier + "," + std::to_string(kRuns)}});
    children.push_back(std::make_unique<ChildProcess>(s));
  }
  // Waiting needs a loop of its own: wait() on the first child before the others are launched
  // would block, since that child is held at the barrier until all six have arrived.
  for (int i = 0; i < kRuns; ++i) {
    std::string n = std::to_string(i);
    ProcessResult r = children[i]->wait();
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, i % 2 ? "{\"width\":48,\"height\":32}\n" : "{\"width\":96,\"height\":64}\n");
    EXPECT_EQ(fs::file_size(dir.at("out" + n + ".rgb")), i % 2 ? 48u * 32 * 3 : 96u * 64 * 6);
    EXPECT_EQ(calls_of(dir.at("calls" + n + ".log")), kStart + ",272/2,279,17,273,17,18," + kEnd);
  }
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    // Searching backwards from position 0 can match only at the very start, so this tests for the
    // prefix. It runs after all children have ended, when no work file may be left in the
    // directory.
    EXPECT_EQ(entry.path().filename().string().rfind("quorvel-nikon-", 0), std::string::npos) << entry.path();
  }
}

TEST_F(NefhostTest, StandInExportsOnlyTheEntryPoint) {
  if (!fs::exists("/usr/bin/nm")) GTEST_SKIP() << "no nm";
  ProcessResult r = run_process({"/usr/bin/nm", {"-D", "--defined-only", kSdkDir + "/libNkImgSDK.so"}, {}});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // nm prints an address, a type letter and a name per symbol; the capture keeps the name, and
  // lines of another shape are passed over.
  std::regex symbol(R"(^[0-9a-f]+ [A-Za-z] (\S+)$)");
  std::vector<std::string> names;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (std::regex_match(line, m, symbol)) names.push_back(m[1]);
  }
  // Comparing the complete list makes an extra export fail as well as a missing entry point.
  EXPECT_EQ(names, std::vector<std::string>{"Nkfl_Entry"}) << r.out;
}

TEST_F(NefhostTest, ProfileAndFixturesReadByIndependentTools) {
  if (!fs::exists("/usr/bin/exiftool")) GTEST_SKIP() << "no exiftool";
  // With -s3 exiftool prints bare values, one per line, so the output can be compared as a whole.
  ProcessResult profile = run_process({"/usr/bin/exiftool", {"-s3", "-ProfileDescription", "-ColorSpaceData", kProfile}, {}});
  EXPECT_EQ(profile.out, "sRGB (Quorvel stand-in for the camera maker's NKsRGB profile)\nRGB\n");

  // Orientation 9 takes the route in write_nef_fixture that patches the finished file, so this
  // also shows that an outside reader still finds a well-formed entry. -n below asks for the
  // number instead of a description.
  NefFixture odd = sized(22, 22, 9);
  odd.model = "COOLPIX P1000";
  std::string raw = fixture(odd, "odd.nrw");
  ProcessResult tags = run_process({"/usr/bin/exiftool", {"-s3", "-n", "-Make", "-Model", "-Orientation", raw}, {}});
  EXPECT_EQ(tags.out, "NIKON CORPORATION\nCOOLPIX P1000\n9\n");
}

}  // namespace
}  // namespace quorvel::testing
