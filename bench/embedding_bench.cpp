// DINOv2-small embedding speed: the ViT engine's time per image on the
// full-size stand-in at 224 × 224 and 448 × 224, with 1 and 4 workers sharing
// one prepared model (one BLAS thread each, as the embedding pass runs it), and
// its agreement with PyTorch's token means when a reference file is given.
//   embedding_bench MODEL.onnx [TORCH.json]
// bench/run_embedding_bench.sh makes the model and the PyTorch figures.

#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>
#include <vector>

#include "analysis/embeddings/embeddings.h"
#include "analysis/inference/onnx_graph.h"
#include "analysis/inference/vit_engine.h"
#include "core/file_ops.h"
#include "core/json.h"
#include "pipeline/raster.h"

using namespace quorvel;
using namespace quorvel::analysis;

namespace {

double now_ms() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The picture of the generator's references: 8-bit samples from a 32-bit LCG.
std::vector<float> lcg_input(std::uint32_t width, std::uint32_t height, std::uint32_t seed) {
  auto picture = pipeline::Raster::allocate(width, height, pipeline::Channels::rgb, pipeline::Sample::u8);
  std::uint32_t state = seed;
  for (std::size_t i = 0; i < std::size_t(width) * height * 3; ++i) {
    state = state * 1664525u + 1013904223u;
    picture->data()[i] = std::uint8_t(state >> 24);
  }
  return input_tensor(*picture);
}

double relative_error(const VitModel& model, const std::vector<float>& input, const std::vector<float>& expected) {
  const auto out = model.run(input.data());
  const std::size_t width = model.weights()->width, tokens = model.tokens();
  double diff = 0, scale = 0;
  for (std::size_t d = 0; d < width; ++d) {
    float sum = 0;
    for (std::size_t t = 1; t < tokens; ++t) sum += out[t * width + d];
    sum /= float(tokens - 1);
    diff = std::max(diff, std::abs(double(sum) - expected[d]));
    scale = std::max(scale, std::abs(double(expected[d])));
  }
  return diff / scale;
}

// Wall time per image with `workers` threads each running `per_worker` images.
double ms_per_image(const VitModel& model, const std::vector<float>& input, int workers, int per_worker) {
  const double start = now_ms();
  std::vector<std::thread> threads;
  for (int w = 0; w < workers; ++w)
    threads.emplace_back([&] {
      for (int i = 0; i < per_worker; ++i) (void)model.run(input.data());
    });
  for (auto& t : threads) t.join();
  return (now_ms() - start) / (workers * per_worker);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: embedding_bench MODEL.onnx [TORCH.json]\n");
    return 2;
  }
  Json torch;
  if (argc > 2) torch = *parse_json(*fs::read_file(argv[2]));
  const double parse_start = now_ms();
  auto source = read_onnx_model(argv[1]);
  if (!source) {
    std::fprintf(stderr, "%s\n", source.error().c_str());
    return 1;
  }
  std::printf("parse: %.0f ms\n", now_ms() - parse_start);
  std::printf("%-9s %-12s %-16s %-16s %-16s %-16s %s\n", "size", "prepare ms", "ours 1 worker", "ours 4 workers",
              "torch 1 thread", "torch 4 threads", "rel. error");
  std::shared_ptr<const VitWeights> weights;
  for (auto [width, height] : {std::pair{224u, 224u}, std::pair{448u, 224u}}) {
    const double start = now_ms();
    auto model = VitModel::prepare(*source, width, height, weights);
    if (!model) {
      std::fprintf(stderr, "%s\n", model.error().c_str());
      return 1;
    }
    const double prepare = now_ms() - start;
    weights = (*model)->weights();
    const auto input = lcg_input(width, height, 3);
    (void)(*model)->run(input.data());  // warm
    const double one = ms_per_image(**model, input, 1, 10);
    const double four = ms_per_image(**model, input, 4, 10);
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    double torch_one = NAN, torch_four = NAN, error = NAN;
    if (torch.is_object()) {
      for (const auto& row : torch["times"])
        if (row["width"] == width && row["height"] == height)
          (row["threads"] == 1 ? torch_one : torch_four) = row["ms"].get<double>();
      error = relative_error(**model, lcg_input(width, height, 12345), torch["means"][size].get<std::vector<float>>());
    }
    std::printf("%-9s %-12.0f %-16.1f %-16.1f %-16.1f %-16.1f %.2e\n", size.c_str(), prepare, one, four, torch_one,
                torch_four, error);
    if (torch.is_object())
      std::printf("%-9s %-12s %-16s %-16s (ours / torch: %.2f at 1, %.2f at 4)\n", "", "", "", "", one / torch_one,
                  four / torch_four);
  }
  return 0;
}
