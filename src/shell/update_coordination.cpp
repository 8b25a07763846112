#include "shell/update_coordination.h"

#include <algorithm>
#include <mutex>

namespace quorvel::shell {

WritePermit::WritePermit(WritePermit&& other) noexcept : owner_(std::move(other.owner_)) {}

WritePermit& WritePermit::operator=(WritePermit&& other) noexcept {
  if (this != &other) {
    release();
    owner_ = std::move(other.owner_);
  }
  return *this;
}

WritePermit::~WritePermit() { release(); }

void WritePermit::release() {
  if (auto owner = std::move(owner_)) owner->release_write_permit();
}

Result<WritePermit> UpdateCoordinator::acquire_write_permit(bool allow_while_preparing) {
  auto state = QV_TRY(state_.lock());
  if (state->sealed || (state->preparing && !allow_while_preparing)) return fail(kUpdatePreparing);
  ++state->active_writes;
  return WritePermit(shared_from_this());
}

void UpdateCoordinator::release_write_permit() {
  auto state = state_.lock();
  if (state.ok() && (*state)->active_writes > 0) --(*state)->active_writes;
}

Result<std::uint64_t> UpdateCoordinator::begin_update_job(const std::string& window) {
  auto state = QV_TRY(state_.lock());
  if (state->preparing) return fail(kUpdatePreparing);
  std::uint64_t id = ++state->next_job_id;
  state->jobs[window].insert(id);
  return id;
}

void UpdateCoordinator::end_update_job(const std::string& window, std::uint64_t id) {
  auto state = state_.lock();
  if (!state.ok()) return;
  auto it = (*state)->jobs.find(window);
  // The window's entry stays, possibly empty, until the window is destroyed.
  if (it != (*state)->jobs.end()) it->second.erase(id);
}

Result<std::vector<std::string>> UpdateCoordinator::try_begin_preparation(const std::string& caller,
                                                                         platform::WindowHost& host) {
  if (caller != kMainWindow) return fail(kMainWindowOnly);
  {
    auto state = QV_TRY(state_.lock());
    bool jobs_running = std::any_of(state->jobs.begin(), state->jobs.end(),
                                    [](const auto& entry) { return !entry.second.empty(); });
    if (state->preparing || state->active_writes != 0 || jobs_running) return fail(kUpdateBusy);
    state->preparing = true;
  }
  // Listed after unlocking: the window layer is never called under the state lock.
  return host.window_labels();
}

Status UpdateCoordinator::seal_preparation(const std::string& caller, std::vector<std::string> windows,
                                           platform::WindowHost& host) {
  if (caller != kMainWindow) return fail(kMainWindowOnly);
  std::vector<std::string> open = host.window_labels();
  std::sort(windows.begin(), windows.end());
  std::sort(open.begin(), open.end());
  if (windows != open) return fail(kWindowsChanged);
  auto state = QV_TRY(state_.lock());
  if (!state->preparing || state->active_writes != 0) return fail(kWritesNotFinished);
  state->sealed = true;
  return {};
}

void UpdateCoordinator::clear_preparation() {
  auto state = state_.lock();
  if (!state.ok()) return;
  (*state)->preparing = false;
  (*state)->sealed = false;
}

Status UpdateCoordinator::cancel_preparation(const std::string& caller, platform::WindowHost& host) {
  if (caller != kMainWindow) return fail(kMainWindowOnly);
  clear_preparation();
  return host.emit_all(kUpdateUnlockEvent, Json(nullptr));
}

namespace {

// Removes the window's entry from a job registry and sets its cancel flag. A
// poisoned registry is left alone: its contents cannot be trusted any more.
template <class Registry, class FlagOf>
void cancel_window_job(Registry* registry, const std::string& label, FlagOf flag_of) {
  if (!registry) return;
  auto jobs = registry->by_window.lock();
  if (!jobs.ok()) return;
  auto it = (*jobs)->find(label);
  if (it == (*jobs)->end()) return;
  CancelFlag flag = flag_of(it->second);
  (*jobs)->erase(it);
  if (flag) flag->store(true);
}

}  // namespace

void UpdateCoordinator::window_destroyed(const std::string& label, platform::WindowHost& host,
                                         BrowseJobs* browse_jobs, SimilarityJobs* similarity_jobs) {
  {
    auto state = state_.lock();
    if (state.ok()) (*state)->jobs.erase(label);
  }
  if (label == kMainWindow) {
    clear_preparation();
    (void)host.emit_all(kUpdateUnlockEvent, Json(nullptr));
  }
  // One registry lock at a time, never together with the state lock.
  cancel_window_job(browse_jobs, label, [](const CancelFlag& flag) { return flag; });
  cancel_window_job(similarity_jobs, label, [](const SimilarityJob& job) { return job.cancel; });
}

Result<UpdateState> UpdateCoordinator::snapshot() {
  auto state = QV_TRY(state_.lock());
  return *state;
}

namespace {
std::mutex g_coordinator_mutex;
std::shared_ptr<UpdateCoordinator> g_coordinator;
}  // namespace

std::shared_ptr<UpdateCoordinator> update_coordinator() {
  std::lock_guard lock(g_coordinator_mutex);
  if (!g_coordinator) g_coordinator = std::make_shared<UpdateCoordinator>();
  return g_coordinator;
}

void reset_update_coordinator_for_tests() {
  std::lock_guard lock(g_coordinator_mutex);
  g_coordinator = std::make_shared<UpdateCoordinator>();
}

Result<WritePermit> acquire_write_permit(bool allow_while_preparing) {
  return update_coordinator()->acquire_write_permit(allow_while_preparing);
}

void handle_window_destroyed(const std::string& label, platform::WindowHost& host, BrowseJobs* browse_jobs,
                             SimilarityJobs* similarity_jobs) {
  update_coordinator()->window_destroyed(label, host, browse_jobs, similarity_jobs);
}

}  // namespace quorvel::shell
