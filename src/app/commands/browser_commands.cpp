/*
 * Connects the folder listing, folder picking and EXIF commands to the browser code. Handlers read
 * arguments and shared state first, then return a Work that does the file access and turns the
 * result into JSON. browse_directory is the one that registers a job per window, with a cancel
 * flag and two channels; refresh_directory shares its sort handling and the capture-time cache but
 * has neither job nor channels. Where there is nothing to return, as with no chosen folder, the
 * answer is null.
 */
#include <memory>

#include "app/commands.h"
#include "browser/capture_time.h"
#include "browser/exif_details.h"
#include "browser/exif_index.h"
#include "browser/folders.h"
#include "browser/scanner.h"
#include "browser/taken_at_cache.h"
#include "shell/window_jobs.h"

namespace quorvel::app {

namespace {

using browser::ListingRequest;
using browser::SortDirection;
using browser::SortKey;

// `sortKey` and `sortDirection`: absent or null give the defaults; an unknown
// value is an argument error.
Status read_sort(const CommandContext& c, ListingRequest& request) {
  // Writes straight into the request and leaves a field untouched when its argument is missing, so
  // the defaults are those of ListingRequest. If the direction is bad, the key may already be set,
  // but both callers drop the request on failure.
  auto key = QV_TRY(c.optional_arg<std::string>("sortKey"));
  if (key) {
    auto parsed = browser::sort_key_from_text(*key);
    if (!parsed)
      return c.argument_failure("sortKey", "unknown variant `" + *key + "`, expected one of `fileName`, `modifiedAt`, `takenAt`");
    request.sort_key = *parsed;
  }
  auto direction = QV_TRY(c.optional_arg<std::string>("sortDirection"));
  if (direction) {
    auto parsed = browser::sort_direction_from_text(*direction);
    if (!parsed) return c.argument_failure("sortDirection", "unknown variant `" + *direction + "`, expected `asc` or `desc`");
    request.sort_direction = *parsed;
  }
  return {};
}

Result<Work> browse_directory(CommandContext& c) {
  ListingRequest request;
  request.path = QV_TRY(c.arg<std::string>("path"));
  QV_CHECK(read_sort(c, request));
  request.include_subfolders = QV_TRY(c.optional_arg<bool>("includeSubfolders")).value_or(false);
  auto progress = QV_TRY(c.channel("onProgress"));
  auto initial = QV_TRY(c.channel("onInitial"));
  request.initial_display = QV_TRY(c.optional_arg<bool>("initialDisplay")).value_or(false);
  auto jobs = QV_TRY(c.state<shell::BrowseJobs>("BrowseJobs"));
  auto cache = QV_TRY(c.state<browser::TakenAtCache>("TakenAtCache"));

  // Registered here, in call order, so that the newer of two listings of a
  // window is always the one that survives.
  auto guard = std::make_shared<browser::BrowseJobGuard>(QV_TRY(browser::BrowseJobGuard::begin(jobs, c.window_label())));
  return Work([request, progress, initial, cache, guard]() -> Result<Json> {
    // Ends the job when the work leaves this scope, also when the scan fails. The guard itself
    // lives as long as the Work that holds it, which can be longer than the scan.
    struct Finish {
      browser::BrowseJobGuard& guard;
      ~Finish() { guard.finish(); }
    } finish{*guard};
    // The scan gets raw channel pointers; the captured owners keep both channels alive until it
    // returns.
    auto listing = QV_TRY(browser::scan_folder(request, guard->cancel_flag(), progress.get(), initial.get(), *cache));
    return browser::folder_listing_json(listing);
  });
}

Result<Work> refresh_directory(CommandContext& c) {
  ListingRequest request;
  request.path = QV_TRY(c.arg<std::string>("path"));
  QV_CHECK(read_sort(c, request));
  // Required here, whereas browse_directory takes a missing value as false.
  request.include_subfolders = QV_TRY(c.arg<bool>("includeSubfolders"));
  auto fingerprint = QV_TRY(c.arg<std::string>("fingerprint"));
  auto cache = QV_TRY(c.state<browser::TakenAtCache>("TakenAtCache"));
  return Work([request, fingerprint, cache]() -> Result<Json> {
    auto listing = QV_TRY(browser::refresh_folder(request, fingerprint, *cache));
    // No listing is a valid outcome and not a failure; the caller sees null and has to tell it
    // from a listing.
    if (!listing) return Json();
    return browser::folder_listing_json(*listing);
  });
}

// ---- the folder tree and the folder entry points ----

Result<Work> list_subdirectories(CommandContext& c) {
  auto path = QV_TRY(c.arg<std::string>("path"));
  return Work([path]() -> Result<Json> {
    return browser::subfolder_entries_json(QV_TRY(browser::list_child_folders(path)));
  });
}

Result<Work> pick_directory(CommandContext& c) {
  platform::WindowHost* host = c.services().host;
  return Work([host]() -> Result<Json> {
    // Without a host or its dialogs the answer is null, the same as when no folder was chosen, so
    // the caller cannot tell these cases apart. An error from the dialog itself is still passed on
    // as a failure.
    platform::Dialogs* dialogs = host ? host->dialogs() : nullptr;
    if (!dialogs) return Json();
    auto chosen = QV_TRY(browser::pick_folder(*dialogs));
    return chosen ? Json(*chosen) : Json();
  });
}

Result<Work> find_dropped_directory(CommandContext& c) {
  auto paths = QV_TRY(c.arg<std::vector<std::string>>("paths"));
  return Work([paths]() -> Result<Json> {
    // Finding no folder among the dropped paths, as with an empty list, gives null and not an
    // error.
    auto folder = browser::first_dropped_folder(paths);
    return folder ? Json(*folder) : Json();
  });
}

// ---- EXIF details and index ----

Result<Work> read_exif(CommandContext& c) {
  auto path = QV_TRY(c.arg<std::string>("imagePath"));
  // A read error fails the command here, while the index command below returns its summary without
  // a failure path of its own.
  return Work([path]() -> Result<Json> { return browser::exif_rows_json(QV_TRY(browser::read_exif_rows(path))); });
}

Result<Work> read_exif_index(CommandContext& c) {
  auto paths = QV_TRY(c.arg<std::vector<std::string>>("paths"));
  return Work([paths]() -> Result<Json> { return browser::read_exif_summary(paths); });
}

}  // namespace

// The names must match rows of the command table exactly, since the registry refuses others.
void register_browser_commands(Registry& registry) {
  registry.add("browse_directory", browse_directory);
  registry.add("refresh_directory", refresh_directory);
  registry.add("list_subdirectories", list_subdirectories);
  registry.add("pick_directory", pick_directory);
  registry.add("find_dropped_directory", find_dropped_directory);
  registry.add("read_exif", read_exif);
  registry.add("read_exif_index", read_exif_index);
}

}  // namespace quorvel::app
