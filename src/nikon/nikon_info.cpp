/*
 * Answers a query about one raw file from a process-wide list and runs nefhost only when the list
 * has no entry under the current key. The key covers the image path and the modification stamps of
 * both the image and the host program, so a change to either leads to a new run. The pipeline gets
 * the query as an installed callback that passes on success or failure without the settings
 * themselves.
 */
#include "nikon/nikon_info.h"

#include <deque>
#include <utility>

#include "core/file_kinds.h"
#include "core/guarded.h"
#include "nikon/render_cache.h"
#include "pipeline/cache/cache_files.h"
#include "pipeline/sdk/nikon_information.h"

namespace quorvel::nikon {
namespace {

using InfoCache = std::deque<std::pair<std::string, NikonInfo>>;  // oldest first

Guarded<InfoCache>& info_cache() {
  static Guarded<InfoCache> cache;
  return cache;
}

}  // namespace

Result<NikonInfo> query_nikon_info(const std::string& image_path) {
  const std::string sdk_dir = QV_TRY(find_nikon_sdk_dir());
  const auto image = QV_TRY(pipeline::read_file_facts(image_path));
  const auto host = QV_TRY(pipeline::read_file_facts(host_program_path(sdk_dir)));
  const std::string key = nikon_cache_key(image_path, records::NikonDevelop{}, image.modified, host.modified);

  // Held across the nefhost run: a second query for the same file waits and
  // then finds the first one's answer.
  auto cache = QV_TRY(info_cache().lock());
  // A hit moves to the back, so eviction at the front drops the entry unused for longest: with a,
  // b, c stored, a hit on a leaves b, c, a.
  for (auto it = cache->begin(); it != cache->end(); ++it) {
    if (it->first != key) continue;
    auto entry = std::move(*it);
    cache->erase(it);
    cache->push_back(std::move(entry));
    return cache->back().second;
  }
  if (!paths::is_nikon_raw_path(image_path)) return fail(kNotNikonRaw);
  // A failed run returns here before anything is stored, so the next query tries again.
  NikonInfo info = QV_TRY(run_nefhost(sdk_dir, {"info", image_path, "", sdk_profile_path(sdk_dir)},
                                      nikon_info_from_line));
  while (cache->size() >= kNikonInfoCacheSize) cache->pop_front();
  cache->emplace_back(key, info);
  return info;
}

void forget_nikon_info_for_tests() {
  if (auto cache = info_cache().lock()) (*cache)->clear();
}
void poison_nikon_info_for_tests() { info_cache().poison_for_tests(); }

void install_nikon_info_query() {
  pipeline::set_nikon_info_query([](const std::string& path) -> Status {
    Result<NikonInfo> info = query_nikon_info(path);
    if (!info) return std::move(info).failure();
    return {};
  });
}

}  // namespace quorvel::nikon
