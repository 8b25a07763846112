// Image embeddings through the inference engine, with tiny hand-written models.

#include "analysis/onnx_graph.h"
#include "analysis/perceptual_hash.h"
#include "embedding_support.h"

namespace quorvel::analysis {
namespace {

constexpr std::uint8_t kOrange[3] = {230, 120, 40};

TEST(EmbeddingInput, FollowsTheAspectRatioInStepsOfTheModel) {
  struct Case { std::uint32_t w, h, mw, mh, dw, dh; };
  for (const auto& c : std::vector<Case>{{224, 224, 224, 224, 224, 224}, {300, 299, 224, 224, 224, 224},
                                         {1, 1, 224, 224, 224, 224},     {6000, 4000, 352, 224, 336, 224},
                                         {4000, 6000, 224, 352, 224, 336}, {4032, 3024, 288, 224, 294, 224},
                                         {1920, 1080, 384, 224, 392, 224}, {1200, 1000, 256, 224, 266, 224},
                                         {6000, 2000, 448, 224, 448, 224}, {9000, 1000, 448, 224, 448, 224},
                                         {1000, 3000, 224, 448, 224, 448}}) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    EXPECT_EQ(embedding_input_size(EmbeddingModel::MobileNetV3, c.w, c.h), (pipeline::Size{c.mw, c.mh}));
    EXPECT_EQ(embedding_input_size(EmbeddingModel::DinoV2Small, c.w, c.h), (pipeline::Size{c.dw, c.dh}));
  }
}

TEST(EmbeddingInput, NormalisationLeavesANearZeroVectorAlone) {
  Embedding zeros(5, 0.0f);
  normalize_embedding(zeros);
  EXPECT_EQ(zeros, Embedding(5, 0.0f));
  Embedding v{3.0f, 4.0f};
  normalize_embedding(v);
  EXPECT_FLOAT_EQ(v[0], 0.6f);
  EXPECT_FLOAT_EQ(v[1], 0.8f);
}

TEST(OnnxGraph, PinsTheInputAndRefusesDamagedFiles) {
  const auto model = testing::onnx::pooled_projection(test_weights(576), 576);
  auto prepared = prepare_onnx_graph(model, 352, 224, true);
  ASSERT_TRUE(prepared.ok()) << prepared.error();
  EXPECT_EQ(prepared->input_name, "x");
  EXPECT_EQ(prepared->output_name, "y");
  EXPECT_FALSE(prepare_onnx_graph(model.substr(0, model.size() / 2), 224, 224, false).ok());
  EXPECT_FALSE(prepare_onnx_graph("", 224, 224, false).ok());
}

using Embeddings = EmbeddingTest;

TEST_F(Embeddings, MobileNetPathPreparesNormalisesAndReleases) {
  const auto image = dir.write("shoot/a.png", solid_png(300, 200, kOrange));
  AnalysisContext context({});
  EXPECT_FALSE(resolve_model_path(EmbeddingModel::MobileNetV3).has_value());
  EXPECT_FALSE(embed_image(EmbeddingModel::MobileNetV3, image, context, progress).has_value());

  install_mobilenet();
  const auto embedding = embed_image(EmbeddingModel::MobileNetV3, image, context, progress);
  ASSERT_TRUE(embedding.has_value());
  expect_near(*embedding, expected_embedding(test_weights(576), 576, kOrange));
  EXPECT_EQ(loaded_model_count(EmbeddingModel::MobileNetV3), 1u);  // prepared once for 352 × 224
  ASSERT_TRUE(embed_image(EmbeddingModel::MobileNetV3, image, context, progress).has_value());
  EXPECT_EQ(loaded_model_count(EmbeddingModel::MobileNetV3), 1u);
  release_loaded_models(EmbeddingModel::MobileNetV3);
  EXPECT_EQ(loaded_model_count(EmbeddingModel::MobileNetV3), 0u);

  // Wrong output length, undecodable image, a cancelled job: none.
  dir.write("resources/mobilenetv3_features.onnx", testing::onnx::pooled_projection(test_weights(100), 100));
  EXPECT_FALSE(embed_image(EmbeddingModel::MobileNetV3, image, context, progress).has_value());
  install_mobilenet();
  release_loaded_models(EmbeddingModel::MobileNetV3);
  EXPECT_FALSE(embed_image(EmbeddingModel::MobileNetV3, dir.write("shoot/b.png", "not a picture"), context, progress));
  cancel->store(true);
  EXPECT_FALSE(embed_image(EmbeddingModel::MobileNetV3, image, context, progress).has_value());
}

TEST_F(Embeddings, DinoTakesTheMeanOfThePatchTokensOfAnInstalledModelOnly) {
  constexpr std::uint64_t kSize = 88532934;
  const auto image = dir.write("shoot/a.png", solid_png(200, 200, kOrange));
  AnalysisContext context({});

  install_dino(testing::onnx::token_projection(test_weights(384), 384), kSize - 1);
  EXPECT_FALSE(installed_model_path(dinov2_small_spec()).has_value());
  EXPECT_FALSE(embed_image(EmbeddingModel::DinoV2Small, image, context, progress).has_value());

  install_dino(testing::onnx::token_projection(test_weights(384), 384), kSize);
  ASSERT_TRUE(installed_model_path(dinov2_small_spec()).has_value());
  const auto embedding = embed_image(EmbeddingModel::DinoV2Small, image, context, progress);
  ASSERT_TRUE(embedding.has_value());
  expect_near(*embedding, expected_embedding(test_weights(384), 384, kOrange));
  release_loaded_models(EmbeddingModel::DinoV2Small);

  install_dino(testing::onnx::single_token(test_weights(384), 384), kSize);  // class token only
  EXPECT_FALSE(embed_image(EmbeddingModel::DinoV2Small, image, context, progress).has_value());
}

}  // namespace
}  // namespace quorvel::analysis
