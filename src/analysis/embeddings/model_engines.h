#pragma once
// The door between the program and its model engines. OpenCV's dnn module and
// the ViT engine, with oneDNN, ONNX, protobuf and OpenBLAS beneath them, are
// thirty libraries that most runs never use; mapping them, and the worker
// threads OpenBLAS starts as it loads, doubled the start-up of every command.
// So they live in a module of their own, loaded when a pass first prepares a
// model and never unloaded (the prepared models' code lives in it).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "analysis/embeddings/model_file.h"
#include "core/opened_library.h"
#include "core/result.h"

namespace quorvel::analysis {

// Output 0 of a run: its shape and its 32-bit float values, row-major.
struct ModelOutput {
  std::vector<std::int64_t> shape;
  std::vector<float> values;
};

// One model prepared for one input shape; several workers may run it at once.
class PreparedModel {
 public:
  virtual ~PreparedModel() = default;
  // The planar [1, 3, H, W] input; none when the run fails.
  virtual std::optional<ModelOutput> run(std::vector<float>& tensor) = 0;
};

// What a pass learnt about one model file between the shapes it prepares it for.
struct ModelFileState {
  std::shared_ptr<void> parsed;  // the engine's parsed file, kept for the next shape
  bool unusable = false;         // the file cannot be read or folded: no shape is tried again
};

// The module's name (shell/modules.h says where it is opened from).
inline constexpr const char* kModelEnginesModule = "libquorvel-model-engines.so";

}  // namespace quorvel::analysis

// The module's one entry, which it alone defines and exports: prepares the
// model file at `path` for width × height inputs. The program reaches it
// through an opened-library table (core/opened_library.h), typed from this
// declaration.
extern "C" __attribute__((visibility("default"))) quorvel::Result<std::shared_ptr<quorvel::analysis::PreparedModel>>
quorvel_prepare_model(quorvel::analysis::EmbeddingModel model, const std::string& path, std::uint32_t width,
                      std::uint32_t height, quorvel::analysis::ModelFileState& file);

#define QV_MODEL_ENGINES_FUNCTIONS(F) F(quorvel_prepare_model)
namespace quorvel::analysis {
QV_LIBRARY_TABLE(ModelEngines, QV_MODEL_ENGINES_FUNCTIONS);
}  // namespace quorvel::analysis
