// Job registry, option normalisation and the driver's grouping, progress and
// cancellation rules.

#include <gtest/gtest.h>

#include "analysis/grouping/leader_grouping.h"
#include "analysis/grouping/similarity_driver.h"
#include "analysis/grouping/similarity_jobs.h"
#include "similarity_support.h"
#include "support/temp_dir.h"

namespace quorvel::analysis {
namespace {

TEST(SimilarityOptions, NormalisedBeforeAnyWork) {
  struct Case {
    const char* options;
    SimilarityAlgorithm method;
    std::uint32_t hash_size, threshold;
    // Absent and 0 are kept apart: a missing window leaves the optional empty, while an explicit 0
    // stays a limit of zero.
    std::optional<std::uint32_t> time, gps;
  };
  // Missing and null fields take the defaults: difference hash, size 8, threshold 10. A hash size
  // of 0 also becomes 8 and 40 is cut to 32, while a threshold of 200000 is cut to 99999. Method
  // names match without regard to case, as PHASH and aicosine show, and an unknown name falls back
  // to the difference hash.
  const Case cases[] = {
      {"null", SimilarityAlgorithm::DHash, 8, 10, {}, {}},
      {"{}", SimilarityAlgorithm::DHash, 8, 10, {}, {}},
      {R"({"algorithm":null,"hashSize":null,"threshold":null})", SimilarityAlgorithm::DHash, 8, 10, {}, {}},
      {R"({"algorithm":"PHASH","hashSize":0,"threshold":200000})", SimilarityAlgorithm::DoubleGradient, 8, 99999, {}, {}},
      {R"({"algorithm":"wHash","hashSize":40})", SimilarityAlgorithm::VertGradient, 32, 10, {}, {}},
      {R"({"algorithm":"something","exifTimeWindowSeconds":0})", SimilarityAlgorithm::DHash, 8, 10, 0u, {}},
      {R"({"algorithm":"dinoV2SmallCosine","exifGpsRadiusMeters":0})", SimilarityAlgorithm::DinoV2SmallCosine, 8, 10, {}, 0u},
      {R"({"algorithm":"aicosine","hashSize":12})", SimilarityAlgorithm::AiCosine, 12, 10, {}, {}},
      {R"({"algorithm":"exifGps","threshold":5})", SimilarityAlgorithm::ExifGps, 8, 5, {}, {}},
      {R"({"algorithm":"dHash "})", SimilarityAlgorithm::DHash, 8, 10, {}, {}},
  };
  for (const auto& c : cases) {
    auto o = effective_options(*parse_json(c.options));
    ASSERT_TRUE(o.ok()) << c.options;
    EXPECT_EQ(o->method, c.method) << c.options;
    EXPECT_EQ(o->hash_size, c.hash_size) << c.options;
    EXPECT_EQ(o->threshold, c.threshold) << c.options;
    EXPECT_EQ(o->time_window_seconds, c.time) << c.options;
    EXPECT_EQ(o->gps_radius_meters, c.gps) << c.options;
  }
  // Numbers out of range are corrected, but a negative size or a method that is not a string is
  // refused.
  EXPECT_FALSE(effective_options(*parse_json(R"({"hashSize":-1})")).ok());
  EXPECT_FALSE(effective_options(*parse_json(R"({"algorithm":5})")).ok());
}

TEST(SimilarityJobRegistry, OneJobPerWindowAndIdsRunOnce) {
  shell::SimilarityJobs jobs;
  auto first = begin_similar_grouping(jobs, "main");
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(*first, 1u);
  EXPECT_EQ(begin_similar_grouping(jobs, "main").error(), kGroupingAlreadyRunning);
  auto other = begin_similar_grouping(jobs, "contact-sheet");
  ASSERT_TRUE(other.ok());
  // Both windows draw from one counter, so an id is unique across windows and cannot be mistaken
  // for another window's job.
  EXPECT_EQ(*other, 2u);

  EXPECT_EQ(start_similar_grouping(jobs, "main", *other).error(), kInvalidGroupingId);
  // Starting returns the job's cancel flag. The test holds on to it to see which of the later
  // calls set it.
  auto cancel = start_similar_grouping(jobs, "main", *first);
  ASSERT_TRUE(cancel.ok());
  EXPECT_EQ(start_similar_grouping(jobs, "main", *first).error(), kInvalidGroupingId);  // runs at most once

  cancel_similar_grouping(jobs, "main", *other);  // not this window's id
  EXPECT_FALSE((*cancel)->load());
  cancel_similar_grouping(jobs, "main", *first);
  EXPECT_TRUE((*cancel)->load());

  // The job's end removes its entry; an entry of a newer job under the label stays.
  finish_similarity_job(jobs, "main", *first);
  auto third = begin_similar_grouping(jobs, "main");
  ASSERT_TRUE(third.ok());
  // Finishing the first job a second time must not remove the third job's entry. The id is
  // compared as well as the label, so a slow job that ends late cannot free a window that has
  // moved on.
  finish_similarity_job(jobs, "main", *first);
  EXPECT_EQ(begin_similar_grouping(jobs, "main").error(), kGroupingAlreadyRunning);
  EXPECT_EQ(start_similar_grouping(jobs, "main", *first).error(), kInvalidGroupingId);

  // Closing the window removes the entry at once and cancels its job.
  auto flag = *start_similar_grouping(jobs, "main", *third);
  cancel_window_similarity_job(jobs, "main");
  EXPECT_TRUE(flag->load());
  // No finish call came in between, so closing the window has freed its place by itself.
  EXPECT_TRUE(begin_similar_grouping(jobs, "main").ok());
}

Hash bits(std::initializer_list<std::uint8_t> bytes) { return Hash(bytes); }

TEST(LeaderGrouping, ThresholdIsInclusiveAndOnlyTheLeaderCompares) {
  // No channel and a flag that stays unset: nothing is reported and nothing is cancelled, so the
  // results below can be read without checking for cancellation.
  auto progress = JobProgress(nullptr, shell::make_cancel_flag());
  const std::vector<CaptureInfo> none(4);
  // A–B differ in 3 bits, B–C in 3, A–C in 6; D has another length.
  const std::vector<std::optional<Hash>> hashes{bits({0x00, 0x00}), bits({0x07, 0x00}), bits({0x3F, 0x00}),
                                                bits({0x00})};
  // A leads and takes B at distance 3. C is also 3 away from B but 6 from A, and since only the
  // leader is compared it stays alone and is dropped, as groups of one are. D has one byte instead
  // of two and matches nobody at any of these thresholds.
  EXPECT_EQ(*group_hashes_by_leader(hashes, 3, {}, none, progress), (IndexGroups{{0, 1}}));
  EXPECT_EQ(*group_hashes_by_leader(hashes, 2, {}, none, progress), IndexGroups{});
  EXPECT_EQ(*group_hashes_by_leader(hashes, 6, {}, none, progress), (IndexGroups{{0, 1, 2}}));
  // Images without a value are left out; the pre-filter keeps pairs apart.
  const std::vector<std::optional<Hash>> gaps{bits({1}), std::nullopt, bits({1}), bits({1})};
  // The first field is the capture time. With a window of 10, index 3 at time 5 is close enough to
  // index 0, while index 2 at time 100 is not, although its hash is equal. Index 1 has no hash and
  // so takes no part.
  const std::vector<CaptureInfo> times{{0, {}}, {0, {}}, {100, {}}, {5, {}}};
  EXPECT_EQ(*group_hashes_by_leader(gaps, 0, {}, none, progress), (IndexGroups{{0, 2, 3}}));
  EXPECT_EQ(*group_hashes_by_leader(gaps, 0, {10, std::nullopt}, times, progress), (IndexGroups{{0, 3}}));
}

TEST(LeaderGrouping, CosineLimit) {
  auto progress = JobProgress(nullptr, shell::make_cancel_flag());
  const std::vector<CaptureInfo> none(3);
  // The first two vectors have length 1 and their product is 1*0.6 + 0*0.8 = 0.6, so a limit of
  // 0.6 accepts the pair and 0.61 does not. The empty embedding joins no group.
  const std::vector<std::optional<Embedding>> e{Embedding{1, 0}, Embedding{0.6f, 0.8f}, Embedding{}};
  EXPECT_EQ(*group_embeddings_by_leader(e, 0.6f, {}, none, progress), (IndexGroups{{0, 1}}));
  EXPECT_EQ(*group_embeddings_by_leader(e, 0.61f, {}, none, progress), IndexGroups{});
}

TEST(SimilarityDriver, EmptyAndSinglePathLists) {
  testing::TempDir dir;
  const std::string one = dir.write("a.png", testing::png_bytes(testing::pattern_picture(0)));
  struct Case {
    const char* algorithm;
    std::vector<std::string> paths;
  };
  // None of these lists can form a group, yet the job has to succeed with an empty result and
  // still report both 0 and 100.
  const Case cases[] = {{"dHash", {}}, {"exact", {}}, {"dHash", {one}}, {"exifDateTime", {one}}};
  for (const auto& c : cases) {
    auto channel = std::make_shared<testing::RecordingChannel>();
    JobProgress progress(channel, shell::make_cancel_flag());
    auto options = *effective_options(Json{{"algorithm", c.algorithm}});
    auto outcome = run_similarity_job(c.paths, options, progress);
    ASSERT_TRUE(std::holds_alternative<PathGroups>(outcome)) << c.algorithm;
    EXPECT_TRUE(std::get<PathGroups>(outcome).empty());
    auto sent = channel->percents();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.front(), 0);
    EXPECT_EQ(sent.back(), 100);
    // Sorted with no equal neighbours means strictly rising: progress neither goes back nor
    // repeats a value.
    EXPECT_TRUE(std::is_sorted(sent.begin(), sent.end()) && std::adjacent_find(sent.begin(), sent.end()) == sent.end());
  }
}

TEST(SimilarityDriver, MessagesForNothingHashedAndMissingModels) {
  testing::TempDir dir;
  // The names end in .jpg but the contents are not images, so the files exist and fail in
  // decoding.
  const std::vector<std::string> broken{dir.write("a.jpg", "x"), dir.write("b.jpg", "y")};
  struct Case {
    const char* algorithm;
    std::vector<std::string> paths;
    std::string message;
  };
  // When no image at all can be hashed, the job fails with the counts, here 0 of 2. The second
  // case passes an undecodable file too, but the message names the missing model, so that check
  // comes before the images are judged.
  const Case cases[] = {
      {"dHash", broken,
       "画像のハッシュ計算に失敗しました（2枚中0枚）。対応フォーマット: JPEG / PNG / WebP / TIFF / AVIF / HEIC / RAW"},
      {"dinoV2SmallCosine", {broken[0]},
       "高精度モードのAIモデル（DINOv2-small）がダウンロードされていません。設定画面の「類似判定」タブからダウンロードしてください。"},
  };
  for (const auto& c : cases) {
    auto channel = std::make_shared<testing::RecordingChannel>();
    JobProgress progress(channel, shell::make_cancel_flag());
    auto outcome = run_similarity_job(c.paths, *effective_options(Json{{"algorithm", c.algorithm}}), progress);
    ASSERT_TRUE(std::holds_alternative<Failure>(outcome)) << c.algorithm;
    EXPECT_EQ(std::get<Failure>(outcome).message, c.message);
    EXPECT_EQ(channel->percents().front(), 0);
    // A failed job must not end on 100, which would look like success to whoever is watching the
    // progress.
    EXPECT_NE(channel->percents().back(), 100);
  }
}

TEST(SimilarityDriver, CancelDuringTheHashPassAnswersCancelledAndSendsNoMore) {
  testing::TempDir dir;
  std::vector<std::string> paths;
  for (int i = 0; i < 12; ++i)
    paths.push_back(dir.write("img" + std::to_string(i) + ".png", testing::png_bytes(testing::pattern_picture(i))));
  auto cancel = shell::make_cancel_flag();
  auto channel = std::make_shared<testing::RecordingChannel>();
  // Cancels from inside the report itself, at the first percent above 0. That fixes the moment
  // without timing or sleeps and leaves exactly two reports: the 0 and the one that triggered the
  // cancel.
  channel->on_percent = [&](int percent) {
    if (percent > 0) cancel->store(true);
  };
  JobProgress progress(channel, cancel);
  auto outcome = run_similarity_job(paths, *effective_options(Json()), progress);
  EXPECT_TRUE(std::holds_alternative<JobCancelled>(outcome));
  auto sent = channel->percents();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0], 0);
  EXPECT_GT(sent[1], 0);
  // The upper bound of 70 shows that the cancel struck during the hash pass and not near the end
  // of the job.
  EXPECT_LE(sent[1], 70);
}

TEST(SimilarityDriver, CancelBeforeStartSendsNothing) {
  auto cancel = shell::make_cancel_flag();
  cancel->store(true);
  auto channel = std::make_shared<testing::RecordingChannel>();
  JobProgress progress(channel, cancel);
  // The flag is checked before anything else, so even the opening 0 is not sent and it does not
  // matter whether the path exists.
  EXPECT_TRUE(std::holds_alternative<JobCancelled>(run_similarity_job({"/a.jpg"}, {}, progress)));
  EXPECT_TRUE(channel->percents().empty());
}

}  // namespace
}  // namespace quorvel::analysis
