// Focus warnings: the cached-first evaluation and the flush of the focus cache.

#include "analysis/focus/focus.h"
#include "app/commands.h"
#include "shell/cache_root.h"
#include "shell/update_coordination.h"

namespace quorvel::app {

void register_focus_commands(Registry& registry) {
  registry.add("get_focus_warnings", [](CommandContext& c) -> Result<Work> {
    auto paths = QV_TRY(c.arg<std::vector<std::string>>("paths"));
    auto cached_only = QV_TRY(c.arg<bool>("cachedOnly"));
    return Work([paths = std::move(paths), cached_only]() -> Result<Json> {
      Json answer = Json::object();
      for (const auto& [path, warned] : analysis::run_focus_evaluation(paths, cached_only)) answer[path] = warned;
      return answer;
    });
  });
  registry.add("flush_focus_cache", [](CommandContext&) -> Result<Work> {
    return Work([]() -> Result<Json> {
      // Granted while an update is being prepared: the preparation flushes first.
      auto permit = QV_TRY(shell::update_coordinator()->acquire_write_permit(true));
      QV_CHECK(analysis::save_focus_cache());
      shell::prune_cache(2048, 30);
      return Json(nullptr);
    });
  });
}

}  // namespace quorvel::app
