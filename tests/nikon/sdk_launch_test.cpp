// Finding the SDK folder, recognising NEF/NRW names, and reading nefhost's
// exit code and output into a reply or a message.

#include <gtest/gtest.h>

#include "core/file_kinds.h"
#include "nikon/nikon_support.h"
#include "nikon/sdk_launch.h"

namespace quorvel::nikon::testing {
namespace {

// Follows a host call from finding the SDK folder to a typed reply. find_nikon_sdk_dir gives the
// folder, run_nefhost_line starts nefhost there and turns its exit code and output into a JSON
// line or a message, and a reader such as dimensions_from_line makes a value of that line;
// run_nefhost takes the reader as an argument and does both steps. Shell scripts stand in for the
// host where the output must be exact, and the last test asks the real one.
class SdkLaunchTest : public NikonTest {};

TEST(NikonRawPath, ByTheExtensionOfTheFileName) {
  for (const char* yes : {"IMG_0001.NEF", "a.b.nrw", "x.Nef", "/photos/DSC_1.nef", "dir.x/y.NRW"})
    EXPECT_TRUE(paths::is_nikon_raw_path(yes)) << yes;
  // Only the last suffix of the file name counts, and something must stand before its dot:
  // photo.nef.jpg is a JPG, and .nef is a bare name without an extension.
  for (const char* no : {".nef", "photo.nef.jpg", "photo.nefx", "photo", "/photos/..", "photo.ne", "", "nef"})
    EXPECT_FALSE(paths::is_nikon_raw_path(no)) << no;
}

TEST_F(SdkLaunchTest, TheSdkFolderNeedsItsRegistrationAndTheHostProgram) {
  ASSERT_TRUE(find_nikon_sdk_dir().ok());
  EXPECT_EQ(*find_nikon_sdk_dir(), kRealSdk);

  use_sdk(nullptr);
  EXPECT_EQ(find_nikon_sdk_dir().error(), kSdkMissing);

  // Something called nefhost exists here, but it is a folder, so a mere test for existence would
  // wrongly accept this SDK.
  const std::string as_folder = dir.mkdir("folder-sdk/nefhost");
  const std::string folder = dir.at("folder-sdk");
  use_sdk(&folder);
  EXPECT_EQ(find_nikon_sdk_dir().error(), kSdkMissing);
  const std::string empty = dir.mkdir("empty-sdk");
  use_sdk(&empty);
  EXPECT_EQ(find_nikon_sdk_dir().error(), kSdkMissing);
}

TEST_F(SdkLaunchTest, TheAnswerIsTheLastLineThatStartsWithABrace) {
  struct Case {
    std::string out, err;
    int code;
    std::string answer;  // the line read, or the message
  } cases[] = {
      {"starting\r\n{\"width\":3,\"height\":2}\r\n\r\n", "", 0, "{\"width\":3,\"height\":2}"},
      {"{\"width\":1,\"height\":1}\n{\"width\":5,\"height\":4}", "", 0, "{\"width\":5,\"height\":4}"},
      {"{\"width\":1,\"height\":1}\n {\"width\":5,\"height\":4}\n", "", 0, "{\"width\":1,\"height\":1}"},
      {"", "", 0, "Nikon SDKから結果が返されませんでした"},
      {" {\"width\":1}\n", "", 0, "Nikon SDKから結果が返されませんでした"},
      {"{\"width\":1,\"height\":1}\n", "露出補正範囲外\r\n", 1, "Nikon SDK処理に失敗しました: 露出補正範囲外"},
      {"", "  \xff bad\n", 2, "Nikon SDK処理に失敗しました: \xEF\xBF\xBD bad"},
      {"{\"width\":1,\"height\":1} x\n", "", 0, "Nikon SDKの結果が不正です: "},
  };
  // An indented brace does not start an answer, so the third case falls back to the earlier 1 × 1
  // line. A non-zero exit outranks a good line on standard output, and the invalid byte 0xFF
  // reaches the message as U+FFFD.
  for (const Case& c : cases) {
    // The texts go through files so that quotes, carriage returns and the byte 0xFF reach the
    // output without the shell interpreting them.
    dir.write("fake-sdk/out.txt", c.out);
    dir.write("fake-sdk/err.txt", c.err);
    // Relative names: nefhost runs in the SDK folder.
    const std::string sdk = fake_sdk("cat out.txt; cat err.txt >&2; exit " + std::to_string(c.code));
    auto line = run_nefhost_line(sdk, {"info", "/x.nef", "", sdk_profile_path(sdk)});
    if (c.answer.starts_with("{")) {
      ASSERT_TRUE(line.ok()) << line.error();
      EXPECT_EQ(to_json_text(*line), c.answer);
    } else {
      ASSERT_FALSE(line.ok()) << c.out;
      EXPECT_TRUE(line.error().starts_with(c.answer)) << line.error();
      // An expected text ending in ": " is only a prefix; the size check then demands that some
      // detail follows it.
      if (c.answer.ends_with(": ")) {
        EXPECT_GT(line.error().size(), c.answer.size());
      }
    }
  }
}

// A host ended by a signal says so nowhere itself: the message names the
// signal, after whatever the host wrote before it died.
TEST_F(SdkLaunchTest, AHostEndedByASignalIsNamedInTheMessage) {
  struct Case {
    const char* script;
    std::string message;
  } cases[] = {
      {"kill -KILL $$", "Nikon SDK処理に失敗しました: シグナル 9 (SIGKILL) で終了しました"},
      {"echo '{\"width\":1,\"height\":1}'; kill -SEGV $$",
       "Nikon SDK処理に失敗しました: シグナル 11 (SIGSEGV) で終了しました"},
      {"echo ' SDKが停止しました ' >&2; kill -ABRT $$",
       "Nikon SDK処理に失敗しました: SDKが停止しました（シグナル 6 (SIGABRT) で終了しました）"},
  };
  // $$ is the script's own shell, so the host itself dies by the signal. A complete JSON line
  // written before that does not rescue the call, and error text is trimmed and put ahead of the
  // signal.
  for (const Case& c : cases) {
    const std::string sdk = fake_sdk(c.script);
    auto line = run_nefhost_line(sdk, {"info", "/x.nef", "", sdk_profile_path(sdk)});
    ASSERT_FALSE(line.ok()) << c.script;
    EXPECT_EQ(line.error(), c.message) << c.script;
  }
}

TEST_F(SdkLaunchTest, RepliesNeedEveryMemberOfTheirType) {
  auto read = [](const char* text, auto reader) {
    auto line = parse_json(text);
    EXPECT_TRUE(line.ok());
    return reader(*line);
  };
  EXPECT_EQ(read("{\"width\":6000,\"height\":4000,\"extra\":1}", dimensions_from_line).value(), (Dimensions{6000, 4000}));
  auto no_height = read("{\"width\":6000}", dimensions_from_line);
  ASSERT_FALSE(no_height.ok());
  EXPECT_EQ(no_height.error(), "Nikon SDKの結果が不正です: missing field `height`");
  // Both sizes must fit 32 unsigned bits: 4294967296 is 2^32, one past the largest value, and
  // would wrap to 0 if merely cut down.
  EXPECT_FALSE(read("{\"width\":-1,\"height\":1}", dimensions_from_line).ok());
  EXPECT_FALSE(read("{\"width\":4294967296,\"height\":1}", dimensions_from_line).ok());

  auto wb = read("{\"colorTemperature\":5100,\"tint\":-0.25}", auto_white_balance_from_line);
  ASSERT_TRUE(wb.ok());
  EXPECT_EQ(wb->color_temperature, 5100u);
  EXPECT_EQ(wb->tint, -0.25);
  auto info = read("{\"exposure\":true,\"pictureControls\":[1,2],\"whiteBalances\":[1],\"noiseReductions\":[1,0]}",
                   nikon_info_from_line);
  // The reply lacks just this one list, so the message has to name it and not a member that is
  // present.
  ASSERT_FALSE(info.ok());
  EXPECT_EQ(info.error(), "Nikon SDKの結果が不正です: missing field `activeDLightings`");
}

TEST_F(SdkLaunchTest, TheRealHostAnswersForAFixture) {
  const std::string raw = nef("a.nef");
  auto sdk = find_nikon_sdk_dir();
  ASSERT_TRUE(sdk.ok());
  auto info = run_nefhost(*sdk, {"info", raw, "", sdk_profile_path(*sdk)}, nikon_info_from_line);
  ASSERT_TRUE(info.ok()) << info.error();
  EXPECT_TRUE(info->exposure);
  EXPECT_EQ(info->white_balances, (std::vector<std::uint32_t>{1, 4096, 256, 512, 514, 513, 1280}));
  // The same info command serves both readers, since each picks its own members from the line and
  // ignores the rest.
  auto size = run_nefhost(*sdk, {"info", raw, "", sdk_profile_path(*sdk)}, dimensions_from_line);
  ASSERT_TRUE(size.ok());
  EXPECT_EQ(*size, (Dimensions{96, 64}));

  auto missing = run_nefhost(*sdk, {"info", dir.at("gone.nef"), "", sdk_profile_path(*sdk)}, dimensions_from_line);
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().starts_with("Nikon SDK処理に失敗しました: RAW読み込み (SDK code ")) << missing.error();

  // The file exists but cannot be run as a program, so the call fails at launch, with a message
  // distinct from a host that ran and failed.
  const std::string not_runnable = dir.write("plain-sdk/nefhost", "not a program");
  EXPECT_TRUE(run_nefhost_line(dir.at("plain-sdk"), {"info", raw, "", ""}).error().starts_with(
      "Nikon現像を起動できません: "));
}

}  // namespace
}  // namespace quorvel::nikon::testing
