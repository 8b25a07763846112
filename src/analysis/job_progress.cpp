#include "analysis/job_progress.h"

#include "core/json.h"

namespace quorvel::analysis {

JobProgress::JobProgress(std::shared_ptr<platform::Channel> channel, shell::CancelFlag cancel)
    : channel_(std::move(channel)), cancel_(std::move(cancel)) {}

void report_progress(JobProgress& progress, std::uint8_t percent) {
  if (progress.cancelled()) return;
  std::lock_guard lock(progress.mutex_);
  // Checked again under the lock: a worker that waited here must not send after the cancel.
  if (progress.cancelled()) return;
  if (progress.last_sent_ && percent <= *progress.last_sent_) return;
  progress.last_sent_ = percent;
  if (progress.channel_) progress.channel_->send(Json(percent));
}

}  // namespace quorvel::analysis
