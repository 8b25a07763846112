// The application shell's own commands: update coordination, the cache limits,
// statistics, clearing and location, and three small window and download ones.

#include "app/commands.h"
#include "shell/cache_location.h"
#include "shell/cache_root.h"
#include "shell/update_coordination.h"
#include "shell/window_front.h"
#include "shell/window_jobs.h"

namespace quorvel::app {

namespace {

constexpr const char* kDevtoolsUnavailable = "検証ツールはデバッグビルドでのみ使用できます";

// Adapts calls that report only success or failure: success becomes JSON null, and a failure is
// moved on unchanged.
Result<Json> null_or_failure(Status status) {
  if (!status) return std::move(status).failure();
  return Json(nullptr);
}

void register_update_commands(Registry& registry) {
  registry.add("begin_update_job", [](CommandContext& c) -> Result<Work> {
    // The label is captured by value because the context is a local of the dispatcher and may be
    // gone when the closure runs.
    return Work([window = c.window_label()]() -> Result<Json> {
      return Json(QV_TRY(shell::update_coordinator()->begin_update_job(window)));
    });
  });
  registry.add("end_update_job", [](CommandContext& c) -> Result<Work> {
    auto id = QV_TRY(c.arg<std::uint64_t>("id"));
    return Work([window = c.window_label(), id]() -> Result<Json> {
      // Reports no status, so the reply is null whatever the coordinator did with this window and
      // id.
      shell::update_coordinator()->end_update_job(window, id);
      return Json(nullptr);
    });
  });
  registry.add("try_begin_preparation", [](CommandContext& c) -> Result<Work> {
    // The host is captured by address, so it must outlive the pending work; the context itself
    // must not be captured.
    return Work([window = c.window_label(), host = &c.host()]() -> Result<Json> {
      return Json(QV_TRY(shell::update_coordinator()->try_begin_preparation(window, *host)));
    });
  });
  registry.add("seal_preparation", [](CommandContext& c) -> Result<Work> {
    auto windows = QV_TRY(c.arg<std::vector<std::string>>("windows"));
    return Work([window = c.window_label(), host = &c.host(), windows = std::move(windows)]() -> Result<Json> {
      // The calling window is passed apart from the listed windows; the list comes from the page
      // as sent, without a check here that it contains the caller.
      return null_or_failure(shell::update_coordinator()->seal_preparation(window, windows, *host));
    });
  });
  registry.add("cancel_preparation", [](CommandContext& c) -> Result<Work> {
    return Work([window = c.window_label(), host = &c.host()]() -> Result<Json> {
      return null_or_failure(shell::update_coordinator()->cancel_preparation(window, *host));
    });
  });
}

void register_cache_commands(Registry& registry) {
  registry.add("get_cache_config", [](CommandContext& c) -> Result<Work> {
    auto limits = QV_TRY(c.state<shell::CacheLimits>("CacheLimits"));
    // Holds the shared limits and reads them when the work runs, so the answer reflects changes
    // made since the handler returned. Image commands differ: they copy the values beforehand.
    return Work([limits]() -> Result<Json> { return shell::get_cache_config(*limits); });
  });
  registry.add("set_cache_config", [](CommandContext& c) -> Result<Work> {
    // Both numbers are required, since the pair is stored as one CacheConfig; a page that changes
    // just one must send the other along. Neither is range-checked in this handler.
    auto size = QV_TRY(c.arg<std::uint64_t>("maxSizeMb"));
    auto age = QV_TRY(c.arg<std::uint64_t>("maxAgeDays"));
    auto limits = QV_TRY(c.state<shell::CacheLimits>("CacheLimits"));
    return Work([limits, size, age]() -> Result<Json> {
      return null_or_failure(shell::set_cache_config(*limits, shell::CacheConfig{size, age}));
    });
  });
  registry.add("get_cache_stats", [](CommandContext&) -> Result<Work> {
    return Work([]() -> Result<Json> { return shell::get_cache_stats(); });
  });
  registry.add("clear_cache", [](CommandContext&) -> Result<Work> {
    return Work([]() -> Result<Json> { return null_or_failure(shell::clear_cache()); });
  });
  registry.add("get_cache_location", [](CommandContext&) -> Result<Work> {
    return Work([]() -> Result<Json> { return shell::get_cache_location(); });
  });
  registry.add("set_cache_location", [](CommandContext& c) -> Result<Work> {
    // An omitted directory is not an error: it reaches set_cache_location as an empty optional.
    auto directory = QV_TRY(c.optional_arg<std::string>("directory"));
    return Work([directory = std::move(directory)]() -> Result<Json> { return shell::set_cache_location(directory); });
  });
}

}  // namespace

// The two helpers and the calls below fill the same registry, so a name used twice would leave
// only the later handler in place.
void register_shell_commands(Registry& registry) {
  register_update_commands(registry);
  register_cache_commands(registry);
  registry.add("bring_contact_sheet_to_front", [](CommandContext& c) -> Result<Work> {
    return Work([host = &c.host()]() -> Result<Json> {
      // The label is fixed, so the command takes no arguments and cannot be used to raise another
      // window.
      return Json(QV_TRY(shell::bring_window_to_front(*host, "contact-sheet")));
    });
  });
  registry.add("open_devtools", [](CommandContext&) -> Result<Work> {
    return Work([]() -> Result<Json> { return fail(kDevtoolsUnavailable); });
  });
  registry.add("cancel_ai_model_download", [](CommandContext& c) -> Result<Work> {
    // This is the same state that download_ai_model writes its flag to, which is how the two
    // commands meet without knowing each other.
    auto slot = QV_TRY(c.state<shell::ModelDownloadSlot>("ModelDownloadSlot"));
    return Work([slot]() -> Result<Json> {
      // A poisoned slot or no download running: nothing to cancel.
      if (auto flag = slot->cancel.lock(); flag.ok() && **flag) (**flag)->store(true);
      return Json(nullptr);
    });
  });
}

}  // namespace quorvel::app
