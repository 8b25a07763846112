#pragma once
// Keeps writes and application updates apart. Writing commands hold a write
// permit for their whole work; the main window prepares an update (no new
// writes except record saves), seals it (no writes at all) or cancels it; the
// pages bracket long jobs with update jobs so a preparation waits for them.

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/guarded.h"
#include "core/result.h"
#include "platform/window_host.h"
#include "shell/window_jobs.h"

namespace quorvel::shell {

inline constexpr const char* kUpdatePreparing = "更新準備中のため操作できません";
inline constexpr const char* kMainWindowOnly = "更新操作はメインウィンドウ専用です";
inline constexpr const char* kUpdateBusy = "UPDATE_BUSY";
inline constexpr const char* kWindowsChanged = "ウィンドウ構成が変わったため更新を中止しました";
inline constexpr const char* kWritesNotFinished = "保存処理の完了を確認できません";
inline constexpr const char* kUpdateUnlockEvent = "update-unlock";
inline constexpr const char* kMainWindow = "main";

struct UpdateState {
  std::map<std::string, std::set<std::uint64_t>> jobs;  // window label -> running update jobs
  std::uint64_t active_writes = 0;
  std::uint64_t next_job_id = 0;  // the last id handed out
  bool preparing = false;
  bool sealed = false;  // implies preparing
};

class UpdateCoordinator;

// Held by a writing command for its whole work; gives the permit back when it is
// destroyed, on every path out of the command (failures and exceptions too).
class [[nodiscard]] WritePermit {
 public:
  WritePermit(WritePermit&& other) noexcept;
  WritePermit& operator=(WritePermit&& other) noexcept;
  WritePermit(const WritePermit&) = delete;
  WritePermit& operator=(const WritePermit&) = delete;
  ~WritePermit();

 private:
  friend class UpdateCoordinator;
  explicit WritePermit(std::shared_ptr<UpdateCoordinator> owner) : owner_(std::move(owner)) {}
  void release();
  std::shared_ptr<UpdateCoordinator> owner_;
};

class UpdateCoordinator : public std::enable_shared_from_this<UpdateCoordinator> {
 public:
  Result<WritePermit> acquire_write_permit(bool allow_while_preparing);

  Result<std::uint64_t> begin_update_job(const std::string& window);
  void end_update_job(const std::string& window, std::uint64_t id);
  // Replies the labels of every open window.
  Result<std::vector<std::string>> try_begin_preparation(const std::string& caller, platform::WindowHost& host);
  Status seal_preparation(const std::string& caller, std::vector<std::string> windows, platform::WindowHost& host);
  Status cancel_preparation(const std::string& caller, platform::WindowHost& host);
  // Ends a preparation; does nothing when the lock is poisoned.
  void clear_preparation();

  void window_destroyed(const std::string& label, platform::WindowHost& host, BrowseJobs* browse_jobs,
                        SimilarityJobs* similarity_jobs);

  // A copy of the state (tests, diagnostics).
  Result<UpdateState> snapshot();
  Guarded<UpdateState>& state() { return state_; }

 private:
  friend class WritePermit;
  void release_write_permit();
  Guarded<UpdateState> state_;
};

// The process-wide coordinator, created on first use.
std::shared_ptr<UpdateCoordinator> update_coordinator();
// Tests: start over with a fresh coordinator (permits of the old one stay valid).
void reset_update_coordinator_for_tests();

// The process-wide coordinator's permit: fails with "更新準備中のため操作できません"
// or "poisoned lock: another task failed inside".
Result<WritePermit> acquire_write_permit(bool allow_while_preparing);

// The window hook: the platform layer calls it when a window has been destroyed
// and also when a window's web content process died, so a crashed page cannot
// keep update jobs or scans alive. Null registries are skipped.
void handle_window_destroyed(const std::string& label, platform::WindowHost& host, BrowseJobs* browse_jobs,
                             SimilarityJobs* similarity_jobs);

}  // namespace quorvel::shell
