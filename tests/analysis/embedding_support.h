/*
 * Gives each embedding test a closed world: the fixture points process-wide folder settings at a
 * temporary folder, puts small models there on request and holds a progress object wired to a
 * recording channel and a cancel flag. A test feeds a picture through the code under test and
 * compares the result with a vector worked out here. SetUp resets the settings before it fixes
 * them, and TearDown releases loaded models and resets the settings again, so that nothing carries
 * over from one test to the next.
 */
#pragma once
// Shared set-up of the embedding tests: a cache root, a resource folder with a
// tiny MobileNetV3 stand-in, a model folder, solid-colour pictures and the
// embedding such a picture must get.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <cmath>
#include <mutex>

#include "analysis/embeddings/embeddings.h"
#include "analysis/embeddings/loaded_models.h"
#include "analysis/job_progress.h"
#include "model_support.h"
#include "onnx_builder.h"
#include "pipeline/codecs/png_codec.h"
#include "shell/app_folders.h"
#include "shell/cache_root.h"
#include "support/temp_dir.h"

namespace quorvel::analysis {

using testing::onnx::test_weights;

struct RecordingChannel : platform::Channel {
  void send(const Json& message) override {
    std::lock_guard lock(mutex);
    messages.push_back(message);
  }
  // Returns a copy made under the lock, so a caller can walk the list while another thread is
  // still sending.
  std::vector<Json> sent() {
    std::lock_guard lock(mutex);
    return messages;
  }
  std::mutex mutex;
  std::vector<Json> messages;
};

// The normalised projection of a solid colour's normalised channel values.
inline Embedding expected_embedding(const std::vector<float>& weights, std::int64_t length, const std::uint8_t rgb[3]) {
  const float mean[3] = {0.485f, 0.456f, 0.406f}, sd[3] = {0.229f, 0.224f, 0.225f};
  Embedding out(length, 0.0f);
  for (int c = 0; c < 3; ++c) {
    // A red value of 230 gives (230 / 255 - 0.485) / 0.229, about 1.82.
    const float t = (rgb[c] / 255.0f - mean[c]) / sd[c];
    // The weights are a 3 × length matrix stored row by row, so channel c starts at c * length.
    // This is the product the model's MatMul computes from the three pooled channel means.
    for (std::int64_t j = 0; j < length; ++j) out[j] += t * weights[c * length + j];
  }
  float norm = 0;
  for (float v : out) norm += v * v;
  for (auto& v : out) v /= std::sqrt(norm);
  return out;
}

inline std::string solid_png(std::uint32_t w, std::uint32_t h, const std::uint8_t rgb[3]) {
  auto r = pipeline::Raster::allocate(w, h, pipeline::Channels::rgb, pipeline::Sample::u8);
  for (std::size_t i = 0; i < std::size_t(w) * h; ++i) std::memcpy(r->data() + 3 * i, rgb, 3);
  return *pipeline::encode_png(*r);
}

inline void expect_near(const Embedding& actual, const Embedding& expected) {
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < actual.size(); ++i) ASSERT_NEAR(actual[i], expected[i], 1e-4) << "at " << i;
}

inline void set_mtime(const std::string& path, std::time_t mtime) {
  utimbuf times{mtime, mtime};
  ASSERT_EQ(utime(path.c_str(), &times), 0);
}

class EmbeddingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    shell::reset_cache_root_for_tests();
    ASSERT_TRUE(shell::fix_cache_root(dir.at("cache")).ok());
    reset_model_resource_folder_for_tests();
    shell::reset_app_folders_for_tests();
    ASSERT_TRUE(set_model_resource_folder(dir.mkdir("resources")));
    ASSERT_TRUE(shell::set_model_folder(dir.at("models")));
  }
  void TearDown() override {
    ::unsetenv("ORBISK_MODEL_SHA256");
    release_loaded_models(EmbeddingModel::MobileNetV3);
    release_loaded_models(EmbeddingModel::DinoV2Small);
    reset_model_resource_folder_for_tests();
    shell::reset_app_folders_for_tests();
    shell::reset_cache_root_for_tests();
  }
  void install_mobilenet() {
    dir.write("resources/mobilenetv3_features.onnx", testing::onnx::pooled_projection(test_weights(576), 576));
  }
  // The model padded to exactly `size` bytes, passing as the download.
  void install_dino(const std::string& model, std::uint64_t size) {
    // The digest is taken from the padded file just written, so each install must also renew the
    // environment variable that pins it.
    const auto digest = testing::write_padded_model(dir, "models/dinov2_small.onnx", model, size);
    ::setenv("ORBISK_MODEL_SHA256", digest.c_str(), 1);
  }
  testing::TempDir dir;
  std::shared_ptr<RecordingChannel> channel = std::make_shared<RecordingChannel>();
  shell::CancelFlag cancel = shell::make_cancel_flag();
  // Must stay declared after channel and cancel, since members are initialised in declaration
  // order and this one is built from both.
  JobProgress progress{channel, cancel};
};

}  // namespace quorvel::analysis
