/*
 * Checks which files the cache functions delete, count and leave alone, and how the process-wide
 * root, limits and timers steer them. The direct pruning tests fill a temporary folder with chosen
 * sizes and modification times, pass a fixed current time and look at what is left on disk. The
 * later tests use the process's own root and the real clock, so their fixture clears the shared
 * state before it fixes the root; a root that is already set refuses a second one. The command
 * tests add the update coordinator, which turns writers away while an update is prepared.
 */
#include "shell/cache_root.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <set>

#include "core/file_ops.h"
#include "platform/headless/headless_host.h"
#include "file_times.h"
#include "scoped_env.h"
#include "shell/update_coordination.h"
#include "support/temp_dir.h"

namespace quorvel::shell {
namespace {

using quorvel::testing::exists;
using quorvel::testing::kTicksPerDay;
using quorvel::testing::set_mtime;
using quorvel::testing::TempDir;

// A fixed "now" well inside the range of file times.
constexpr FileTime kNow = 1'700'000'000LL * quorvel::testing::kTicksPerSecond + 1234567;
constexpr std::uint64_t kMiB = 1'048'576;

// The member order matters: root is initialised by making a folder inside dir, so dir must be
// declared first.
struct CacheFolderFixture {
  TempDir dir;
  std::string root = dir.mkdir("orbisk-cache");
  std::string file(const std::string& name, size_t size, FileTime modified) const {
    std::string path = dir.write("orbisk-cache/" + name, std::string(size, 'x'));
    // This is EXPECT and not ASSERT because ASSERT can only be used in a function that returns
    // void, and this one returns the path.
    EXPECT_TRUE(set_mtime(path, modified));
    return path;
  }
  bool has(const std::string& name) const { return exists(root + "/" + name); }
  // Names in the order the file system lists them.
  std::vector<std::string> listing() const {
    // The names stay unsorted on purpose, since the test for equal times compares deletions with
    // this raw order.
    std::vector<std::string> names;
    DIR* d = ::opendir(root.c_str());
    while (auto* e = ::readdir(d))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
    ::closedir(d);
    return names;
  }
};

TEST(CacheRoot, CacheFilesAreTheFinishedNamesOnly) {
  struct Case {
    const char* path;
    bool cache_file;
  };
  // The match is on the last extension and is case-sensitive. A name whose only dot is the leading
  // one has no extension, so ".json" is refused, while "..json" has the stem "." and passes.
  const Case cases[] = {
      {"thumb-0123456789abcdef.jpg", true}, {"a.json", true}, {"/x/y/a.png", true}, {"x.json", true},
      {".json", false}, {"a.PNG", false}, {"a.Jpg", false}, {"a.png.tmp", false}, {"a.rgb.tmp", false},
      {"a.json.tmp", false}, {"a.part", false}, {"jpg", false}, {"a.jpeg", false}, {"a.", false},
      {"..json", true}, {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_cache_file(c.path), c.cache_file) << c.path;
}

TEST(PruneCache, AgeLimitKeepsExactlyTheLimitAndDeletesOneTickOver) {
  CacheFolderFixture f;
  const FileTime limit = 30 * kTicksPerDay;
  f.file("at-limit.jpg", 1, kNow - limit);
  // A file is too old when its age is strictly greater than the limit, so a single tick decides
  // between this file and the one before it.
  f.file("one-tick-over.jpg", 1, kNow - limit - 1);
  f.file("future.png", 1, kNow + kTicksPerDay);
  f.file("fresh.json", 1, kNow);
  f.file("before-1970.json", 1, -5 * kTicksPerDay);
  // From here on everything is far past the limit but must stay: the names are not finished cache
  // names, or the entry is a folder or a link.
  f.file("old.PNG", 1, 0);
  f.file(".json", 1, 0);
  f.file("old.png.tmp", 1, 0);
  f.file("old.part", 1, 0);
  std::string folder = f.dir.mkdir("orbisk-cache/folder.json");
  ASSERT_TRUE(set_mtime(folder, 0));
  std::string outside = f.dir.write("outside.jpg", "keep");
  ASSERT_EQ(::symlink(outside.c_str(), (f.root + "/link.jpg").c_str()), 0);
  ASSERT_TRUE(set_mtime(f.root + "/link.jpg", 0));

  // The arguments are the size limit in MiB and the age limit in days, and 0 turns a limit off.
  // Only age can delete here.
  prune_cache_in(f.root, 0, 30, kNow);

  EXPECT_TRUE(f.has("at-limit.jpg"));
  EXPECT_FALSE(f.has("one-tick-over.jpg"));
  EXPECT_TRUE(f.has("future.png"));
  EXPECT_TRUE(f.has("fresh.json"));
  EXPECT_FALSE(f.has("before-1970.json"));
  for (const char* kept : {"old.PNG", ".json", "old.png.tmp", "old.part", "folder.json", "link.jpg"})
    EXPECT_TRUE(f.has(kept)) << kept;
  EXPECT_TRUE(exists(outside));
}

TEST(PruneCache, NoLimitsDeleteNothing) {
  CacheFolderFixture f;
  f.file("ancient.jpg", 5000, 0);
  prune_cache_in(f.root, 0, 0, kNow);
  EXPECT_TRUE(f.has("ancient.jpg"));
}

TEST(PruneCache, SizeLimitDeletesOldestFirstUntilUnderTheLimit) {
  struct Case {
    const char* name;
    size_t newest_size;
    std::set<std::string> left;
  };
  // Oldest a (600000 B), then b (448576 B), then c: together with c at 0 bytes
  // they are exactly 1 MiB.
  const Case cases[] = {
      {"exactly at the limit", 0, {"a.jpg", "b.png", "c.json"}},
      {"one byte over", 1, {"b.png", "c.json"}},
      {"more than the oldest over", 600001, {"c.json"}},
  };
  for (const auto& c : cases) {
    CacheFolderFixture f;
    f.file("a.jpg", 600000, kNow - 3 * kTicksPerDay);
    f.file("b.png", 448576, kNow - 2 * kTicksPerDay);
    f.file("c.json", c.newest_size, kNow - kTicksPerDay);
    prune_cache_in(f.root, 1, 0, kNow);
    // A set makes the comparison independent of the order in which the file system lists the
    // names.
    std::set<std::string> left;
    for (const auto& name : f.listing()) left.insert(name);
    EXPECT_EQ(left, c.left) << c.name;
  }
}

TEST(PruneCache, AFutureFileSortsAsTheNewest) {
  CacheFolderFixture f;
  f.file("future.jpg", kMiB, kNow + 10 * kTicksPerDay);
  f.file("old.jpg", 10, kNow - 10 * kTicksPerDay);
  // The total is 10 bytes over 1 MiB, and old.jpg at 10 days is within the 30-day limit, so the
  // size pass alone decides. Deleting old.jpg brings the total to exactly the limit and the future
  // file stays.
  prune_cache_in(f.root, 1, 30, kNow);
  EXPECT_TRUE(f.has("future.jpg"));
  EXPECT_FALSE(f.has("old.jpg"));
}

TEST(PruneCache, EqualTimesAreDeletedInListingOrder) {
  CacheFolderFixture f;
  for (const char* name : {"m.jpg", "c.jpg", "x.jpg", "a.jpg", "q.jpg"}) f.file(name, 300000, kNow - kTicksPerDay);
  // The order is read before pruning, because it differs between file systems and cannot be
  // written into the test.
  auto order = f.listing();
  ASSERT_EQ(order.size(), 5u);
  // 1.5 MB against 1 MiB: two files must go, the first two the listing returns.
  prune_cache_in(f.root, 1, 0, kNow);
  // One deletion leaves 1200000 bytes, still above 1048576; the second leaves 900000 and ends the
  // pass.
  EXPECT_FALSE(f.has(order[0]));
  EXPECT_FALSE(f.has(order[1]));
  for (size_t i = 2; i < order.size(); ++i) EXPECT_TRUE(f.has(order[i])) << order[i];
}

TEST(PruneCache, AnUndeletableFileIsSkippedAndTheNextOldestGoesInstead) {
  CacheFolderFixture f;
  std::string locked = f.file("locked.jpg", 600000, kNow - 40 * kTicksPerDay);
  f.file("next.jpg", 600000, kNow - 2 * kTicksPerDay);
  f.file("newest.jpg", 10, kNow - kTicksPerDay);
  // Deleting the locked file fails with EBUSY, and a result of 0 lets other operations through.
  // The fault is declared after the path it captures by reference, so it is gone before that path
  // is.
  fs::ScopedFault fault([&](fs::Op op, std::string_view path) {
    return op == fs::Op::remove_file && path == locked ? EBUSY : 0;
  });
  // The locked file is over both limits. Its 600000 bytes must still count after the failed
  // delete: 1200010 in total is too much, so next.jpg goes and 600010 remain. Were they counted as
  // freed, next.jpg would wrongly stay.
  prune_cache_in(f.root, 1, 30, kNow);
  EXPECT_TRUE(f.has("locked.jpg"));
  EXPECT_FALSE(f.has("next.jpg"));
  EXPECT_TRUE(f.has("newest.jpg"));
}

TEST(PruneCache, SizePassCountsOnlyCacheFiles) {
  CacheFolderFixture f;
  f.file("big.part", 3 * kMiB, kNow - 9 * kTicksPerDay);
  f.file("big.PNG", 3 * kMiB, kNow - 9 * kTicksPerDay);
  f.file("small.jpg", 100, kNow - 8 * kTicksPerDay);
  // If the two 3 MiB files counted, the total would be over 1 MiB and small.jpg would be deleted
  // without bringing it under.
  prune_cache_in(f.root, 1, 0, kNow);
  EXPECT_TRUE(f.has("small.jpg"));
  EXPECT_TRUE(f.has("big.part"));
}

TEST(CacheFolder, AMissingRootReadsAsEmpty) {
  TempDir dir;
  std::string missing = dir.at("missing");
  prune_cache_in(missing, 1, 1, kNow);
  auto stats = cache_stats(missing);
  EXPECT_EQ(stats.size_bytes, 0u);
  EXPECT_EQ(stats.file_count, 0u);
  // Clearing a missing folder must not create it either.
  clear_cache_folder(missing);
  EXPECT_FALSE(exists(missing));
}

TEST(CacheFolder, StatsAndClearTakeEveryRegularFileButNoFolderOrLink) {
  CacheFolderFixture f;
  f.file("a.jpg", 10, kNow);
  f.file("b.png.tmp", 20, kNow);
  f.file(".json", 5, kNow);
  f.dir.write("orbisk-cache/sub/inner.jpg", "123");
  std::string outside = f.dir.write("outside.jpg", "keep me");
  ASSERT_EQ(::symlink(outside.c_str(), (f.root + "/link.jpg").c_str()), 0);
  // Unlike pruning, stats and clear do not look at names: 10 + 20 + 5 gives 35 bytes in 3 files.
  // The subfolder's content and the link add nothing.
  auto stats = cache_stats(f.root);
  EXPECT_EQ(stats.file_count, 3u);
  EXPECT_EQ(stats.size_bytes, 35u);
  clear_cache_folder(f.root);
  // What remains is the subfolder and the link.
  EXPECT_EQ(f.listing().size(), 2u);
  EXPECT_TRUE(f.has("sub/inner.jpg"));
  EXPECT_TRUE(f.has("link.jpg"));
  EXPECT_TRUE(exists(outside));
}

TEST(CacheFolder, ARootThatIsALinkIsNeverFollowed) {
  CacheFolderFixture f;
  std::string victim = f.dir.mkdir("victim");
  std::string old = f.dir.write("victim/old.jpg", std::string(100, 'v'));
  // The file is old enough for the one-day limit below, so it would be deleted if the link were
  // followed.
  ASSERT_TRUE(set_mtime(old, 0));
  std::string link = f.dir.at("linked-cache");
  ASSERT_EQ(::symlink(victim.c_str(), link.c_str()), 0);
  prune_cache_in(link, 1, 1, kNow);
  clear_cache_folder(link);
  EXPECT_EQ(cache_stats(link).file_count, 0u);
  EXPECT_TRUE(exists(old));

  reset_cache_root_for_tests();
  auto refused = fix_cache_root(link);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), std::string(kCacheRootIsLink) + link);
  // The refused link did not use up the single setting of the root, so a real folder can still be
  // fixed. After that even the same path is refused.
  EXPECT_TRUE(fix_cache_root(f.root).ok());
  EXPECT_EQ(cache_root(), f.root);
  EXPECT_EQ(fix_cache_root(f.root).error(), kCacheRootAlreadySet);
  reset_cache_root_for_tests();
}

TEST(CacheRoot, TheDefaultLivesInThePerUserCacheFolder) {
  TempDir dir;
  quorvel::testing::ScopedEnv env;
  reset_cache_root_for_tests();
  env.set("XDG_CACHE_HOME", dir.path());
  // No root is fixed here, so the default is worked out from the environment at each call; the
  // second check sees the changed variables without another reset.
  EXPECT_EQ(cache_root(), dir.path() + "/dev.local.orbisk/orbisk-cache");
  env.set("XDG_CACHE_HOME", "relative/ignored");
  env.set("HOME", dir.path());
  EXPECT_EQ(cache_root(), dir.path() + "/.cache/dev.local.orbisk/orbisk-cache");
}

// Runs against the process's cache root, pointed at a fresh folder.
struct RootFixture : CacheFolderFixture {
  // The root must be reset before it is fixed, and the prune time, limits and coordinator are
  // cleared so that an earlier test in the same process cannot change the outcome.
  RootFixture() {
    reset_cache_root_for_tests();
    forget_last_prune_for_tests();
    reset_process_cache_config_for_tests();
    reset_update_coordinator_for_tests();
    EXPECT_TRUE(fix_cache_root(root).ok());
  }
  // The folder disappears with the fixture, so the process must not keep it as its root.
  ~RootFixture() { reset_cache_root_for_tests(); }
  // Uses the real clock because the functions under test take no time argument; 90 days is beyond
  // the default age limit.
  std::string old_file(const std::string& name) const { return file(name, 1, file_time_now() - 90 * kTicksPerDay); }
};

TEST(PruneCacheIfDue, RunsAtMostOnceInThirtySeconds) {
  RootFixture f;
  f.old_file("first.jpg");
  prune_cache_if_due(CacheConfig{});
  EXPECT_FALSE(f.has("first.jpg"));
  // Just as old as the first file, so it can only survive because the second call did not prune.
  f.old_file("second.jpg");
  prune_cache_if_due(CacheConfig{});
  EXPECT_TRUE(f.has("second.jpg"));
  forget_last_prune_for_tests();
  prune_cache_if_due(CacheConfig{2048, 0});  // the given limits: no age limit
  EXPECT_TRUE(f.has("second.jpg"));
}

TEST(PruneCacheThrottled, PrunesOnlyWhenDueAndDirtyAndNeverWaits) {
  RootFixture f;
  PruneThrottle throttle;
  throttle.mark_dirty();
  f.old_file("a.jpg");
  prune_cache_throttled(throttle);  // just created: not yet 2 s
  EXPECT_TRUE(f.has("a.jpg"));
  // A call that comes too early must leave the mark set, or the write would be forgotten and never
  // lead to a prune.
  EXPECT_TRUE(throttle.dirty.load());

  **throttle.last_run.lock() -= std::chrono::seconds(3);
  {
    auto held = throttle.last_run.lock();  // another worker is pruning
    // The lock is held by this same thread, so a call that waited for it would never return.
    prune_cache_throttled(throttle);
    EXPECT_TRUE(f.has("a.jpg"));
  }
  throttle.dirty.store(false);
  prune_cache_throttled(throttle);  // due but nothing written
  EXPECT_TRUE(f.has("a.jpg"));

  throttle.mark_dirty();
  prune_cache_throttled(throttle);
  EXPECT_FALSE(f.has("a.jpg"));
  // A prune that ran takes the mark away, so the next one needs a new write.
  EXPECT_FALSE(throttle.dirty.load());
  f.old_file("b.jpg");
  throttle.mark_dirty();
  prune_cache_throttled(throttle);  // the run just now reset the clock
  EXPECT_TRUE(f.has("b.jpg"));

  **throttle.last_run.lock() -= std::chrono::seconds(3);
  throttle.last_run.poison_for_tests();
  // The throttle is due and dirty, yet a poisoned lock makes the call do nothing instead of
  // failing.
  prune_cache_throttled(throttle);
  EXPECT_TRUE(f.has("b.jpg"));
}

TEST(CacheCommands, SetCacheConfigStoresBothCopiesAndPrunesWithTheNewLimits) {
  RootFixture f;
  CacheLimits limits;
  f.file("recent.jpg", 10, file_time_now() - 2 * kTicksPerDay);
  EXPECT_FALSE(process_cache_config().has_value());
  // Nothing has been stored yet: the optional is empty, and the second function fills in the
  // defaults.
  EXPECT_EQ(process_cache_config_or_default(), CacheConfig{});
  ASSERT_TRUE(set_cache_config(limits, CacheConfig{5, 1}).ok());
  EXPECT_EQ(**limits.config.lock(), (CacheConfig{5, 1}));
  EXPECT_EQ(process_cache_config(), (CacheConfig{5, 1}));
  // Two days old against a limit of one day, so this also shows that pruning used the new limits
  // and not the defaults.
  EXPECT_FALSE(f.has("recent.jpg"));
  EXPECT_EQ(*get_cache_config(limits), *parse_json(R"({"maxSizeMb":5,"maxAgeDays":1})"));
  // The write permit is back, otherwise a later update could not be prepared.
  EXPECT_EQ(update_coordinator()->snapshot()->active_writes, 0u);
}

TEST(CacheCommands, WritingCommandsAreRefusedWhileAnUpdateIsPrepared) {
  RootFixture f;
  CacheLimits limits;
  f.file("a.jpg", 10, file_time_now());
  platform::HeadlessHost host;
  host.open_window("main");
  ASSERT_TRUE(update_coordinator()->try_begin_preparation("main", host).ok());
  EXPECT_EQ(set_cache_config(limits, CacheConfig{1, 1}).error(), kUpdatePreparing);
  EXPECT_EQ(clear_cache().error(), kUpdatePreparing);
  // The refusal comes before any change, so both copies of the limits and the file are as they
  // were.
  EXPECT_EQ(**limits.config.lock(), CacheConfig{});
  EXPECT_FALSE(process_cache_config().has_value());
  EXPECT_TRUE(f.has("a.jpg"));
  // Reading is not a write and still answers during the preparation.
  EXPECT_EQ(get_cache_stats(), *parse_json(R"({"sizeBytes":10,"fileCount":1})"));
  ASSERT_TRUE(update_coordinator()->cancel_preparation("main", host).ok());
  EXPECT_TRUE(clear_cache().ok());
  EXPECT_FALSE(f.has("a.jpg"));
}

TEST(CacheCommands, APoisonedManagedCopyFailsGetAndSet) {
  RootFixture f;
  CacheLimits limits;
  limits.config.poison_for_tests();
  EXPECT_EQ(get_cache_config(limits).error(), kPoisonedLock);
  EXPECT_EQ(set_cache_config(limits, CacheConfig{1, 1}).error(), kPoisonedLock);
  // The failed set must give its permit back too.
  EXPECT_EQ(update_coordinator()->snapshot()->active_writes, 0u);
}

}  // namespace
}  // namespace quorvel::shell
