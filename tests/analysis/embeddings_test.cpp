// Image embeddings through the inference engine, with tiny hand-written models.

#include <unistd.h>

#include "analysis/analysis_loader.h"
#include "analysis/inference/onnx_graph.h"
#include "analysis/inference/vit_engine.h"
#include "embedding_support.h"
#include "support/temp_dir.h"
#include "pipeline/codecs/decode.h"
#include "pipeline/render/resample.h"
#include "vit_builder.h"
#include "vit_support.h"

namespace quorvel::analysis {
namespace {

constexpr std::uint8_t kOrange[3] = {230, 120, 40};
// The exact file length at which the model counts as installed; a file one byte shorter is refused
// below.
constexpr std::uint64_t kDinoSize = 88532934;

TEST(EmbeddingInput, FollowsTheAspectRatioInStepsOfTheModel) {
  // Holds the picture's width and height, then the input size expected for MobileNetV3 (mw, mh)
  // and for DINOv2-small (dw, dh).
  struct Case { std::uint32_t w, h, mw, mh, dw, dh; };
  // In these cases the short side becomes 224 and the long side follows the ratio, rounded to a
  // multiple of 32 for MobileNetV3 and of 14 for DINOv2. For 4032 × 3024 the long side would be
  // 298.7, which gives 9 × 32 = 288 and 21 × 14 = 294. Long sides stop at 448, so 6000 × 2000 does
  // not reach 672.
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
  // Dividing by a length of zero would fill the vector with NaN, so it has to come back unchanged.
  normalize_embedding(zeros);
  EXPECT_EQ(zeros, Embedding(5, 0.0f));
  // The length is 5, so the parts become 3 / 5 and 4 / 5.
  Embedding v{3.0f, 4.0f};
  normalize_embedding(v);
  EXPECT_FLOAT_EQ(v[0], 0.6f);
  EXPECT_FLOAT_EQ(v[1], 0.8f);
}

TEST(OnnxGraph, PinsTheInputAndRefusesDamagedFiles) {
  const auto model = testing::onnx::pooled_projection(test_weights(576), 576);
  // The size is passed as width, then height, while the tensor shape is batch, channels, height,
  // width. That is why 224 is expected in dimension 2 and 352 in dimension 3.
  auto prepared = prepare_onnx_graph(model, 352, 224);
  ASSERT_TRUE(prepared.ok()) << prepared.error();
  EXPECT_EQ(prepared->input_name, "x");
  EXPECT_EQ(prepared->output_name, "y");
  auto written = parse_onnx_model(prepared->model);
  ASSERT_TRUE(written.ok());
  const auto& dims = written->graph().input(0).type().tensor_type().shape().dim();
  ASSERT_EQ(dims.size(), 4);
  EXPECT_EQ(dims[2].dim_value(), 224);
  EXPECT_EQ(dims[3].dim_value(), 352);
  // A model cut in half and an empty one must both come back as an error result.
  EXPECT_FALSE(prepare_onnx_graph(model.substr(0, model.size() / 2), 224, 224).ok());
  EXPECT_FALSE(prepare_onnx_graph("", 224, 224).ok());
}

using Embeddings = EmbeddingTest;

TEST_F(Embeddings, MobileNetPathPreparesNormalisesAndReleases) {
  const auto image = dir.write("shoot/a.png", solid_png(300, 200, kOrange));
  AnalysisContext context({});
  // The resource folder is set but still empty at this point, so neither a path nor an embedding
  // can be had.
  EXPECT_FALSE(resolve_model_path(EmbeddingModel::MobileNetV3).has_value());
  EXPECT_FALSE(embed_image(EmbeddingModel::MobileNetV3, image, context, progress).has_value());

  install_mobilenet();
  // The 300 × 200 picture is fed at 352 × 224, which changes its ratio slightly. That does not
  // matter for a solid colour: each channel's mean over the picture stays the same, so the
  // expected vector needs no size.
  const auto embedding = embed_image(EmbeddingModel::MobileNetV3, image, context, progress);
  ASSERT_TRUE(embedding.has_value());
  expect_near(*embedding, expected_embedding(test_weights(576), 576, kOrange));
  EXPECT_EQ(loaded_model_count(EmbeddingModel::MobileNetV3), 1u);  // prepared once for 352 × 224
  // A second picture of the same input size must reuse the prepared model, so the count stays at
  // 1.
  ASSERT_TRUE(embed_image(EmbeddingModel::MobileNetV3, image, context, progress).has_value());
  EXPECT_EQ(loaded_model_count(EmbeddingModel::MobileNetV3), 1u);
  release_loaded_models(EmbeddingModel::MobileNetV3);
  EXPECT_EQ(loaded_model_count(EmbeddingModel::MobileNetV3), 0u);

  // Wrong output length, undecodable image, a cancelled job: none.
  dir.write("resources/mobilenetv3_features.onnx", testing::onnx::pooled_projection(test_weights(100), 100));
  // The model was released above, so this call has to load the new file, whose output has 100
  // values where 576 are needed.
  EXPECT_FALSE(embed_image(EmbeddingModel::MobileNetV3, image, context, progress).has_value());
  install_mobilenet();
  // Without this release a model prepared from the earlier file could still answer in place of the
  // one just installed.
  release_loaded_models(EmbeddingModel::MobileNetV3);
  EXPECT_FALSE(embed_image(EmbeddingModel::MobileNetV3, dir.write("shoot/b.png", "not a picture"), context, progress));
  // The flag is shared with progress. Model and image are both good again here, so cancellation is
  // the one reason left for getting no embedding.
  cancel->store(true);
  EXPECT_FALSE(embed_image(EmbeddingModel::MobileNetV3, image, context, progress).has_value());
}

TEST_F(Embeddings, MobileNetWithIdentityOfAWeightLoads) {
  // torch writes a shared zero bias as Identity(weight); OpenCV refuses such a
  // graph unless the Identity is folded into a weight of its own.
  using namespace testing::onnx;
  // The same weights go into the graph and into the expected vector, so a folded copy with wrong
  // values would show as well as a refused graph.
  const auto weights = test_weights(576);
  dir.write("resources/mobilenetv3_features.onnx",
            model({node("GlobalAveragePool", {"x"}, "pooled"), node("Flatten", {"pooled"}, "flat", {{"axis", {1}}}),
                   node("Identity", {"w"}, "w_copy"), node("MatMul", {"flat", "w_copy"}, "y")},
                  {float_tensor("w", {3, 576}, weights)}, "x", 4, "y", 2));
  AnalysisContext context({});
  const auto embedding =
      embed_image(EmbeddingModel::MobileNetV3, dir.write("shoot/a.png", solid_png(224, 224, kOrange)), context, progress);
  ASSERT_TRUE(embedding.has_value());
  expect_near(*embedding, expected_embedding(weights, 576, kOrange));
}

TEST_F(Embeddings, MobileNetIsMissingWithoutAResourceFolder) {
  // A file of that name in the working folder is not the installed model.
  install_mobilenet();
  // The installed file stays on disk; what goes away is the setting that says where to look for
  // it.
  reset_model_resource_folder_for_tests();
  const std::string here = dir.mkdir("cwd");
  dir.write("cwd/mobilenetv3_features.onnx", testing::onnx::pooled_projection(test_weights(576), 576));
  char previous[4096];
  ASSERT_NE(::getcwd(previous, sizeof previous), nullptr);
  ASSERT_EQ(::chdir(here.c_str()), 0);
  // The answer is stored and checked after the return to the previous folder, because the working
  // folder belongs to the whole process and later tests depend on it.
  const bool found = resolve_model_path(EmbeddingModel::MobileNetV3).has_value();
  ASSERT_EQ(::chdir(previous), 0);
  EXPECT_FALSE(found);
}

TEST_F(Embeddings, DinoIsTheNormalisedMeanOfThePatchTokensOfAnInstalledModelOnly) {
  const auto image = dir.write("shoot/a.png", solid_png(300, 200, kOrange));  // fed at 336 × 224
  AnalysisContext context({});
  const std::string model = testing::vit::tiny_vit_model();

  // The pinned digest matches this shorter file, so its length alone must be enough to refuse it.
  install_dino(model, kDinoSize - 1);
  EXPECT_FALSE(installed_model_path(dinov2_small_spec()).has_value());
  EXPECT_FALSE(embed_image(EmbeddingModel::DinoV2Small, image, context, progress).has_value());

  install_dino(model, kDinoSize);
  ASSERT_TRUE(installed_model_path(dinov2_small_spec()).has_value());
  const auto embedding = embed_image(EmbeddingModel::DinoV2Small, image, context, progress);
  ASSERT_TRUE(embedding.has_value());
  ASSERT_EQ(embedding->size(), 384u);

  // The same picture through the engine directly.
  auto engine = VitModel::prepare(*parse_onnx_model(model), 336, 224);
  ASSERT_TRUE(engine.ok()) << engine.error();
  // Repeats by hand the steps expected of embed_image: decode, resample to 336 × 224 with the
  // triangle filter, convert to 8-bit RGB and build the tensor. Another filter or size here would
  // give a different vector.
  auto picture = pipeline::resample(*decode_file_by_extension(image), 336, 224, pipeline::Filter::triangle);
  const auto tensor = input_tensor(*pipeline::to_rgb8(*picture));
  auto expected = testing::vit::token_mean((*engine)->run(tensor.data()), (*engine)->tokens(), 384);
  // The mean is taken over the raw tokens first and brought to unit length afterwards; scaling
  // each token before averaging would weight them differently.
  normalize_embedding(expected);
  expect_near(*embedding, expected);
  EXPECT_EQ(loaded_model_count(EmbeddingModel::DinoV2Small), 1u);
}

TEST_F(Embeddings, DinoGraphsTheEngineDoesNotUnderstandGiveNoneWithALoggedReason) {
  const auto image = dir.write("shoot/a.png", solid_png(224, 224, kOrange));
  AnalysisContext context({});
  // Pairs a model variant with a piece of the text that must appear in the log when it is refused.
  struct Case {
    testing::vit::TinyVit spec;
    const char* reason;
  };
  testing::vit::TinyVit tanh, class_only;
  tanh.tanh_activation = true;
  class_only.class_token_only = true;  // output 0 is [1, 1, 384]
  for (const auto& c : std::vector<Case>{{tanh, "the MLP activation is not the exact GELU"},
                                         {class_only, "neither to output 0 nor into an attention"}}) {
    SCOPED_TRACE(c.reason);
    // Each variant replaces the model file and its digest at the full expected length, so the
    // install check passes and the refusal comes from the graph itself.
    install_dino(testing::vit::tiny_vit_model(c.spec), kDinoSize);
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(embed_image(EmbeddingModel::DinoV2Small, image, context, progress).has_value());
    // Ends the capture before the checks run, so their own messages reach the real stderr and the
    // next round can start a new capture.
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("DINOv2-small model cannot be prepared for 224 x 224"), std::string::npos) << log;
    EXPECT_NE(log.find(c.reason), std::string::npos) << log;
    release_loaded_models(EmbeddingModel::DinoV2Small);
  }
}

}  // namespace
}  // namespace quorvel::analysis
