// The ViT engine against PyTorch: every committed export form of the stand-in,
// at a square, a portrait and a wide input, matches the reference token mean;
// graphs that are not such a transformer are refused with their reason.

#include <gtest/gtest.h>

#include <omp.h>

#include <cstdio>
#include <thread>

#include "analysis/embeddings/embeddings.h"
#include "analysis/inference/onnx_fold.h"
#include "analysis/inference/onnx_graph.h"
#include "analysis/inference/vit_engine.h"
#include "vit_builder.h"
#include "vit_support.h"

namespace quorvel::analysis {
namespace {

namespace vit = testing::vit;

// ASSERT macros work just in functions that return void, so a parse error is recorded with EXPECT
// and an empty model goes back to the caller.
onnx::ModelProto load_form(const std::string& name) {
  auto model = parse_onnx_model(testing::read_all(vit::fixture(name + ".onnx")));
  EXPECT_TRUE(model.ok()) << name << ": " << model.error();
  return model.ok() ? std::move(*model) : onnx::ModelProto();
}

TEST(VitEngine, EveryExportFormMatchesPyTorchAtEverySize) {
  const Json refs = vit::references();
  const auto seed = refs["seed"].get<std::uint32_t>();
  std::string table = "form, size → relative error of the token mean\n";
  for (const auto& [name, form] : refs["forms"].items()) {
    auto file = VitFile::load(load_form(name));
    ASSERT_TRUE(file.ok()) << name << ": " << file.error();
    // Declared inside the loop over forms, so sharing is checked between the sizes of one file and
    // not across files.
    std::shared_ptr<const VitWeights> weights;
    for (std::size_t s = 0; s < refs["sizes"].size(); ++s) {
      const auto width = refs["sizes"][s][0].get<std::uint32_t>(), height = refs["sizes"][s][1].get<std::uint32_t>();
      SCOPED_TRACE(name + " at " + std::to_string(width) + "x" + std::to_string(height));
      auto model = (*file)->prepare(width, height);
      ASSERT_TRUE(model.ok()) << model.error();
      // Every shape of one file shares the weights found for the first.
      if (weights) {
        // Compares the pointers: equal numbers in a second copy would fail.
        EXPECT_EQ((*model)->weights(), weights);
      }
      weights = (*model)->weights();
      EXPECT_EQ((*model)->weights()->width, form["width"].get<std::size_t>());

      // The seed comes from the reference file, so the picture is rebuilt from it and no image has
      // to be stored.
      const auto tensor = input_tensor(vit::lcg_picture(width, height, seed));
      const auto output = (*model)->run(tensor.data());
      const auto mean = vit::token_mean(output, (*model)->tokens(), (*model)->weights()->width);
      const auto expected = form["means"][s].get<std::vector<float>>();
      // Has to stop here on a mismatch, since the error below compares the two vectors element by
      // element.
      ASSERT_EQ(mean.size(), expected.size());
      const double error = vit::relative_error(mean, expected);
      EXPECT_LE(error, 1e-5);
      char line[160];
      std::snprintf(line, sizeof line, "%-30s %3ux%-3u %.2e\n", name.c_str(), width, height, error);
      table += line;
    }
  }
  // Printed when all forms are through, so the measured errors can be seen even if every check
  // passes; a failed ASSERT leaves the test before this.
  std::printf("%s", table.c_str());
}

TEST(VitEngine, EveryShapeReadsTheLargeWeightsInPlaceFromTheLoadedFile) {
  auto file = VitFile::load(*parse_onnx_model(vit::tiny_vit_model()));
  ASSERT_TRUE(file.ok()) << file.error();
  auto square = (*file)->prepare(224, 224);
  auto wide = (*file)->prepare(336, 224);
  ASSERT_TRUE(square.ok()) << square.error();
  ASSERT_TRUE(wide.ok()) << wide.error();
  const auto& weights = *(*square)->weights();
  EXPECT_EQ((*wide)->weights().get(), &weights);
  // Tells whether the values lie within the raw bytes of one of the file's initializers. It
  // compares addresses, so a copy with the same numbers does not count.
  auto in_file = [&weights](const VitValues& values) {
    for (const auto& tensor : weights.file->graph().initializer()) {
      const auto* bytes = reinterpret_cast<const float*>(tensor.raw_data().data());
      if (values.data() >= bytes && values.data() + values.size() <= bytes + tensor.raw_data().size() / sizeof(float))
        return true;
    }
    return false;
  };
  const auto& block = weights.blocks.front();
  for (const auto* values : {&weights.patch_weight, &block.query.weight, &block.key.weight, &block.value.weight,
                             &block.output.weight})
    EXPECT_TRUE(in_file(*values));
  // Shared weights do not mean a shared shape: with patches of 14 pixels, 224 × 224 gives 16 · 16
  // + 1 = 257 tokens and 336 × 224 gives 24 · 16 + 1 = 385.
  EXPECT_NE((*square)->tokens(), (*wide)->tokens());
}

TEST(VitEngine, WorkersShareOneModelAndKeepTheirOwnOpenMpSetting) {
  auto model = VitModel::prepare(load_form("size_split_opset14"), 336, 224);
  ASSERT_TRUE(model.ok()) << model.error();
  const auto tensor = input_tensor(vit::lcg_picture(336, 224, 5));
  // The result of a run with no other thread active is the yardstick for the parallel runs.
  const auto alone = (*model)->run(tensor.data());
  ASSERT_FALSE(alone.empty());
  // Both vectors get their full size before a thread starts, and each worker writes to its own
  // index, so no lock is needed.
  std::vector<std::vector<float>> outputs(4);
  std::vector<int> threads_after(outputs.size());
  std::vector<std::thread> workers;
  for (std::size_t i = 0; i < outputs.size(); ++i)
    workers.emplace_back([&, i] {
      // The setting belongs to the calling thread. Each worker takes a different one, 2 to 5, so a
      // run that changed it and did not restore it would show up afterwards.
      omp_set_num_threads(int(i) + 2);  // as another library on this thread may have it
      for (int run = 0; run < 3; ++run) outputs[i] = (*model)->run(tensor.data());
      threads_after[i] = omp_get_max_threads();
    });
  for (auto& worker : workers) worker.join();
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    // Exact equality, without a tolerance: neither the thread setting nor the other workers may
    // change a single value.
    EXPECT_EQ(outputs[i], alone) << i;
    EXPECT_EQ(threads_after[i], int(i) + 2);
  }
}

TEST(VitEngine, RefusesGraphsThatAreNotAVisionTransformer) {
  struct Case {
    const char* form;
    const char* reason;
  };
  for (const auto& c : std::vector<Case>{
           {"unsupported_activation", "the MLP activation is not the exact GELU"},
           {"class_token_only", "neither to output 0 nor into an attention"},
       }) {
    SCOPED_TRACE(c.form);
    auto model = VitModel::prepare(load_form(c.form), 224, 224);
    ASSERT_FALSE(model.ok());
    // Looks for a part of the message, so a refusal for some other reason fails the test too.
    EXPECT_NE(model.error().find(c.reason), std::string::npos) << model.error();
  }
}

TEST(VitEngine, RefusesAnInputSizeTheFileCannotInterpolateFor) {
  // A file whose position embeddings were frozen at export for 224 × 224 (as
  // exporters that trace the interpolation scales write it): here the form
  // folded for that size, whose positions are then one constant of 257 tokens.
  auto frozen = load_form("size_mul_opset17");
  // The size must be pinned before folding, because the position embeddings become constant once
  // the patch grid is known.
  ASSERT_TRUE(pin_input(*frozen.mutable_graph(), 224, 224).ok());
  ASSERT_TRUE(fold_constants(frozen).ok());
  // The frozen file still works at its own size, which shows that the refusal below is due to the
  // size and not to the folding.
  EXPECT_TRUE(VitModel::prepare(frozen, 224, 224).ok());
  // 224 × 336 needs 16 · 24 + 1 = 385 positions, but the constant holds 16 · 16 + 1 = 257, the
  // number the message has to name.
  auto portrait = VitModel::prepare(frozen, 224, 336);
  ASSERT_FALSE(portrait.ok());
  EXPECT_NE(portrait.error().find("257"), std::string::npos) << portrait.error();
}

}  // namespace
}  // namespace quorvel::analysis
