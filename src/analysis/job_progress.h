#pragma once
// The progress reporter of one job, shared by every pass the job runs: whole
// percentages on the job's channel, watching the job's cancel flag.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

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

}  // namespace quorvel::analysis
