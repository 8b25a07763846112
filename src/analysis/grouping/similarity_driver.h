#pragma once
// The body of one grouping job: runs the chosen method's pass over the images,
// applies the capture-time and GPS pre-filters, forms the groups and reports
// whole percentages on the job's channel, watching the job's cancel flag.

#include <string>
#include <variant>
#include <vector>

#include "analysis/grouping/index_groups.h"
#include "analysis/job_progress.h"
#include "analysis/similarity_options.h"
#include "core/json.h"
#include "core/result.h"

namespace quorvel::analysis {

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
