// quorvel-golden-models <resource-folder> <model-folder>
//
// Writes the two embedding models the golden recording runs with, made here
// with fixed weights and no download: the MobileNetV3 stand-in into the
// resource folder, and a DINOv2-shaped ViT padded to the downloadable file's
// length into the model folder. Prints that file's SHA-256 digest, which the
// recording passes as the pinned one.

#include <unistd.h>

#include <cstdio>
#include <string>

#include "analysis/embeddings/model_file.h"
#include "model_support.h"
#include "onnx_builder.h"
#include "vit_builder.h"

namespace {

bool write(const std::string& path, const std::string& bytes) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  return std::fclose(file) == 0 && written;
}

}  // namespace

int main(int argc, char** argv) {
  namespace analysis = quorvel::analysis;
  namespace testing = quorvel::testing;
  if (argc != 3) {
    std::fprintf(stderr, "usage: quorvel-golden-models <resource-folder> <model-folder>\n");
    return 2;
  }
  const std::string mobilenet = std::string(argv[1]) + "/" + analysis::kMobileNetFileName;
  if (!write(mobilenet, testing::onnx::pooled_projection(testing::onnx::test_weights(576), 576))) {
    std::perror(mobilenet.c_str());
    return 1;
  }
  const analysis::ModelSpec spec = analysis::dinov2_small_spec();
  const std::string dino = std::string(argv[2]) + "/" + spec.file_name;
  const auto head = testing::padded_model_head(testing::vit::tiny_vit_model(), spec.expected_size);
  if (!head || !write(dino, *head) || ::truncate(dino.c_str(), off_t(spec.expected_size)) != 0) {
    std::perror(dino.c_str());
    return 1;
  }
  std::printf("%s\n", testing::sha256_hex(testing::read_all(dino)).c_str());
  return 0;
}
