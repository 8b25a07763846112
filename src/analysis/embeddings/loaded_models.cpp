#include "analysis/embeddings/loaded_models.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <tuple>

#include "analysis/embeddings/model_engines.h"
#include "shell/modules.h"

namespace quorvel::analysis {

namespace {

using ModelKey = std::tuple<std::uint32_t, EmbeddingModel, std::uint32_t>;  // (W, kind, H)

struct LoadedModels {
  std::mutex mutex;
  std::map<ModelKey, std::shared_ptr<PreparedModel>> models;
  // Shapes that failed to prepare: the rest of the pass does not try again
  // (each attempt reads the whole file); the next pass does.
  std::set<ModelKey> failed;
  std::map<EmbeddingModel, ModelFileState> files;
};

LoadedModels& loaded_models() {
  static LoadedModels instance;
  return instance;
}

const char* model_label(EmbeddingModel model) {
  return model == EmbeddingModel::DinoV2Small ? "DINOv2-small" : "MobileNetV3";
}

void log_unusable(EmbeddingModel model, std::uint32_t width, std::uint32_t height, const std::string& reason) {
  std::fprintf(stderr, "orbisk: the %s model cannot be prepared for %u x %u pictures, which get no embedding: %s\n",
               model_label(model), unsigned(width), unsigned(height), reason.c_str());
}

// The engines module, opened on first need; it stays open for the life of
// the process, as the models it prepares run its code.
const Result<ModelEngines>& model_engines() {
  static const Result<ModelEngines> engines = shell::open_module<ModelEngines>(kModelEnginesModule);
  return engines;
}

Result<std::shared_ptr<PreparedModel>> prepare(EmbeddingModel model, const std::string& path, std::uint32_t width,
                                               std::uint32_t height, ModelFileState& file) {
  const auto& engines = model_engines();
  if (!engines) {
    file.unusable = true;  // no other shape can do better
    return fail(engines.error());
  }
  return engines->quorvel_prepare_model(model, path, width, height, file);
}

}  // namespace

std::shared_ptr<PreparedModel> prepared_model(EmbeddingModel model, std::uint32_t width, std::uint32_t height) {
  auto& loaded = loaded_models();
  // Held across the preparation, so that a shape is prepared once while the
  // other workers wait for it.
  std::lock_guard lock(loaded.mutex);
  const ModelKey key{width, model, height};
  if (auto found = loaded.models.find(key); found != loaded.models.end()) return found->second;
  auto& file = loaded.files[model];
  if (file.unusable || loaded.failed.count(key)) return nullptr;
  const auto path = resolve_model_path(model);
  if (!path) return nullptr;
  auto prepared = prepare(model, *path, width, height, file);
  if (!prepared) {
    log_unusable(model, width, height, prepared.error());
    loaded.failed.insert(key);
    return nullptr;
  }
  loaded.models.emplace(key, *prepared);
  return *prepared;
}

void release_loaded_models(EmbeddingModel model) {
  auto& loaded = loaded_models();
  std::lock_guard lock(loaded.mutex);
  std::erase_if(loaded.models, [model](const auto& entry) { return std::get<1>(entry.first) == model; });
  std::erase_if(loaded.failed, [model](const ModelKey& key) { return std::get<1>(key) == model; });
  loaded.files.erase(model);
}

std::size_t loaded_model_count(EmbeddingModel model) {
  auto& loaded = loaded_models();
  std::lock_guard lock(loaded.mutex);
  return std::size_t(std::count_if(loaded.models.begin(), loaded.models.end(),
                                   [model](const auto& entry) { return std::get<1>(entry.first) == model; }));
}

}  // namespace quorvel::analysis
