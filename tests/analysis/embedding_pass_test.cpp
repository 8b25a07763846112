// The embedding pass with its per-folder cache files.

#include <algorithm>

#include "analysis/embeddings/embedding_pass.h"
#include "core/json.h"
#include "embedding_support.h"
#include "support/concurrent_reader.h"
#include "vit_builder.h"

namespace quorvel::analysis {
namespace {

constexpr std::uint8_t kRed[3] = {200, 30, 30};
constexpr std::uint8_t kBlue[3] = {20, 40, 220};

class EmbeddingPass : public EmbeddingTest {
 protected:
  void SetUp() override {
    EmbeddingTest::SetUp();
    install_mobilenet();
  }
  std::string image(const std::string& name, const std::uint8_t rgb[3], std::time_t mtime = 1700000000) {
    const auto path = dir.write(name, solid_png(64, 64, rgb));
    set_mtime(path, mtime);
    return path;
  }
  std::vector<std::optional<Embedding>> run(const std::vector<std::string>& paths) {
    JobProgress fresh{channel, cancel};
    channel->messages.clear();
    return group_by_embedding(paths, EmbeddingModel::MobileNetV3, fresh);
  }
  Json cache_file(const std::string& folder) {
    return *parse_json(testing::read_all(dir.at(folder + "/quorvel/embeddings_mobilenet_v2.json")));
  }
  // Puts a recognisable embedding into the cache file under `name`.
  void plant(const std::string& folder, const std::string& name, float marker) {
    Json file = cache_file(folder);
    file["entries"][name]["embedding"][0] = marker;
    dir.write(folder + "/quorvel/embeddings_mobilenet_v2.json", to_pretty_json_text(file, FloatWidth::f32));
  }
};

TEST_F(EmbeddingPass, ComputesOnceThenAnswersFromTheCacheUntilAFileChanges) {
  const auto a = image("shoot/a.png", kRed);
  const auto b = image("shoot/b.png", kBlue);
  auto first = run({a, b});
  ASSERT_TRUE(first[0] && first[1]);
  expect_near(*first[0], expected_embedding(test_weights(576), 576, kRed));
  EXPECT_EQ(channel->sent().front(), 0);
  EXPECT_EQ(channel->sent().back(), 70);
  const Json written = cache_file("shoot");
  EXPECT_EQ(written["embeddingDim"], 576);
  EXPECT_EQ(written["preprocessVersion"], 2);
  EXPECT_EQ(written["entries"]["a.png"]["mtime"], 1700000000);

  // Unchanged: nothing computed (a planted value survives), the file is not rewritten.
  plant("shoot", "a.png", 0.5f);
  plant("shoot", "b.png", 0.25f);
  const auto path = dir.at("shoot/quorvel/embeddings_mobilenet_v2.json");
  set_mtime(path, 1600000000);
  auto second = run({a, b});
  EXPECT_EQ((*second[0])[0], 0.5f);
  EXPECT_EQ(channel->sent(), std::vector<Json>{70});
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mtime, 1600000000);

  // Touching one image recomputes that image only.
  set_mtime(a, 1700000500);
  auto third = run({a, b});
  expect_near(*third[0], expected_embedding(test_weights(576), 576, kRed));
  EXPECT_EQ((*third[1])[0], 0.25f);
  EXPECT_EQ(cache_file("shoot")["entries"]["a.png"]["mtime"], 1700000500);
}

TEST_F(EmbeddingPass, KeepsOnlyTheJobsImagesPerFolderInSeparateFiles) {
  const auto a = image("one/a.png", kRed);
  const auto b = image("one/b.png", kBlue);
  const auto c = image("two/c.png", kBlue);
  auto answers = run({a, b, c, dir.at("one/..")});
  EXPECT_TRUE(answers[0] && answers[1] && answers[2]);
  EXPECT_FALSE(answers[3].has_value());
  EXPECT_TRUE(cache_file("two")["entries"].contains("c.png"));

  run({a});
  const auto entries = cache_file("one")["entries"];
  EXPECT_TRUE(entries.contains("a.png"));
  EXPECT_FALSE(entries.contains("b.png"));
}

TEST_F(EmbeddingPass, AMissingModelComputesNothingButCachedEmbeddingsAreAnswered) {
  const auto a = image("shoot/a.png", kRed);
  const auto b = image("shoot/b.png", kBlue);
  run({a});
  ASSERT_EQ(std::remove(dir.at("resources/mobilenetv3_features.onnx").c_str()), 0);
  auto answers = run({a, b});
  EXPECT_TRUE(answers[0].has_value());
  EXPECT_FALSE(answers[1].has_value());
}

// Each attempt at a model that cannot be prepared costs a read of the whole
// file under the model lock; the pass makes one.
TEST_F(EmbeddingPass, AnUnusableModelIsTriedOncePerPass) {
  struct Case {
    const char* label;
    std::string model;
  };
  testing::vit::TinyVit unknown_activation;
  unknown_activation.tanh_activation = true;
  for (const auto& c : std::vector<Case>{{"not a model", std::string(4096, '\x07')},
                                         {"not a vision transformer", testing::vit::tiny_vit_model(unknown_activation)}}) {
    SCOPED_TRACE(c.label);
    install_dino(c.model, 88532934);
    std::vector<std::string> paths;
    for (int i = 0; i < 50; ++i) paths.push_back(image("many/" + std::to_string(i) + ".png", i % 2 ? kRed : kBlue));
    for (int pass = 0; pass < 2; ++pass) {  // and a later pass tries again
      JobProgress fresh{channel, cancel};
      ::testing::internal::CaptureStderr();
      const auto answers = group_by_embedding(paths, EmbeddingModel::DinoV2Small, fresh);
      const std::string log = ::testing::internal::GetCapturedStderr();
      EXPECT_TRUE(std::none_of(answers.begin(), answers.end(), [](const auto& a) { return a.has_value(); }));
      std::size_t attempts = 0;
      for (auto at = log.find("cannot be prepared"); at != std::string::npos; at = log.find("cannot be prepared", at + 1))
        ++attempts;
      EXPECT_EQ(attempts, 1u) << log;
    }
  }
}

// Passes over one folder replace its cache in one step: a reader never finds
// the file missing, empty or cut short, however often the passes rewrite it.
TEST_F(EmbeddingPass, ReadersNeverSeeAPartlyWrittenCache) {
  const auto a = image("shoot/a.png", kRed);
  // A large cache: the job also lists images that are gone, whose entries
  // (with the time 0 of a file that cannot be read) are answered from it.
  std::vector<std::string> paths = {a};
  AiEmbeddingCache planted{576, 2, {}};
  for (int i = 0; i < 400; ++i) {
    const std::string name = "gone" + std::to_string(i) + ".png";
    paths.push_back(dir.at("shoot/" + name));
    planted.entries[name] = AiEmbeddingEntry{0, Embedding(576, 0.041666668f)};
  }
  dir.write("shoot/quorvel/embeddings_mobilenet_v2.json", serialize_embedding_cache(planted));

  testing::ConcurrentReader reader(dir.at("shoot/quorvel/embeddings_mobilenet_v2.json"), [](const std::string& text) {
    return parse_embedding_cache(text, EmbeddingModel::MobileNetV3).has_value();
  });
  // Every pass finds the image touched, so every pass rewrites the file.
  for (int pass = 0; pass < 400 && (pass < 20 || reader.reads() < 100); ++pass) {
    set_mtime(a, 1700000000 + pass);
    ASSERT_TRUE(run(paths)[0].has_value());
  }
  reader.stop();
  EXPECT_EQ(reader.refused(), 0) << "of " << reader.reads() << " reads";
}

TEST(EmbeddingCacheFile, AcceptsOnlyItsOwnLengthAndVersion) {
  const std::string entry = R"("entries":{"a.jpg":{"mtime":5,"embedding":[1.0,0.0]}})";
  struct Case { const char* text; bool accepted; };
  for (const auto& c : std::vector<Case>{
           {R"({"embeddingDim":576,"preprocessVersion":2,)", true},
           {R"({"embeddingDim":576,"preprocessVersion":1,)", false},
           {R"({"embeddingDim":0,"preprocessVersion":2,)", true},
           {R"({"preprocessVersion":2,)", true},
           {R"({"embeddingDim":384,"preprocessVersion":2,)", false},
       }) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_embedding_cache(std::string(c.text) + entry + "}", EmbeddingModel::MobileNetV3).has_value(),
              c.accepted);
  }
  EXPECT_FALSE(parse_embedding_cache(R"({"embeddingDim":384,"entries":{}})", EmbeddingModel::MobileNetV3));
  EXPECT_TRUE(parse_embedding_cache(R"({"preprocessVersion":1,"entries":{}})", EmbeddingModel::MobileNetV3));
  EXPECT_FALSE(parse_embedding_cache(
      R"({"embeddingDim":576,"preprocessVersion":2,"entries":{"a":{"mtime":1,"embedding":[0.5,null]}}})",
      EmbeddingModel::MobileNetV3));
  EXPECT_FALSE(parse_embedding_cache(R"({"embeddingDim":576})", EmbeddingModel::MobileNetV3));

  AiEmbeddingCache cache{576, 2, {{"x.jpg", {7, {0.1f, 1.0f}}}}};
  const auto text = serialize_embedding_cache(cache);
  EXPECT_NE(text.find("\n        0.1,\n"), std::string::npos) << text;
  const auto back = parse_embedding_cache(text, EmbeddingModel::MobileNetV3);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->entries.at("x.jpg").embedding, (Embedding{0.1f, 1.0f}));
}

}  // namespace
}  // namespace quorvel::analysis
