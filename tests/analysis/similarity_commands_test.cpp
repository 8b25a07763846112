// The grouping and stored-group commands through the registry, and a whole
// grouping run through orbisk-call.

#include <unistd.h>

#include <cstdio>

#include <gtest/gtest.h>

#include "app/commands.h"
#include "app/registry.h"
#include "platform/headless/headless_host.h"
#include "shell/update_coordination.h"
#include "shell/window_jobs.h"
#include "model_support.h"
#include "onnx_builder.h"
#include "similarity_support.h"
#include "support/shell_run.h"
#include "support/temp_dir.h"
#include "vit_builder.h"

namespace quorvel::app {
namespace {

// A whole command environment in one process. Member order matters: the host's callback uses the
// mutex and the progress list, and the registry holds pointers to the host, states and pool, so
// each is declared after what it uses and destroyed before it.
struct Program {
  std::mutex mutex;
  std::vector<Json> progress;
  // The lock is there because a job on the pool may report from a thread other than the caller's.
  // Tests read the list without it, after the call has returned.
  platform::HeadlessHost host{[this](std::string_view, const Json& m) {
    std::lock_guard lock(mutex);
    progress.push_back(m);
  }};
  StateStore states;
  BlockingPool pool{4};
  Registry registry{Services{&host, &states, &pool}};
  std::shared_ptr<shell::SimilarityJobs> jobs = std::make_shared<shell::SimilarityJobs>();

  Program() {
    // The update coordinator is shared by the whole process, so it is reset here and again in the
    // destructor. Otherwise a preparation left open by one test would make the next test's writes
    // fail.
    shell::reset_update_coordinator_for_tests();
    host.open_window("main");
    // A second window lets the tests check that a job id belongs to the window that began it.
    host.open_window("contact-sheet");
    states.manage(jobs);
    register_all_commands(registry);
  }
  ~Program() { shell::reset_update_coordinator_for_tests(); }
  Result<Json> call(const std::string& command, Json args, const std::string& window = "main") {
    return call_command(registry, command, std::move(args), window);
  }
  // Reads the id without checking for failure, so call it only for a window that has no grouping
  // begun or running.
  std::uint64_t begin(const std::string& window = "main") {
    return call("begin_similar_grouping", Json::object(), window)->get<std::uint64_t>();
  }
};

// The first and third files have identical bytes and the second differs, so the expected group is
// paths[0] with paths[2].
std::vector<std::string> fixture_images(testing::TempDir& dir) {
  const std::string same = testing::png_bytes(testing::pattern_picture(2));
  return {dir.write("photos/a.png", same), dir.write("photos/b.png", testing::png_bytes(testing::pattern_picture(3))),
          dir.write("photos/c.png", same)};
}

TEST(GroupingCommands, GroupsCancelsAndRefusesReusedIds) {
  testing::TempDir dir;
  Program p;
  const auto paths = fixture_images(dir);
  const Json options = {{"algorithm", "exact"}};

  const std::uint64_t id = p.begin();
  auto groups = p.call("group_similar_images", {{"paths", paths}, {"options", options}, {"jobId", id}});
  ASSERT_TRUE(groups.ok()) << groups.error();
  EXPECT_EQ(*groups, Json::array({Json::array({paths[0], paths[2]})}));
  EXPECT_EQ(p.progress.front(), 0);
  EXPECT_EQ(p.progress.back(), 100);
  // The id ran once and its entry is gone.
  EXPECT_EQ(p.call("group_similar_images", {{"paths", paths}, {"options", options}, {"jobId", id}}).error(),
            "類似グループ化の実行IDが無効です");

  // Cancelled before it started: the job answers null at once and ends.
  const std::uint64_t cancelled = p.begin();
  // An id that matches no job is ignored and answered with null, just like a successful cancel, so
  // a late cancel from the window does no harm.
  EXPECT_EQ(*p.call("cancel_similar_grouping", {{"jobId", cancelled + 7}}), Json());
  EXPECT_EQ(*p.call("cancel_similar_grouping", {{"jobId", cancelled}}), Json());
  EXPECT_EQ(*p.call("group_similar_images", {{"paths", paths}, {"options", nullptr}, {"jobId", cancelled}}), Json());
  // Beginning again works because the cancelled run removed its entry. It also leaves a pending
  // job on the main window, so the refusal of the other window's id below is due to the id and not
  // to the lack of a job.
  EXPECT_TRUE(p.call("begin_similar_grouping", Json::object()).ok());

  // Another window's id is not this window's.
  const std::uint64_t other = p.begin("contact-sheet");
  // The first id has not been run yet, but it already occupies the window: beginning reserves the
  // place, not starting.
  EXPECT_EQ(p.call("begin_similar_grouping", Json::object(), "contact-sheet").error(), "類似グループ化はすでに実行中です");
  EXPECT_EQ(p.call("group_similar_images", {{"paths", paths}, {"options", nullptr}, {"jobId", other}}).error(),
            "類似グループ化の実行IDが無効です");

  // Arguments that do not parse fail before the registry is touched.
  EXPECT_FALSE(p.call("group_similar_images", {{"paths", "x"}, {"options", nullptr}, {"jobId", other}}, "contact-sheet").ok());
  EXPECT_FALSE(p.call("group_similar_images", {{"paths", paths}, {"options", {{"hashSize", "big"}}}, {"jobId", other}},
                      "contact-sheet")
                   .ok());
  // The same id still runs after two calls with bad arguments, which shows that those calls did
  // not use it up. Null options stand for the defaults.
  EXPECT_TRUE(p.call("group_similar_images", {{"paths", paths}, {"options", nullptr}, {"jobId", other}}, "contact-sheet").ok());
}

TEST(GroupingCommands, WritesAreRefusedWhileAnUpdateIsPrepared) {
  testing::TempDir dir;
  Program p;
  const auto paths = fixture_images(dir);
  // The id is taken before the preparation begins, so the refusal below happens when the job
  // starts and not when it is begun.
  const std::uint64_t id = p.begin();
  ASSERT_TRUE(shell::update_coordinator()->try_begin_preparation("main", p.host).ok());
  const Json save = {{"folder", dir.at("photos")}, {"includeSubfolders", false}, {"fingerprint", "f"},
                     {"groups", Json::array({Json::array({paths[0], paths[2]})})}};
  EXPECT_EQ(p.call("group_similar_images", {{"paths", paths}, {"options", nullptr}, {"jobId", id}}).error(),
            "更新準備中のため操作できません");
  EXPECT_EQ(p.call("save_similar_groups", save).error(), "更新準備中のため操作できません");
  // Loading writes nothing and stays allowed during a preparation. No groups have been saved yet,
  // so this checks just that the call succeeds.
  EXPECT_TRUE(p.call("load_similar_groups", {{"folder", dir.at("photos")}, {"includeSubfolders", false}, {"fingerprint", "f"}}).ok());
  ASSERT_TRUE(shell::update_coordinator()->cancel_preparation("main", p.host).ok());
  // The refused grouping gave its id up: the window can begin another grouping.
  EXPECT_EQ(p.call("group_similar_images", {{"paths", paths}, {"options", nullptr}, {"jobId", id}}).error(),
            "類似グループ化の実行IDが無効です");
  const std::uint64_t next = p.begin();
  EXPECT_TRUE(p.call("group_similar_images", {{"paths", paths}, {"options", nullptr}, {"jobId", next}}).ok());
  // The same arguments that were refused earlier now succeed, and the load below returns the
  // groups unchanged.
  EXPECT_TRUE(p.call("save_similar_groups", save).ok());
  EXPECT_EQ(*p.call("load_similar_groups", {{"folder", dir.at("photos")}, {"includeSubfolders", false}, {"fingerprint", "f"}}),
            save["groups"]);
}

// Returns standard output alone. The callers send standard error to a file, which keeps the
// progress messages out of the compared text.
std::string run(const std::string& command) { return testing::run_shell(command).out; }

TEST(OrbiskCall, GroupSimilarImagesOnAFixtureFolder) {
  testing::TempDir dir;
  const auto paths = fixture_images(dir);
  // The three folders point into the temporary directory, so the run does not touch the settings,
  // models or caches of the person running the tests.
  const std::string env = "env XDG_CONFIG_HOME=" + dir.at("config") + " XDG_DATA_HOME=" + dir.at("data") +
                          " XDG_CACHE_HOME=" + dir.at("cache") + " ";
  // Threshold 0 groups equal hashes only. The job id can be written in advance because a fresh
  // process hands out 1 first.
  const Json args = {{"paths", paths}, {"options", {{"algorithm", "dHash"}, {"hashSize", 8}, {"threshold", 0}}}, {"jobId", 1}};
  // Both commands go to one process, since the id printed by the first lives in that process's
  // memory and would be unknown to a second one. The output is one line per command: the id, then
  // the groups.
  const std::string out = run(env + ORBISK_CALL_PATH + " begin_similar_grouping '{}' group_similar_images '" +
                              to_json_text(args) + "' 2>" + dir.at("stderr.txt"));
  EXPECT_EQ(out, "1\n" + to_json_text(Json::array({Json::array({paths[0], paths[2]})})) + "\n")
      << testing::read_all(dir.at("stderr.txt"));
  EXPECT_TRUE(testing::exists(dir.at("photos/quorvel/hashes.json")));
  const std::string progress = testing::read_all(dir.at("stderr.txt"));
  EXPECT_NE(progress.find("\"message\":0"), std::string::npos) << progress;
  EXPECT_NE(progress.find("\"message\":100"), std::string::npos) << progress;
}

// A DINOv2-shaped model of the downloadable file's size in the model folder
// (our tiny stand-in, padded, with its digest as the pinned one), and a folder
// with a near-duplicate pair.
TEST(OrbiskCall, GroupsNearDuplicatesByDinoEmbeddings) {
  testing::TempDir dir;
  // The path begins with the data folder that XDG_DATA_HOME names below, and the digest is handed
  // over through ORBISK_MODEL_SHA256. If the two places disagree, the program finds no usable
  // model.
  const std::string digest = testing::write_padded_model(dir, "data/dev.local.orbisk/models/dinov2_small.onnx",
                                                         testing::vit::tiny_vit_model(), 88532934);

  const auto picture = testing::pattern_picture(2, 96, 64);
  // a.png and b.jpg hold the same picture in different formats, so their bytes differ and an exact
  // comparison could not pair them.
  const std::vector<std::string> paths = {dir.write("photos/a.png", testing::png_bytes(picture)),
                                          dir.write("photos/b.jpg", testing::jpeg_bytes(picture)),
                                          dir.write("photos/c.png", testing::png_bytes(testing::pattern_picture(3, 96, 64)))};
  const std::string env = "env XDG_CONFIG_HOME=" + dir.at("config") + " XDG_DATA_HOME=" + dir.at("data") +
                          " XDG_CACHE_HOME=" + dir.at("cache") + " ORBISK_MODEL_SHA256=" + digest + " ";
  const Json args = {{"paths", paths}, {"options", {{"algorithm", "dinoV2SmallCosine"}, {"threshold", 99}}}, {"jobId", 1}};
  const std::string out = run(env + ORBISK_CALL_PATH + " begin_similar_grouping '{}' group_similar_images '" +
                              to_json_text(args) + "' 2>" + dir.at("stderr.txt"));
  EXPECT_EQ(out, "1\n" + to_json_text(Json::array({Json::array({paths[0], paths[1]})})) + "\n")
      << testing::read_all(dir.at("stderr.txt"));
  const auto cache = parse_json(testing::read_all(dir.at("photos/quorvel/embeddings_dinov2_small.json")));
  ASSERT_TRUE(cache.ok());
  EXPECT_EQ((*cache)["embeddingDim"], 384);
  // Embeddings are stored under the file name for all three images, including c.png, which ended
  // up in no group. Each holds as many numbers as embeddingDim states.
  EXPECT_EQ((*cache)["entries"].size(), 3u);
  EXPECT_EQ((*cache)["entries"]["c.png"]["embedding"].size(), 384u);
}

}  // namespace
}  // namespace quorvel::app
