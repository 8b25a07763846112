// DINOv2-small embedding cost on the full-size stand-in, as the embedding pass
// meets it: the model file in the model folder, prepared per input shape
// through the pass's own prepared-model cache, run on one thread as each pass
// worker runs it.
//   embedding_bench time MODELS_FOLDER WIDTHxHEIGHT RUNS [TORCH.json]
//     CPU time per image (median of RUNS after a warm-up) and, given PyTorch's
//     token means, the relative error of ours against them
//   embedding_bench shapes MODELS_FOLDER COUNT
//     prepares the first COUNT of the eight input shapes the pass can meet and
//     runs one image at each; peak memory is measured from outside
// bench/run_embedding_bench.sh makes the model, runs PyTorch beside it and
// prints the table.

#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "analysis/embeddings/embeddings.h"
#include "analysis/inference/onnx_graph.h"
#include "analysis/inference/vit_engine.h"
#include "analysis/embeddings/loaded_models.h"
#include "core/file_ops.h"
#include "core/json.h"
#include "pipeline/image/raster.h"
#include "shell/app_folders.h"

using namespace quorvel;
using namespace quorvel::analysis;

namespace {

double cpu_ms() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return double(now.tv_sec) * 1e3 + double(now.tv_nsec) * 1e-6;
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

std::shared_ptr<PreparedModel> prepare(std::uint32_t width, std::uint32_t height) {
  auto model = prepared_model(EmbeddingModel::DinoV2Small, width, height);
  if (!model) {
    std::fprintf(stderr, "embedding_bench: the model cannot be prepared for %ux%u\n", width, height);
    std::exit(1);
  }
  return model;
}

// max |mean − PyTorch's| / max |PyTorch's| over the token mean of one picture.
double relative_error(PreparedModel& model, std::uint32_t width, std::uint32_t height, const std::vector<float>& expected) {
  auto input = lcg_input(width, height, 12345);
  const auto out = model.run(input);
  const std::size_t tokens = std::size_t(out->shape[1]), channels = std::size_t(out->shape[2]);
  double diff = 0, scale = 0;
  for (std::size_t d = 0; d < channels; ++d) {
    float sum = 0;
    for (std::size_t t = 1; t < tokens; ++t) sum += out->values[t * channels + d];
    sum /= float(tokens - 1);
    diff = std::max(diff, std::abs(double(sum) - expected[d]));
    scale = std::max(scale, std::abs(double(expected[d])));
  }
  return diff / scale;
}

int time_runs(std::uint32_t width, std::uint32_t height, int runs, const char* torch_file) {
  auto model = prepare(width, height);
  auto input = lcg_input(width, height, 3);
  for (int i = 0; i < 2; ++i) (void)model->run(input);  // warm
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const double start = cpu_ms();
    (void)model->run(input);
    times.push_back(cpu_ms() - start);
  }
  std::sort(times.begin(), times.end());
  double error = NAN;
  if (torch_file) {
    const Json torch = *parse_json(*fs::read_file(torch_file));
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    error = relative_error(*model, width, height, torch["means"][size].get<std::vector<float>>());
  }
  std::printf("%.2f %.2e\n", times[times.size() / 2], error);
  return 0;
}

int prepare_shapes(std::size_t count) {
  // Every DINOv2-small input shape of the pass's size rule, most common first.
  const std::pair<std::uint32_t, std::uint32_t> shapes[] = {{224, 224}, {336, 224}, {224, 336}, {294, 224},
                                                           {392, 224}, {448, 224}, {266, 224}, {224, 448}};
  std::vector<std::shared_ptr<PreparedModel>> held;
  for (std::size_t i = 0; i < std::min(count, std::size(shapes)); ++i) {
    const auto [width, height] = shapes[i];
    const double start = cpu_ms();
    held.push_back(prepare(width, height));
    const double prepared = cpu_ms() - start;
    auto input = lcg_input(width, height, 3);
    (void)held.back()->run(input);
    std::printf("%ux%u prepared in %.0f ms of CPU time\n", width, height, prepared);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  std::uint32_t width = 0, height = 0;
  const bool timing = mode == "time" && argc >= 5 && std::sscanf(argv[3], "%ux%u", &width, &height) == 2;
  if (!timing && !(mode == "shapes" && argc == 4)) {
    std::fprintf(stderr,
                 "usage: embedding_bench time MODELS_FOLDER WIDTHxHEIGHT RUNS [TORCH.json]\n"
                 "       embedding_bench shapes MODELS_FOLDER COUNT\n");
    return 2;
  }
  shell::set_model_folder(argv[2]);
  return timing ? time_runs(width, height, std::atoi(argv[4]), argc > 5 ? argv[5] : nullptr)
                : prepare_shapes(std::size_t(std::atoi(argv[3])));
}
