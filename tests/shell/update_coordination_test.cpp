/*
 * Drives UpdateCoordinator against a headless host and checks who may write while an update is
 * being prepared. A preparation begins when no write permit and no update job is held; sealing it
 * requires that writes are finished and the window set is unchanged. Cancelling, or closing the
 * main window, clears both flags and broadcasts "update-unlock". Permits count in active_writes
 * until they are destroyed. The last group covers the hook for closed windows, which also cancels
 * scans and groupings held in two registries.
 */
#include "shell/update_coordination.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/headless/headless_host.h"

namespace quorvel::shell {
namespace {

enum class Phase { idle, preparing, sealed };

// Opens "main" and "contact-sheet", the window set that the seal tests compare against.
struct Coordination {
  std::shared_ptr<UpdateCoordinator> coordinator = std::make_shared<UpdateCoordinator>();
  platform::HeadlessHost host;
  Coordination() {
    host.open_window("main");
    host.open_window("contact-sheet");
  }
  // Reaches the phase through the public calls, so the coordinator must start idle, and a sealed
  // one has passed through preparing. A failed ASSERT leaves enter alone, not the calling test.
  void enter(Phase phase) {
    if (phase == Phase::idle) return;
    ASSERT_TRUE(coordinator->try_begin_preparation("main", host).ok());
    if (phase == Phase::sealed) {
      ASSERT_TRUE(coordinator->seal_preparation("main", host.window_labels(), host).ok());
    }
  }
  UpdateState state() { return *coordinator->snapshot(); }
  // Each match adds 1. The event must be a broadcast with a null payload, so an unlock sent to a
  // single window would not count.
  size_t unlocks() const {
    size_t n = 0;
    for (const auto& e : host.emitted()) n += e.target == "*" && e.event == "update-unlock" && e.payload.is_null();
    return n;
  }
};

// Reduces a call to one string for EXPECT_EQ. The value inside a Result is dropped, so a permit in
// a temporary Result is given back at the end of the statement that made it.
std::string outcome(const Status& s) { return s.ok() ? "ok" : s.error(); }
template <class T>
std::string outcome(const Result<T>& r) { return r.ok() ? "ok" : r.error(); }

TEST(UpdateCoordination, WhatEachStateAllows) {
  using Op = std::function<std::string(Coordination&)>;
  const Op permit = [](Coordination& c) { return outcome(c.coordinator->acquire_write_permit(false)); };
  const Op permit_while_preparing = [](Coordination& c) { return outcome(c.coordinator->acquire_write_permit(true)); };
  const Op begin_job = [](Coordination& c) { return outcome(c.coordinator->begin_update_job("main")); };
  // No job was begun here, so id 7 is unknown. The call returns nothing, and the rows show that it
  // completes in each phase.
  const Op end_job = [](Coordination& c) { c.coordinator->end_update_job("main", 7); return std::string("ok"); };
  const Op try_begin = [](Coordination& c) { return outcome(c.coordinator->try_begin_preparation("main", c.host)); };
  const Op seal = [](Coordination& c) {
    return outcome(c.coordinator->seal_preparation("main", {"contact-sheet", "main"}, c.host));
  };
  const Op cancel = [](Coordination& c) { return outcome(c.coordinator->cancel_preparation("main", c.host)); };
  struct Case {
    Phase phase;
    const char* name;
    Op op;
    std::string expected;
  };
  const std::string refused = kUpdatePreparing;
  // The two kinds of permit differ in one phase: acquire_write_permit(true) still passes while
  // preparing, so record saves can finish, and is refused once sealed. Sealing twice and
  // cancelling when idle both succeed.
  const Case cases[] = {
      {Phase::idle, "permit", permit, "ok"},
      {Phase::preparing, "permit", permit, refused},
      {Phase::sealed, "permit", permit, refused},
      {Phase::idle, "permit while preparing", permit_while_preparing, "ok"},
      {Phase::preparing, "permit while preparing", permit_while_preparing, "ok"},
      {Phase::sealed, "permit while preparing", permit_while_preparing, refused},
      {Phase::idle, "begin job", begin_job, "ok"},
      {Phase::preparing, "begin job", begin_job, refused},
      {Phase::sealed, "begin job", begin_job, refused},
      {Phase::idle, "end job", end_job, "ok"},
      {Phase::preparing, "end job", end_job, "ok"},
      {Phase::sealed, "end job", end_job, "ok"},
      {Phase::idle, "try begin", try_begin, "ok"},
      {Phase::preparing, "try begin", try_begin, kUpdateBusy},
      {Phase::sealed, "try begin", try_begin, kUpdateBusy},
      {Phase::idle, "seal", seal, kWritesNotFinished},
      {Phase::preparing, "seal", seal, "ok"},
      {Phase::sealed, "seal", seal, "ok"},
      {Phase::idle, "cancel", cancel, "ok"},
      {Phase::preparing, "cancel", cancel, "ok"},
      {Phase::sealed, "cancel", cancel, "ok"},
  };
  for (const auto& c : cases) {
    Coordination f;
    f.enter(c.phase);
    EXPECT_EQ(c.op(f), c.expected) << c.name << " in phase " << static_cast<int>(c.phase);
  }
}

TEST(UpdateCoordination, CancelAndSealLeaveTheRightState) {
  for (Phase phase : {Phase::idle, Phase::preparing, Phase::sealed}) {
    Coordination f;
    f.enter(phase);
    ASSERT_TRUE(f.coordinator->cancel_preparation("main", f.host).ok());
    EXPECT_FALSE(f.state().preparing);
    EXPECT_FALSE(f.state().sealed);
    // Cancel broadcasts one unlock even from idle, where there was nothing to clear.
    EXPECT_EQ(f.unlocks(), 1u);
    EXPECT_TRUE(f.coordinator->acquire_write_permit(false).ok());
  }
  Coordination f;
  f.enter(Phase::sealed);
  EXPECT_TRUE(f.state().preparing && f.state().sealed);
}

TEST(UpdateCoordination, OnlyTheMainWindowDrivesAPreparationEvenWithAPoisonedLock) {
  Coordination f;
  // Poisoning the lock first proves the order of checks: if the lock were examined before the
  // window label, the answer would be kPoisonedLock.
  f.coordinator->state().poison_for_tests();
  EXPECT_EQ(outcome(f.coordinator->try_begin_preparation("settings", f.host)), kMainWindowOnly);
  EXPECT_EQ(outcome(f.coordinator->seal_preparation("contact-sheet", {"main"}, f.host)), kMainWindowOnly);
  EXPECT_EQ(outcome(f.coordinator->cancel_preparation("compare", f.host)), kMainWindowOnly);
  EXPECT_EQ(f.unlocks(), 0u);
}

TEST(UpdateCoordination, PreparationIsBusyWhileAWriteOrAJobRuns) {
  Coordination f;
  {
    // Even a permit taken with true blocks the start. The inner block releases it, so that the job
    // below is tested alone.
    auto permit = f.coordinator->acquire_write_permit(true);
    ASSERT_TRUE(permit.ok());
    EXPECT_EQ(outcome(f.coordinator->try_begin_preparation("main", f.host)), kUpdateBusy);
  }
  auto job = f.coordinator->begin_update_job("contact-sheet");
  ASSERT_TRUE(job.ok());
  EXPECT_EQ(outcome(f.coordinator->try_begin_preparation("main", f.host)), kUpdateBusy);
  f.coordinator->end_update_job("contact-sheet", *job);
  // The window's empty set stays behind and no longer counts.
  EXPECT_EQ(f.state().jobs.at("contact-sheet").size(), 0u);
  auto labels = f.coordinator->try_begin_preparation("main", f.host);
  ASSERT_TRUE(labels.ok());
  EXPECT_EQ(labels->size(), 2u);
}

// One counter serves all windows, so the ids are 1 and 2 rather than 1 and 1. Ending a job needs
// both its window and its id to match; otherwise nothing is removed, and no entry is added for an
// unknown window.
TEST(UpdateCoordination, JobIdsCountUpAcrossWindowsAndForeignIdsAreIgnored) {
  Coordination f;
  EXPECT_EQ(*f.coordinator->begin_update_job("contact-sheet"), 1u);
  EXPECT_EQ(*f.coordinator->begin_update_job("main"), 2u);
  f.coordinator->end_update_job("main", 1);  // belongs to contact-sheet
  f.coordinator->end_update_job("compare", 2);  // a window that never began one
  EXPECT_EQ(f.state().jobs.at("contact-sheet").count(1), 1u);
  EXPECT_EQ(f.state().jobs.at("main").count(2), 1u);
  EXPECT_EQ(f.state().jobs.count("compare"), 0u);
}

TEST(UpdateCoordination, SealComparesTheWindowSetsInAnyOrder) {
  struct Case {
    std::vector<std::string> windows;
    bool open_another;
    std::string expected;
  };
  // {"main", "main"} has as many entries as there are open windows, so comparing lengths would
  // pass it; as a set it is just {"main"}. With open_another the list fits the start of the
  // preparation, but three windows are open at the seal.
  const Case cases[] = {
      {{"main", "contact-sheet"}, false, "ok"},
      {{"contact-sheet", "main"}, false, "ok"},
      {{"main"}, false, kWindowsChanged},
      {{"main", "contact-sheet", "compare"}, false, kWindowsChanged},
      {{"main", "main"}, false, kWindowsChanged},
      {{"main", "contact-sheet"}, true, kWindowsChanged},
  };
  for (const auto& c : cases) {
    Coordination f;
    f.enter(Phase::preparing);
    if (c.open_another) f.host.open_window("compare");
    EXPECT_EQ(outcome(f.coordinator->seal_preparation("main", c.windows, f.host)), c.expected);
    EXPECT_EQ(f.state().sealed, c.expected == "ok");
  }
}

TEST(UpdateCoordination, SealFailsWhileARecordSaveStillHoldsItsPermit) {
  Coordination f;
  f.enter(Phase::preparing);
  auto save = f.coordinator->acquire_write_permit(true);
  ASSERT_TRUE(save.ok());
  EXPECT_EQ(outcome(f.coordinator->seal_preparation("main", f.host.window_labels(), f.host)), kWritesNotFinished);
  { auto done = std::move(*save); }
  // The failed seal left the preparation running, so the same call succeeds once the permit is
  // gone. Moving the permit into a scoped local released it while save itself is still in scope.
  EXPECT_TRUE(f.coordinator->seal_preparation("main", f.host.window_labels(), f.host).ok());
}

TEST(UpdateCoordination, APermitIsReleasedOnEveryPathExactlyOnce) {
  Coordination f;
  try {
    auto permit = f.coordinator->acquire_write_permit(false);
    ASSERT_TRUE(permit.ok());
    EXPECT_EQ(f.state().active_writes, 1u);
    // Unwinding destroys the permit before the catch runs. The state lock is not held here, so the
    // throw does not poison it.
    throw std::runtime_error("write failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(f.state().active_writes, 0u);
  EXPECT_FALSE(f.coordinator->state().poisoned());

  auto first = f.coordinator->acquire_write_permit(false);
  auto second = f.coordinator->acquire_write_permit(false);
  ASSERT_TRUE(first.ok() && second.ok());
  {
    WritePermit moved = std::move(*first);
    EXPECT_EQ(f.state().active_writes, 2u);
    moved = std::move(*second);  // gives back the first, keeps the second
    EXPECT_EQ(f.state().active_writes, 1u);
  }
  // first and second are still in scope but empty, so the last write was given back through moved
  // alone.
  EXPECT_EQ(f.state().active_writes, 0u);
}

TEST(UpdateCoordination, APermitOutlivesAResetCoordinator) {
  reset_update_coordinator_for_tests();
  auto permit = acquire_write_permit(false);
  ASSERT_TRUE(permit.ok());
  // Keeps the first coordinator reachable after the reset. The permit must return its write there;
  // if it looked up the current coordinator on release, old would stay at 1.
  auto old = update_coordinator();
  reset_update_coordinator_for_tests();
  EXPECT_EQ(old->snapshot()->active_writes, 1u);
  { auto gone = std::move(*permit); }
  EXPECT_EQ(old->snapshot()->active_writes, 0u);
  EXPECT_EQ(update_coordinator()->snapshot()->active_writes, 0u);
}

TEST(UpdateCoordination, APoisonedLockFailsTheCheckingOperationsAndSilencesTheOthers) {
  Coordination f;
  // Taken before the poisoning, since afterwards a permit is refused. Its release is then tried on
  // the poisoned lock.
  auto permit = f.coordinator->acquire_write_permit(false);
  ASSERT_TRUE(permit.ok());
  f.coordinator->state().poison_for_tests();
  EXPECT_EQ(outcome(f.coordinator->acquire_write_permit(true)), kPoisonedLock);
  EXPECT_EQ(outcome(f.coordinator->begin_update_job("main")), kPoisonedLock);
  EXPECT_EQ(outcome(f.coordinator->try_begin_preparation("main", f.host)), kPoisonedLock);
  EXPECT_EQ(outcome(f.coordinator->seal_preparation("main", f.host.window_labels(), f.host)), kPoisonedLock);
  // Best effort: these neither fail nor touch the state.
  f.coordinator->end_update_job("main", 1);
  f.coordinator->clear_preparation();
  { auto released = std::move(*permit); }
  EXPECT_TRUE(f.coordinator->cancel_preparation("main", f.host).ok());
  f.coordinator->window_destroyed("main", f.host, nullptr, nullptr);
  // One unlock comes from cancel and one from the main window's hook: the broadcast goes out
  // despite the poisoned lock, while clear_preparation sends none.
  EXPECT_EQ(f.unlocks(), 2u);
}

class FailingEmitHost : public platform::HeadlessHost {
 public:
  Status emit_all(std::string_view, const Json&) override { return fail("window layer gone"); }
};

TEST(UpdateCoordination, CancelReportsAFailedEmitAfterClearing) {
  auto coordinator = std::make_shared<UpdateCoordinator>();
  FailingEmitHost host;
  host.open_window("main");
  ASSERT_TRUE(coordinator->try_begin_preparation("main", host).ok());
  // The error comes from the broadcast, yet the flags are cleared all the same, so the preparation
  // is over although cancel reports a failure. Left set, they would keep refusing writes.
  EXPECT_EQ(outcome(coordinator->cancel_preparation("main", host)), "window layer gone");
  EXPECT_FALSE(coordinator->snapshot()->preparing);
  // The window hook drops the same failure.
  ASSERT_TRUE(coordinator->try_begin_preparation("main", host).ok());
  coordinator->window_destroyed("main", host, nullptr, nullptr);
  EXPECT_FALSE(coordinator->snapshot()->preparing);
}

// Fills the two registries that the window hook works on. The caller keeps the returned flag and
// can still read it after the hook has erased the registry entry.
struct Registries {
  BrowseJobs browse;
  SimilarityJobs similarity;
  CancelFlag scan_of(const std::string& window) {
    auto flag = make_cancel_flag();
    (*browse.by_window.lock())->emplace(window, flag);
    return flag;
  }
  CancelFlag grouping_of(const std::string& window, std::uint64_t id) {
    auto flag = make_cancel_flag();
    (*similarity.by_window.lock())->emplace(window, SimilarityJob{id, flag});
    return flag;
  }
};

TEST(WindowHook, AClosedWindowLosesItsJobsAndItsScansAndGroupingsStop) {
  Coordination f;
  Registries r;
  auto sheet_scan = r.scan_of("contact-sheet");
  auto main_scan = r.scan_of("main");
  auto sheet_grouping = r.grouping_of("contact-sheet", 3);
  // This job is never ended. The hook has to drop the window's whole entry, whereas end_update_job
  // leaves an empty set behind.
  ASSERT_TRUE(f.coordinator->begin_update_job("contact-sheet").ok());
  f.host.close_window("contact-sheet");
  f.coordinator->window_destroyed("contact-sheet", f.host, &r.browse, &r.similarity);

  EXPECT_EQ(f.state().jobs.count("contact-sheet"), 0u);
  EXPECT_TRUE(sheet_scan->load());
  EXPECT_TRUE(sheet_grouping->load());
  EXPECT_FALSE(main_scan->load());
  EXPECT_EQ((*r.browse.by_window.lock())->count("contact-sheet"), 0u);
  EXPECT_EQ((*r.browse.by_window.lock())->count("main"), 1u);
  EXPECT_EQ((*r.similarity.by_window.lock())->size(), 0u);
  EXPECT_EQ(f.unlocks(), 0u);
  // The closed window's job no longer blocks an update.
  EXPECT_TRUE(f.coordinator->try_begin_preparation("main", f.host).ok());
}

TEST(WindowHook, ClosingTheMainWindowEndsThePreparationAndUnlocksEveryWindow) {
  for (Phase phase : {Phase::idle, Phase::preparing, Phase::sealed}) {
    Coordination f;
    f.enter(phase);
    Registries r;
    auto scan = r.scan_of("main");
    f.coordinator->window_destroyed("main", f.host, &r.browse, &r.similarity);
    EXPECT_FALSE(f.state().preparing);
    EXPECT_FALSE(f.state().sealed);
    EXPECT_EQ(f.unlocks(), 1u);
    EXPECT_TRUE(scan->load());
  }
}

TEST(WindowHook, MissingOrPoisonedRegistriesAreSkipped) {
  Coordination f;
  Registries r;
  auto scan = r.scan_of("compare");
  auto grouping = r.grouping_of("compare", 1);
  // Just the poisoned registry is skipped: the scan's flag stays unset, while the grouping is
  // still cancelled and the window's job entry dropped.
  r.browse.by_window.poison_for_tests();
  ASSERT_TRUE(f.coordinator->begin_update_job("compare").ok());
  f.coordinator->window_destroyed("compare", f.host, &r.browse, &r.similarity);
  EXPECT_FALSE(scan->load());
  EXPECT_TRUE(grouping->load());
  EXPECT_EQ(f.state().jobs.count("compare"), 0u);
  f.coordinator->window_destroyed("compare", f.host, nullptr, nullptr);
}

TEST(WindowHook, TheProcessWideHookUsesTheProcessWideState) {
  // The coordinator is shared by the whole process, so state left by an earlier test has to be
  // cleared first.
  reset_update_coordinator_for_tests();
  platform::HeadlessHost host;
  host.open_window("main");
  ASSERT_TRUE(update_coordinator()->try_begin_preparation("main", host).ok());
  EXPECT_EQ(outcome(acquire_write_permit(false)), kUpdatePreparing);
  handle_window_destroyed("main", host, nullptr, nullptr);
  // The permit is a temporary, released at the end of this statement, so no write stays counted in
  // the shared coordinator.
  EXPECT_TRUE(acquire_write_permit(false).ok());
  ASSERT_EQ(host.emitted().size(), 1u);
  EXPECT_EQ(host.emitted()[0].event, "update-unlock");
}

}  // namespace
}  // namespace quorvel::shell
