/*
 * Keeps at most one job per window in a map that each function locks for itself. A job is begun,
 * which hands out its id, then started once under that id, and at the end finished or abandoned,
 * which frees the window for another. The functions that take an id compare it with the entry
 * first, so a late call for an older job leaves a newer one alone.
 */
#include "analysis/grouping/similarity_jobs.h"

#include <utility>

namespace quorvel::analysis {

Result<std::uint64_t> begin_similar_grouping(shell::SimilarityJobs& jobs, const std::string& window) {
  auto map = QV_TRY(jobs.by_window.lock());
  if (map->count(window)) return fail(kGroupingAlreadyRunning);
  // fetch_add answers the old value, so a counter at 0 gives id 1; the counter is shared by the
  // windows.
  const std::uint64_t id = jobs.last_id.fetch_add(1) + 1;
  map->emplace(window, shell::SimilarityJob{id, shell::make_cancel_flag(), false});
  return id;
}

void cancel_similar_grouping(shell::SimilarityJobs& jobs, const std::string& window, std::uint64_t job_id) {
  auto map = jobs.by_window.lock();
  if (!map.ok()) return;
  auto it = (*map)->find(window);
  if (it != (*map)->end() && it->second.id == job_id && it->second.cancel) it->second.cancel->store(true);
}

Result<shell::CancelFlag> start_similar_grouping(shell::SimilarityJobs& jobs, const std::string& window,
                                                 std::uint64_t job_id) {
  auto map = QV_TRY(jobs.by_window.lock());
  auto it = map->find(window);
  if (it == map->end() || it->second.id != job_id || it->second.started) return fail(kInvalidGroupingId);
  // Set under the same lock as the test above, so of two calls with one id only the first gets the
  // flag.
  it->second.started = true;
  if (!it->second.cancel) it->second.cancel = shell::make_cancel_flag();
  return it->second.cancel;
}

void abandon_unstarted_grouping(shell::SimilarityJobs& jobs, const std::string& window, std::uint64_t job_id) {
  auto map = jobs.by_window.lock();
  if (!map.ok()) return;
  auto it = (*map)->find(window);
  if (it != (*map)->end() && it->second.id == job_id && !it->second.started) (*map)->erase(it);
}

void finish_similarity_job(shell::SimilarityJobs& jobs, const std::string& window, std::uint64_t job_id) {
  auto map = jobs.by_window.lock();
  if (!map.ok()) return;
  auto it = (*map)->find(window);
  if (it != (*map)->end() && it->second.id == job_id) (*map)->erase(it);
}

void cancel_window_similarity_job(shell::SimilarityJobs& jobs, const std::string& window) {
  shell::CancelFlag flag;
  {
    auto map = jobs.by_window.lock();
    if (!map.ok()) return;
    auto it = (*map)->find(window);
    if (it == (*map)->end()) return;
    // Taken out before the erase destroys the entry; it is raised after the block has let go of
    // the map.
    flag = std::move(it->second.cancel);
    (*map)->erase(it);
  }
  if (flag) flag->store(true);
}

}  // namespace quorvel::analysis
