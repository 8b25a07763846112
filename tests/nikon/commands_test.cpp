// The Nikon commands through the registry.

#include <gtest/gtest.h>

#include "app/commands.h"
#include "nikon/nikon_support.h"
#include "nikon/sdk_launch.h"
#include "pipeline/sdk/nikon_renderer.h"
#include "records/sidecar_store.h"
#include "shell/update_coordination.h"
#include "support/command_harness.h"

namespace quorvel::nikon::testing {
namespace {

class NikonCommandTest : public NikonTest {
 protected:
  void SetUp() override {
    NikonTest::SetUp();
    // Registering also installs the renderer that the pipeline uses, so this is needed even by a
    // test that calls no command.
    app::register_nikon_commands(commands.registry);
  }
  Result<Json> call(const std::string& name, Json args) { return commands.call(name, std::move(args)); }
  static Json as_shot() {
    return {{"exposure", 0}, {"whiteBalance", 1}, {"pictureControl", 1}, {"noiseReduction", 1}, {"activeDLighting", 1}};
  }
  std::string name_of(const Json& reply) {
    const std::string path = reply.get<std::string>();
    // Without a slash rfind gives npos, and npos + 1 wraps to 0, which keeps the whole text.
    return path.substr(path.rfind('/') + 1);
  }

  quorvel::testing::CommandHarness commands{2};
};

TEST_F(NikonCommandTest, DevelopPreviewRendersPreviewsOrFullSize) {
  const std::string raw = nef("a.nef");
  Json args = {{"imagePath", raw}, {"settings", as_shot()}, {"transform", nullptr}, {"fullResolution", false}};
  auto preview = call("develop_nikon_preview", args);
  ASSERT_TRUE(preview.ok()) << preview.error();
  EXPECT_TRUE(name_of(*preview).starts_with("nikon-preview-"));
  args["fullResolution"] = true;
  auto full = call("develop_nikon_preview", args);
  ASSERT_TRUE(full.ok()) << full.error();
  EXPECT_TRUE(name_of(*full).starts_with("nikon-")) << *full;
  // Needed beside the check above, as a preview's name starts with nikon- too.
  EXPECT_FALSE(name_of(*full).starts_with("nikon-preview-"));

  args["transform"] = {{"rotation", 0}, {"orientationRotation", 0}, {"crop", nullptr}, {"fillRotation", true}};
  auto identity = call("develop_nikon_preview", args);
  ASSERT_TRUE(identity.ok()) << identity.error();
  // A transform that changes nothing returns the path of the untransformed develop, and
  // fillRotation alone doesn't count as a change. The 90 degrees below lead to a file of their
  // own.
  EXPECT_EQ(*identity, *full);
  args["transform"]["orientationRotation"] = 90;
  auto turned = call("develop_nikon_preview", args);
  ASSERT_TRUE(turned.ok()) << turned.error();
  EXPECT_TRUE(name_of(*turned).starts_with("transformed-")) << *turned;

  args["settings"] = "bright";
  EXPECT_FALSE(call("develop_nikon_preview", args).ok());
}

TEST_F(NikonCommandTest, InformationRepliesInItsOrder) {
  auto info = call("get_nikon_info", {{"imagePath", nef("a.nrw")}});
  ASSERT_TRUE(info.ok()) << info.error();
  std::vector<std::string> keys;
  for (const auto& [key, value] : info->items()) keys.push_back(key);
  // Compares the order as well as the names: keys sorted by name would begin with
  // activeDLightings.
  EXPECT_EQ(keys, (std::vector<std::string>{"exposure", "pictureControls", "whiteBalances", "noiseReductions",
                                            "activeDLightings"}));
  EXPECT_EQ(call("get_nikon_info", {{"imagePath", dir.write("a.jpg", "x")}}).error(), kNotNikonRaw);
}

TEST_F(NikonCommandTest, RegisteringInstallsThePipelinesRenderer) {
  auto path = pipeline::render_nikon_cached(nef("b.nef"), {}, true, false);
  ASSERT_TRUE(path.ok()) << path.error();
  // rfind from position 0 can match only at the start, so this checks the folder and the prefix of
  // the name together.
  EXPECT_EQ(path->rfind(cache_dir() + "/nikon-preview-", 0), 0u);
}

Json record_json(int rating, const char* label, Json extra = Json::object()) {
  Json r = {{"rating", rating}, {"label", label ? Json(label) : Json()}, {"selectionStatus", "none"}};
  // `extra` goes in last and replaces a default of the same name.
  for (auto& [k, v] : extra.items()) r[k] = v;
  return r;
}

TEST_F(NikonCommandTest, NkscExportWritesNefFilesAndSkipsTheRest) {
  const std::string jpeg = dir.write("shoot/a.jpg", "x");
  const std::string raw = nef("shoot/b.NEF");
  const std::string plain = nef("shoot/c.Nrw");
  auto report = call("export_nksc", {{"items", Json::array({{{"imagePath", jpeg}, {"data", record_json(3, "red")}},
                                                            {{"imagePath", raw}, {"data", record_json(4, "green")}},
                                                            {{"imagePath", plain}, {"data", nullptr}}})}});
  ASSERT_TRUE(report.ok()) << report.error();
  // The JPEG is skipped rather than failed, while null data still counts as an export, so two
  // succeed. Comparing the text pins the key order too.
  EXPECT_EQ(to_json_text(*report), "{\"succeeded\":2,\"skipped\":[\"" + jpeg + "\"],\"failures\":[],\"warnings\":[]}");
  // A skipped file gets no sidecar either, while the marks of an exported one are saved there as
  // well as in its NKSC file.
  EXPECT_FALSE(quorvel::testing::exists(dir.at("shoot/quorvel/a.jpg.json")));
  auto saved = records::load_sidecar_file(raw);
  ASSERT_TRUE(saved.ok() && saved->has_value());
  EXPECT_EQ((*saved)->rating, 4);

  const std::string nksc = quorvel::testing::read_all(dir.at("shoot/NKSC_PARAM/b.NEF.nksc"));
  EXPECT_NE(nksc.find("<rdf:value>"), std::string::npos);
  EXPECT_TRUE(quorvel::testing::exists(dir.at("shoot/NKSC_PARAM/c.Nrw.nksc")));
  EXPECT_EQ(nksc.find("NineEdits"), std::string::npos);  // nothing of the develop to carry over

  // Once more with the same marks: the file stays as it is and no backup appears.
  auto again = call("export_nksc", {{"items", Json::array({{{"imagePath", raw}, {"data", record_json(4, "green")}}})}});
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ((*again)["succeeded"], 1);
  EXPECT_EQ(quorvel::testing::read_all(dir.at("shoot/NKSC_PARAM/b.NEF.nksc")), nksc);
  EXPECT_FALSE(quorvel::testing::exists(dir.at("shoot/quorvel/nksc-backups")));
}

TEST_F(NikonCommandTest, NkscExportAsksTheHostForTheCropSizeAndTheAutomaticWhiteBalance) {
  quorvel::testing::NefFixture upright;
  // Orientation 6 turns the stored 96 × 64 picture to 64 × 96. At 10 degrees its box is 64 × 0.985
  // + 96 × 0.174 = 79.7 wide and 64 × 0.174 + 96 × 0.985 = 105.7 high, which gives the crop end
  // 80, 106 expected below.
  upright.orientation = 6;
  const std::string raw = nef("shoot/d.nef", upright);
  const Json crop = {{"rotation", 10}, {"orientationRotation", 0}, {"crop", {{"x", 0}, {"y", 0}, {"width", 1}, {"height", 1}}},
                     {"fillRotation", false}};
  // 4096 is the automatic white balance code, for which the export needs the host's analysis; the
  // other values are as shot.
  const Json nikon = {{"exposure", 0}, {"whiteBalance", 4096}, {"pictureControl", 1}, {"noiseReduction", 1}, {"activeDLighting", 1}};
  Json data = record_json(0, nullptr, {{"transform", crop}, {"develop", {{"nikon", nikon}}}});
  // Replaces the "none" from record_json. The NKSC file has no place for it, so it becomes a
  // warning while the export succeeds.
  data["selectionStatus"] = "rejected";
  auto report = call("export_nksc", {{"items", Json::array({{{"imagePath", raw}, {"data", data}}})}});
  ASSERT_TRUE(report.ok()) << report.error();
  ASSERT_EQ((*report)["succeeded"], 1) << *report;
  EXPECT_EQ((*report)["warnings"][0]["items"], Json::array({"採用・除外（NX Studioに対応する項目がありません）"}));
  const std::string nksc = quorvel::testing::read_all(dir.at("shoot/NKSC_PARAM/d.nef.nksc"));
  // The bounding box of 64 × 96 turned by 10 degrees, whole.
  EXPECT_NE(nksc.find("&lt;point name=&quot;cropEnd&quot; x=&quot;80&quot; y=&quot;106&quot;/&gt;"), std::string::npos)
      << nksc;
  EXPECT_NE(nksc.find("nikon::WhiteBalance"), std::string::npos);

  const std::string empty = dir.mkdir("empty-sdk");
  use_sdk(&empty);
  auto missing = call("export_nksc", {{"items", Json::array({{{"imagePath", raw}, {"data", data}}})}});
  ASSERT_TRUE(missing.ok());
  // The call itself is ok and the item is listed as failed. sidecarSaved tells that the marks
  // reached the sidecar although the NKSC export failed.
  EXPECT_EQ(to_json_text((*missing)["failures"]),
            "[{\"imagePath\":\"" + raw + "\",\"message\":\"" + kSdkMissing + "\",\"sidecarSaved\":true}]");
}

TEST_F(NikonCommandTest, NkscExportIsAWrite) {
  {
    // The block releases the lock before the export below, which has to see the changed state.
    auto state = shell::update_coordinator()->state().lock();
    ASSERT_TRUE(state.ok());
    (*state)->preparing = true;
  }
  // Refused even with no items, so the state is checked whether or not there is something to
  // write.
  EXPECT_EQ(call("export_nksc", {{"items", Json::array()}}).error(), "更新準備中のため操作できません");
  // Otherwise the flag would also refuse the next call, which has to fail for its item without an
  // imagePath.
  shell::reset_update_coordinator_for_tests();
  EXPECT_FALSE(call("export_nksc", {{"items", Json::array({{{"data", nullptr}}})}}).ok());
}

}  // namespace
}  // namespace quorvel::nikon::testing
