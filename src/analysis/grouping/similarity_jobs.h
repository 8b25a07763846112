#pragma once
// A similar-photo grouping runs as a job of the window that asked for it: the
// window gets an id first, runs the grouping under that id once, and can cancel
// it; closing the window cancels it too (the shell's window hook).

#include <cstdint>
#include <string>

#include "core/result.h"
#include "shell/window_jobs.h"

namespace quorvel::analysis {

inline constexpr const char* kGroupingAlreadyRunning = "類似グループ化はすでに実行中です";
inline constexpr const char* kInvalidGroupingId = "類似グループ化の実行IDが無効です";

// Registers a new job for the window and answers its id.
Result<std::uint64_t> begin_similar_grouping(shell::SimilarityJobs& jobs, const std::string& window);
// Sets the cancel flag when the window's current job has this id; nothing otherwise.
void cancel_similar_grouping(shell::SimilarityJobs& jobs, const std::string& window, std::uint64_t job_id);
// Marks the window's job with this id as started and answers its cancel flag;
// fails with "類似グループ化の実行IDが無効です" for no entry, another id or an id
// that already ran.
Result<shell::CancelFlag> start_similar_grouping(shell::SimilarityJobs& jobs, const std::string& window,
                                                 std::uint64_t job_id);
// Removes the window's entry when it still belongs to this job and has not
// started: its grouping was refused before it began (the write permit), and the
// window must be able to begin another.
void abandon_unstarted_grouping(shell::SimilarityJobs& jobs, const std::string& window, std::uint64_t job_id);
// Removes the window's entry when it still belongs to this job; an entry a newer
// job put under the same label stays.
void finish_similarity_job(shell::SimilarityJobs& jobs, const std::string& window, std::uint64_t job_id);
// Removes the window's entry and cancels its job (the window was closed).
void cancel_window_similarity_job(shell::SimilarityJobs& jobs, const std::string& window);

}  // namespace quorvel::analysis
