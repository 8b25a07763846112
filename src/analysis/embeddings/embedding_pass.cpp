/*
 * Answers image paths with embeddings, reusing one JSON cache file per folder and model. Paths are
 * grouped by parent folder, each cache is loaded, and images with no entry or a different
 * modification time become work items. Pool workers fill one result slot per item; the calling
 * thread then merges the slots into the caches, drops names outside the job, saves changed caches
 * and reads the answers back from them. Cancelling skips the remaining computations, but the
 * merge, the saving and the closing of the context still run.
 */
#include "analysis/embeddings/embedding_pass.h"

#include <atomic>
#include <mutex>
#include <unordered_set>

#include "analysis/analysis_loader.h"
#include "analysis/embeddings/loaded_models.h"
#include "analysis/folder_data_file.h"
#include "analysis/job_progress.h"
#include "analysis/pass_pool.h"
#include "browser/file_stamp.h"
#include "core/file_ops.h"
#include "core/json.h"
#include "core/paths.h"
#include "shell/data_dir.h"

namespace quorvel::analysis {

namespace {

// What a cache file must match to be reused. Raise preprocess_version whenever the preparation of
// pictures changes, or entries made the old way would still be accepted and compared with new
// ones.
struct ModelCacheInfo {
  const char* file_name;
  std::uint64_t embedding_dim;
  std::uint32_t preprocess_version;
};

ModelCacheInfo cache_info(EmbeddingModel model) {
  if (model == EmbeddingModel::DinoV2Small) return {"embeddings_dinov2_small.json", 384, 1};
  return {"embeddings_mobilenet_v2.json", 576, 2};
}

struct FolderState {
  std::string folder;
  AiEmbeddingCache cache;
  bool changed = false;
};

// folder indexes the folders vector and image the job's path list, so results find their way back
// without searching by name.
struct WorkItem {
  std::size_t folder;
  std::size_t image;
  std::uint64_t mtime;
};

struct Computed {
  std::size_t folder;
  std::size_t image;
  std::uint64_t mtime;
  Embedding embedding;
};

// The file name as text; bytes that are not UTF-8 become U+FFFD.
std::optional<std::string> name_text(const std::string& path) {
  const auto name = paths::file_name(path);
  if (!name || *name == "..") return std::nullopt;
  if (is_valid_utf8(*name)) return std::string(*name);
  auto repaired = parse_json(to_json_text(Json(std::string(*name))));
  return repaired ? repaired->get<std::string>() : std::string(*name);
}

// Whole seconds only; 0 when the file has no readable stamp or no modification time.
std::uint64_t mtime_seconds(const std::string& path) {
  const auto stamp = browser::read_file_stamp(path);
  return stamp && stamp->modified ? stamp->modified->first : 0;
}

// A missing or rejected file gives an empty cache, so every named image of that folder is computed
// again.
AiEmbeddingCache load_cache(const std::string& folder, EmbeddingModel model) {
  auto text = fs::read_file(shell::folder_data_path(folder, cache_info(model).file_name));
  if (!text) return {};
  auto cache = parse_embedding_cache(*text, model);
  return cache ? std::move(*cache) : AiEmbeddingCache{};
}

// A failure only loses the cache.
void store_cache(FolderState& state, EmbeddingModel model) {
  const auto info = cache_info(model);
  // The header is set again because a cache that started empty still has zeros here, and entries
  // saved under version 0 would be refused at the next load.
  state.cache.embedding_dim = info.embedding_dim;
  state.cache.preprocess_version = info.preprocess_version;
  (void)save_folder_data_file(state.folder, info.file_name, serialize_embedding_cache(state.cache));
}

}  // namespace

const char* embedding_cache_file_name(EmbeddingModel model) { return cache_info(model).file_name; }

// Both header numbers may be absent and then stay 0, but "entries" is required. One malformed
// entry rejects the whole file.
std::optional<AiEmbeddingCache> parse_embedding_cache(std::string_view text, EmbeddingModel model) {
  auto json = parse_json(text);
  if (!json || !json->is_object()) return std::nullopt;
  AiEmbeddingCache cache;
  if (auto dim = json->find("embeddingDim"); dim != json->end()) {
    if (!dim->is_number_unsigned()) return std::nullopt;
    cache.embedding_dim = dim->get<std::uint64_t>();
  }
  if (auto version = json->find("preprocessVersion"); version != json->end()) {
    // The range is checked before narrowing: 4294967297 would otherwise wrap to 1 and could pass
    // for a current version.
    if (!version->is_number_unsigned() || version->get<std::uint64_t>() > UINT32_MAX) return std::nullopt;
    cache.preprocess_version = version->get<std::uint32_t>();
  }
  const auto entries = json->find("entries");
  if (entries == json->end() || !entries->is_object()) return std::nullopt;
  for (const auto& [name, value] : entries->items()) {
    if (!value.is_object()) return std::nullopt;
    const auto mtime = value.find("mtime");
    const auto embedding = value.find("embedding");
    if (mtime == value.end() || !mtime->is_number_unsigned() || embedding == value.end() || !embedding->is_array())
      return std::nullopt;
    AiEmbeddingEntry entry{mtime->get<std::uint64_t>(), {}};
    entry.embedding.reserve(embedding->size());
    for (const auto& v : *embedding) {
      if (!v.is_number()) return std::nullopt;  // a null in an embedding spoils the whole file
      entry.embedding.push_back(v.get<float>());
    }
    cache.entries.emplace(name, std::move(entry));
  }
  const auto info = cache_info(model);
  // A length of 0 counts as not stated and passes. The version matters only when there are
  // entries, so {"entries":{}} is accepted, while MobileNetV3 entries under version 1 are refused
  // because 2 is expected.
  if (cache.embedding_dim != 0 && cache.embedding_dim != info.embedding_dim) return std::nullopt;
  if (!cache.entries.empty() && cache.preprocess_version != info.preprocess_version) return std::nullopt;
  return cache;
}

std::string serialize_embedding_cache(const AiEmbeddingCache& cache) {
  Json entries = Json::object();
  for (const auto& [name, entry] : cache.entries) {
    Json values = Json::array();
    for (float v : entry.embedding) values.push_back(v);
    entries[name] = Json{{"mtime", entry.mtime}, {"embedding", std::move(values)}};
  }
  Json json = Json::object();
  json["embeddingDim"] = cache.embedding_dim;
  json["preprocessVersion"] = cache.preprocess_version;
  json["entries"] = std::move(entries);
  return to_pretty_json_text(json, FloatWidth::f32);
}

std::vector<std::optional<Embedding>> group_by_embedding(const std::vector<std::string>& image_paths,
                                                         EmbeddingModel model, JobProgress& progress) {
  const std::size_t n = image_paths.size();
  // Also keeps n from being zero in the progress divisions below.
  if (n == 0) return {};

  // Folders in order of first appearance, each with its images in path order.
  std::vector<FolderState> folders;
  std::unordered_map<std::string, std::size_t> folder_index;
  std::vector<std::vector<std::size_t>> folder_images;  // path indices
  std::vector<std::size_t> folder_of(n);
  for (std::size_t i = 0; i < n; ++i) {
    const auto parent = paths::parent(image_paths[i]);
    std::string folder = parent && !parent->empty() ? std::string(*parent) : ".";
    // The new index is used only for a folder not seen before. Paths a/1, b/2, a/3 give folders
    // {a, b}, folder_of {0, 1, 0} and folder_images {{0, 2}, {1}}.
    auto [it, added] = folder_index.emplace(folder, folders.size());
    if (added) {
      folders.push_back(FolderState{folder, {}, false});
      folder_images.emplace_back();
    }
    folder_of[i] = it->second;
    folder_images[it->second].push_back(i);
  }
  for (auto& state : folders) state.cache = load_cache(state.folder, model);

  std::vector<std::optional<std::string>> names(n);
  for (std::size_t i = 0; i < n; ++i) names[i] = name_text(image_paths[i]);

  const bool model_present = resolve_model_path(model).has_value();

  std::vector<WorkItem> work;
  for (std::size_t f = 0; f < folders.size() && !progress.cancelled(); ++f) {
    for (std::size_t i : folder_images[f]) {
      if (progress.cancelled()) break;
      if (!names[i]) continue;
      // Read before the picture is decoded and stored with the result, so a file rewritten in a
      // later second during the pass no longer matches its entry and is computed again next time.
      const std::uint64_t mtime = mtime_seconds(image_paths[i]);
      const auto& entries = folders[f].cache.entries;
      if (auto found = entries.find(*names[i]); found != entries.end() && found->second.mtime == mtime) continue;
      work.push_back(WorkItem{f, i, mtime});
    }
  }

  std::vector<std::string> work_paths;
  for (const auto& item : work) work_paths.push_back(image_paths[item.image]);
  AnalysisContext context = AnalysisContext::for_images(work_paths);

  const std::size_t done_before = n - work.size();
  // Images that need no work count as done. With 10 images and 4 to compute, progress starts at 6
  // * 70 / 10 = 42 and climbs by 7 per image to 70.
  report_progress(progress, static_cast<std::uint8_t>(done_before * 70 / n));
  std::atomic<std::size_t> finished{done_before};

  // Sized before the pool starts: each worker writes only slot k, so the slots need no lock and
  // never move.
  std::vector<std::optional<Embedding>> computed(work.size());
  if (model_present) {
    for_each_image_in_pool(work.size(), [&](std::size_t k) {
      if (progress.cancelled()) return;
      computed[k] = embed_image(model, image_paths[work[k].image], context, progress);
      shell::prune_cache_throttled(context.throttle);
      const std::size_t before = finished.fetch_add(1);
      report_progress(progress, static_cast<std::uint8_t>((before + 1) * 70 / n));
    });
  }
  // Also forgets the shapes that failed to prepare, which lets the next pass try them again.
  release_loaded_models(model);

  for (std::size_t k = 0; k < work.size(); ++k) {
    // An empty slot means failed, cancelled or no model. The name always has a value here, since
    // images without one never became work items.
    if (!computed[k]) continue;
    auto& state = folders[work[k].folder];
    state.cache.entries[*names[work[k].image]] = AiEmbeddingEntry{work[k].mtime, std::move(*computed[k])};
    state.changed = true;
  }

  // A cache holds only the images of the last job over its folder.
  for (std::size_t f = 0; f < folders.size(); ++f) {
    std::unordered_set<std::string> job_names;
    for (std::size_t i : folder_images[f])
      if (names[i]) job_names.insert(*names[i]);
    const auto removed = std::erase_if(folders[f].cache.entries,
                                       [&](const auto& entry) { return !job_names.count(entry.first); });
    if (removed) folders[f].changed = true;
  }
  for (auto& state : folders)
    if (state.changed) store_cache(state, model);

  std::vector<std::optional<Embedding>> answers(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (!names[i]) continue;
    const auto& entries = folders[folder_of[i]].cache.entries;
    if (auto found = entries.find(*names[i]); found != entries.end()) answers[i] = found->second.embedding;
  }
  // Closes the context made by for_images, after its last use; the early return for an empty job
  // comes before the context exists.
  finish_analysis_pass(context);
  return answers;
}

}  // namespace quorvel::analysis
