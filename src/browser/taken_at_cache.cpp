#include "browser/taken_at_cache.h"

#include "core/file_ops.h"
#include "core/json.h"
#include "core/paths.h"

namespace quorvel::browser {

namespace {

// The cache file can hold a member per image ever sorted by date taken; the
// tree-based document keeps loading it at n log n (the order-keeping one
// searches its members linearly on every insert).
using CacheDocument = nlohmann::json;

std::optional<std::uint64_t> as_unsigned(const CacheDocument& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
  return std::nullopt;
}

// A member that is absent or null counts as none.
const CacheDocument* optional_member(const CacheDocument& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

std::optional<CachedTimestamp> read_entry(const CacheDocument& value) {
  if (!value.is_object()) return std::nullopt;
  auto stamp_it = value.find("stamp");
  if (stamp_it == value.end() || !stamp_it->is_object()) return std::nullopt;
  CachedTimestamp entry;
  auto size_it = stamp_it->find("size");
  if (size_it == stamp_it->end()) return std::nullopt;
  auto size = as_unsigned(*size_it);
  if (!size) return std::nullopt;
  entry.stamp.size = *size;
  if (const CacheDocument* modified = optional_member(*stamp_it, "modified")) {
    if (!modified->is_array() || modified->size() != 2) return std::nullopt;
    auto seconds = as_unsigned((*modified)[0]);
    auto nanos = as_unsigned((*modified)[1]);
    if (!seconds || !nanos || *nanos > UINT32_MAX) return std::nullopt;
    entry.stamp.modified = {{*seconds, static_cast<std::uint32_t>(*nanos)}};
  }
  if (const CacheDocument* taken = optional_member(value, "taken_at")) {
    if (taken->is_number_integer() && !taken->is_number_unsigned())
      entry.taken_at = taken->get<std::int64_t>();
    else if (taken->is_number_unsigned() && taken->get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX))
      entry.taken_at = static_cast<std::int64_t>(taken->get<std::uint64_t>());
    else
      return std::nullopt;
  }
  return entry;
}

Json entry_json(const CachedTimestamp& entry) {
  Json stamp = Json::object();
  stamp["size"] = entry.stamp.size;
  stamp["modified"] =
      entry.stamp.modified ? Json::array({entry.stamp.modified->first, entry.stamp.modified->second}) : Json();
  Json out = Json::object();
  out["stamp"] = std::move(stamp);
  out["taken_at"] = entry.taken_at ? Json(*entry.taken_at) : Json();
  return out;
}

}  // namespace

std::shared_ptr<TakenAtCache> load_taken_at_cache(std::optional<std::string> file_path) {
  auto cache = std::make_shared<TakenAtCache>();
  cache->file_path = std::move(file_path);
  if (!cache->file_path) return cache;
  auto text = fs::read_file(*cache->file_path);
  if (!text) return cache;
  CacheDocument parsed = CacheDocument::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (!parsed.is_object()) return cache;
  std::unordered_map<std::string, CachedTimestamp> entries;
  entries.reserve(parsed.size());
  for (const auto& [path, value] : parsed.items()) {
    auto entry = read_entry(value);
    if (!entry) return cache;  // one bad member makes the whole file invalid
    entries.emplace(path, std::move(*entry));
  }
  cache->entries = std::move(entries);
  return cache;
}

void save_taken_at_cache(TakenAtCache& cache) {
  if (!cache.file_path) return;
  if (!cache.dirty.exchange(false)) return;
  std::lock_guard lock(cache.mutex);
  const std::string& target = *cache.file_path;
  if (auto folder = paths::parent(target); folder && !folder->empty()) {
    if (!fs::create_dirs(std::string(*folder))) return;
  }
  std::string text = "{";
  for (const auto& [path, entry] : cache.entries) {
    if (text.size() > 1) text.push_back(',');
    text += to_json_text(Json(path));
    text.push_back(':');
    text += to_json_text(entry_json(entry));
  }
  text.push_back('}');
  (void)fs::atomic_write(target, text, fs::AtomicWriteOptions{target + ".tmp"});
}

}  // namespace quorvel::browser
