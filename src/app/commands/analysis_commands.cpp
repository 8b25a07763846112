/*
 * Connects the similar-photo commands to the grouping code. Each handler reads and checks its
 * arguments at once and returns a Work that carries copies of what it needs, because the work runs
 * after the handler has returned. A grouping takes three steps across commands: begin gives the
 * window an id, group runs under that id, and cancel may set its flag meanwhile. Loading and
 * saving stored groups stand apart from the job registry.
 */
#include <memory>

#include "analysis/embeddings/embeddings.h"
#include "analysis/grouping/similar_groups_store.h"
#include "analysis/grouping/similarity_driver.h"
#include "analysis/grouping/similarity_jobs.h"
#include "app/commands.h"
#include "core/paths.h"
#include "shell/update_coordination.h"
#include "shell/user_folders.h"
#include "shell/window_jobs.h"

namespace quorvel::app {

namespace {

using analysis::StoredGroups;

// Ends the window's job entry on every way out of a grouping, also when the
// job dies of an unexpected fault.
struct JobEnd {
  std::shared_ptr<shell::SimilarityJobs> jobs;
  std::string window;
  std::uint64_t id;
  // Finishing checks the id, so an entry that a newer job has put under the same window label is
  // left alone.
  ~JobEnd() { analysis::finish_similarity_job(*jobs, window, id); }
};

Result<Work> begin_similar_grouping(CommandContext& c) {
  auto jobs = QV_TRY(c.state<shell::SimilarityJobs>("SimilarityJobs"));
  std::string window = c.window_label();
  return Work([jobs, window]() -> Result<Json> { return Json(QV_TRY(analysis::begin_similar_grouping(*jobs, window))); });
}

Result<Work> cancel_similar_grouping(CommandContext& c) {
  auto job_id = QV_TRY(c.arg<std::uint64_t>("jobId"));
  auto jobs = QV_TRY(c.state<shell::SimilarityJobs>("SimilarityJobs"));
  std::string window = c.window_label();
  return Work([jobs, window, job_id]() -> Result<Json> {
    // The answer is null whether or not the id matched, so a cancel that arrives after the job has
    // ended is not an error.
    analysis::cancel_similar_grouping(*jobs, window, job_id);
    return Json();
  });
}

Result<Work> group_similar_images(CommandContext& c) {
  auto paths = QV_TRY(c.arg<std::vector<std::string>>("paths"));
  for (const auto& path : paths)
    if (paths::has_nul(path)) return c.argument_failure("paths", "a path contains a NUL character");
  // An absent argument becomes JSON null, which effective_options turns into the defaults.
  auto options_value = QV_TRY(c.optional_arg<Json>("options")).value_or(Json());
  auto options = analysis::effective_options(options_value);
  // Wrapped by hand instead of with QV_TRY, so that the failure names the argument it belongs to.
  if (!options) return c.argument_failure("options", options.error());
  auto job_id = QV_TRY(c.arg<std::uint64_t>("jobId"));
  auto progress_channel = QV_TRY(c.channel("onProgress"));
  auto jobs = QV_TRY(c.state<shell::SimilarityJobs>("SimilarityJobs"));
  std::string window = c.window_label();
  return Work([paths = std::move(paths), options = *options, job_id, progress_channel, jobs, window]() -> Result<Json> {
    // Held until the job has ended, so no update is installed while it runs.
    auto permit = shell::acquire_write_permit(false);
    // A refused permit means the job will not start. Its unstarted entry is removed here, since
    // JobEnd does not exist yet and the window must be able to begin again.
    if (!permit) {
      analysis::abandon_unstarted_grouping(*jobs, window, job_id);
      return std::move(permit).failure();
    }
    // Must come before JobEnd is created. If a second call reuses the id of a running job, this
    // fails and returns; with JobEnd already in place, that return would remove the entry of the
    // job still running.
    auto cancel = QV_TRY(analysis::start_similar_grouping(*jobs, window, job_id));
    // Declared after the permit and therefore destroyed before it: the job entry is gone by the
    // time the permit is released.
    JobEnd end{jobs, window, job_id};
    // Where the installed MobileNetV3 model is looked for; kept once per process.
    if (auto folders = shell::resolve_user_folders()) analysis::set_model_resource_folder(folders->resource_dir);
    analysis::JobProgress progress(progress_channel, cancel);
    auto outcome = analysis::run_similarity_job(paths, options, progress);
    // The flag is read again after the run, so a cancel that arrives late still answers null, even
    // when groups or a failure are ready.
    if (cancel->load() || std::holds_alternative<analysis::JobCancelled>(outcome)) return Json();
    if (auto* failure = std::get_if<Failure>(&outcome)) return *failure;
    return analysis::groups_json(std::get<analysis::PathGroups>(outcome));
  });
}

Result<Work> load_similar_groups(CommandContext& c) {
  auto folder = QV_TRY(c.arg<std::string>("folder"));
  auto include_subfolders = QV_TRY(c.arg<bool>("includeSubfolders"));
  auto fingerprint = QV_TRY(c.arg<std::string>("fingerprint"));
  if (paths::has_nul(folder)) return c.argument_failure("folder", "the path contains a NUL character");
  return Work([folder, include_subfolders, fingerprint]() -> Result<Json> {
    StoredGroups groups = QV_TRY(analysis::load_similar_groups(folder, include_subfolders, fingerprint));
    // Gives stored groups the same JSON form as a fresh grouping.
    return analysis::groups_json(groups);
  });
}

Result<Work> save_similar_groups(CommandContext& c) {
  auto folder = QV_TRY(c.arg<std::string>("folder"));
  auto include_subfolders = QV_TRY(c.arg<bool>("includeSubfolders"));
  auto fingerprint = QV_TRY(c.arg<std::string>("fingerprint"));
  auto groups = QV_TRY(c.arg<std::vector<std::vector<std::string>>>("groups"));
  if (paths::has_nul(folder)) return c.argument_failure("folder", "the path contains a NUL character");
  return Work([folder, include_subfolders, fingerprint, groups]() -> Result<Json> {
    // The named variable keeps the permit until the save has returned; a refused permit ends the
    // work before anything is written.
    auto permit = QV_TRY(shell::acquire_write_permit(false));
    QV_CHECK(analysis::save_similar_groups(folder, include_subfolders, fingerprint, groups));
    return Json();
  });
}

}  // namespace

void register_analysis_commands(Registry& registry) {
  registry.add("begin_similar_grouping", begin_similar_grouping);
  registry.add("cancel_similar_grouping", cancel_similar_grouping);
  registry.add("group_similar_images", group_similar_images);
  registry.add("load_similar_groups", load_similar_groups);
  registry.add("save_similar_groups", save_similar_groups);
}

}  // namespace quorvel::app
