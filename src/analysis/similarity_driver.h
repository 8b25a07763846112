#pragma once
// The body of one grouping job: runs the chosen method's pass over the images,
// applies the capture-time and GPS pre-filters, forms the groups and reports
// whole percentages on the job's channel, watching the job's cancel flag.
// Also the progress reporter and the per-pass pool every pass of a job shares.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <oneapi/tbb/task_arena.h>

#include "analysis/similarity_jobs.h"
#include "core/json.h"
#include "platform/window_host.h"
#include "shell/window_jobs.h"

namespace quorvel::analysis {

// Strictly increasing whole percentages on the job's channel; nothing once the
// job is cancelled. Safe to call from many workers at once.
struct JobProgress {
 public:
  JobProgress(std::shared_ptr<platform::Channel> channel, shell::CancelFlag cancel);
  bool cancelled() const { return cancel_ && cancel_->load(); }
  const shell::CancelFlag& cancel_flag() const { return cancel_; }

 private:
  friend void report_progress(JobProgress& progress, std::uint8_t percent);
  std::shared_ptr<platform::Channel> channel_;
  shell::CancelFlag cancel_;
  std::mutex mutex_;
  std::optional<std::uint8_t> last_sent_;
};

void report_progress(JobProgress& progress, std::uint8_t percent);

// A pool of its own for one pass: min(logical processors, 6) threads, 4 when the
// system reports none; none when it cannot be built.
std::unique_ptr<tbb::task_arena> build_similarity_pool();
// body(i) for every i in [0, count) in parallel on a fresh similarity pool (the
// shared pool when none could be built); returns when all have run.
void for_each_image_in_pool(std::size_t count, const std::function<void(std::size_t)>& body);

// Groups of image indices: each ascending with at least two members, the groups
// in ascending order of their first member.
using IndexGroups = std::vector<std::vector<std::size_t>>;
using PathGroups = std::vector<std::vector<std::string>>;

struct JobCancelled {};
// The answer of a job: its groups, cancelled (null) or one message.
using JobOutcome = std::variant<PathGroups, JobCancelled, Failure>;

PathGroups groups_to_paths(const IndexGroups& groups, const std::vector<std::string>& paths);
Json groups_json(const PathGroups& groups);

// Runs on a blocking worker; does not touch the job registry (the caller ends
// the job whatever the outcome).
JobOutcome run_similarity_job(const std::vector<std::string>& paths, const EffectiveOptions& options,
                              JobProgress& progress);

}  // namespace quorvel::analysis
