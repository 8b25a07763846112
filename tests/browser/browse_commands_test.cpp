// The two listing commands through the registry, and through orbisk-call.

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <future>

#include <gtest/gtest.h>

#include "app/commands.h"
#include "app/registry.h"
#include "browser/taken_at_cache.h"
#include "photo_fixtures.h"
#include "platform/headless/headless_host.h"
#include "shell/window_jobs.h"
#include "support/shell_run.h"
#include "support/temp_dir.h"

namespace quorvel::app {
namespace {

// Every channel message passes through `on_message` first (which may block).
struct Fixture {
  // Declared before the host, whose callback uses it, so it is still alive when the host is
  // destroyed. Tests replace it to hold a listing at a chosen message.
  std::function<void(std::string_view, const Json&)> on_message = [](std::string_view, const Json&) {};
  std::mutex mutex;
  std::vector<std::pair<std::string, Json>> messages;
  platform::HeadlessHost host{[this](std::string_view key, const Json& m) {
    // Called before the mutex is taken. If a blocking hook ran under the lock, a listing held in
    // it would also stop the other listings at their next message, and the cancellation test would
    // hang.
    on_message(key, m);
    std::lock_guard lock(mutex);
    messages.emplace_back(std::string(key), m);
  }};
  StateStore states;
  // More than one thread is needed: while one listing is held in on_message, others must still be
  // able to run to their end.
  BlockingPool pool{8};
  Registry registry{Services{&host, &states, &pool}};
  // Shared with the state store, so the tests can look into the map of running jobs that the
  // commands work on.
  std::shared_ptr<shell::BrowseJobs> jobs = std::make_shared<shell::BrowseJobs>();

  Fixture() {
    states.manage(jobs);
    states.manage(browser::load_taken_at_cache(std::nullopt));
    register_all_commands(registry);
  }
};

// Lets a test start a command and collect its outcome later, where call_command would wait. A
// command must reply once: a second set_value on the same promise throws.
class PromisedReply : public Reply {
 public:
  void send(Result<Json> outcome) override { promise.set_value(std::move(outcome)); }
  std::promise<Result<Json>> promise;
};

TEST(BrowseDirectoryCommand, ArgumentsAreCheckedBeforeAnyWork) {
  Fixture f;
  testing::TempDir dir;
  struct Case { Json args; std::string error; };
  // The first two cases concern the required path; the others keep a valid path and spoil one
  // optional argument each.
  const Case cases[] = {
      {Json::object(), "invalid argument `path` for command browse_directory: missing required key"},
      {{{"path", 5}}, "invalid argument `path` for command browse_directory: expected a string, found an integer"},
      {{{"path", dir.path()}, {"sortKey", "name"}},
       "invalid argument `sortKey` for command browse_directory: unknown variant `name`, expected one of `fileName`, "
       "`modifiedAt`, `takenAt`"},
      {{{"path", dir.path()}, {"sortDirection", "up"}},
       "invalid argument `sortDirection` for command browse_directory: unknown variant `up`, expected `asc` or `desc`"},
      {{{"path", dir.path()}, {"includeSubfolders", "yes"}},
       "invalid argument `includeSubfolders` for command browse_directory: expected a boolean, found a string"},
  };
  for (const auto& c : cases) {
    auto outcome = call_command(f.registry, "browse_directory", c.args);
    ASSERT_FALSE(outcome.ok()) << c.args;
    EXPECT_EQ(outcome.error(), c.error);
  }
  EXPECT_TRUE(f.messages.empty());
  // A refused call must not even enter itself in the map of running jobs, where it could cancel a
  // listing that is already under way for the window.
  EXPECT_TRUE((*f.jobs->by_window.lock())->empty());

  // Unlike browse_directory, which other tests call with a path alone, refresh_directory insists
  // on includeSubfolders.
  auto refresh = call_command(f.registry, "refresh_directory", {{"path", dir.path()}, {"fingerprint", ""}});
  ASSERT_FALSE(refresh.ok());
  EXPECT_EQ(refresh.error(), "invalid argument `includeSubfolders` for command refresh_directory: missing required key");
}

TEST(BrowseDirectoryCommand, RepliesTheListingAndLeavesNoJobBehind) {
  Fixture f;
  testing::TempDir dir;
  // b.jpg is the older picture, so order by capture time is the reverse of order by name and the
  // two cannot be confused. The null sortDirection below acts as ascending.
  dir.write("b.jpg", fixtures::jpeg_with_exif("2021:01:01 00:00:00"));
  dir.write("a.jpg", fixtures::jpeg_with_exif("2022:01:01 00:00:00"));
  auto outcome = call_command(f.registry, "browse_directory",
                              {{"path", dir.path()}, {"sortKey", "takenAt"}, {"sortDirection", nullptr},
                               {"initialDisplay", true}});
  ASSERT_TRUE(outcome.ok()) << outcome.error();
  EXPECT_EQ((*outcome)["images"], Json::array({dir.at("b.jpg"), dir.at("a.jpg")}));
  EXPECT_TRUE((*f.jobs->by_window.lock())->empty());
  int initial = 0;
  // The comparison adds 0 or 1, so this counts the early listings; there must be exactly one.
  for (const auto& [key, m] : f.messages) initial += key == "onInitial";
  EXPECT_EQ(initial, 1);

  // A matching fingerprint is answered with null, meaning nothing changed. This call leaves out
  // sortKey although the listing was made with takenAt, so the fingerprint does not depend on the
  // sort order.
  auto unchanged = call_command(f.registry, "refresh_directory",
                                {{"path", dir.path()}, {"includeSubfolders", false}, {"fingerprint", (*outcome)["fingerprint"]}});
  ASSERT_TRUE(unchanged.ok());
  EXPECT_TRUE(unchanged->is_null());
  // No listing has this fingerprint, so the whole listing comes back, equal to the first reply
  // including its fingerprint.
  auto changed = call_command(f.registry, "refresh_directory",
                              {{"path", dir.path()}, {"includeSubfolders", false}, {"fingerprint", "0000"},
                               {"sortKey", "takenAt"}});
  ASSERT_TRUE(changed.ok());
  EXPECT_EQ(*changed, *outcome);
}

TEST(BrowseDirectoryCommand, ASecondListingOfTheSameWindowCancelsTheFirst) {
  Fixture f;
  testing::TempDir dir;
  dir.write("a.jpg", "x");
  // The first listing stops at its first progress message until released.
  std::mutex gate_mutex;
  // One condition variable serves both directions, the listing reporting its arrival and the test
  // releasing it, so each side waits on its own flag.
  std::condition_variable gate;
  bool first_arrived = false, released = false;
  std::atomic<int> seen{0};
  f.on_message = [&](std::string_view, const Json&) {
    // The counter lets just the very first message block. Messages of the two later listings pass
    // straight through, or those calls would not return.
    if (seen.fetch_add(1) != 0) return;
    std::unique_lock lock(gate_mutex);
    first_arrived = true;
    gate.notify_all();
    gate.wait(lock, [&] { return released; });
  };
  auto first = std::make_shared<PromisedReply>();
  auto first_outcome = first->promise.get_future();
  // Dispatched with a reply of its own because call_command would wait for a listing that is held
  // until this test releases it.
  ASSERT_TRUE(f.registry.dispatch_command(Invocation{"browse_directory", {{"path", dir.path()}}, "main", first}));
  {
    // The first listing must be under way before the others start; otherwise the second could be
    // entered first and be the one that gets replaced.
    std::unique_lock lock(gate_mutex);
    gate.wait(lock, [&] { return first_arrived; });
  }
  // Another window's listing runs alongside; the same window's replaces it.
  auto other = call_command(f.registry, "browse_directory", {{"path", dir.path()}}, "contact-sheet");
  EXPECT_TRUE(other.ok());
  // This call finishes while the first listing is still held, so replacing a listing does not wait
  // for the old one to stop.
  auto second = call_command(f.registry, "browse_directory", {{"path", dir.path()}}, "main");
  EXPECT_TRUE(second.ok());
  {
    std::lock_guard lock(gate_mutex);
    released = true;
  }
  gate.notify_all();
  auto outcome = first_outcome.get();
  // The first listing notices the cancellation when it goes on after its release, and answers with
  // a failure saying that loading the folder was cancelled.
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error(), "フォルダ読み込みをキャンセルしました");
  // The reply can arrive while the pool thread is still finishing its job, so the map is checked
  // once the pool is idle.
  f.pool.wait_idle();
  EXPECT_TRUE((*f.jobs->by_window.lock())->empty());
}

TEST(BrowseDirectoryCommand, ClosingTheWindowCancelsItsListing) {
  Fixture f;
  testing::TempDir dir;
  dir.write("a.jpg", "x");
  std::promise<void> arrived, release;
  auto release_future = release.get_future().share();
  std::atomic<int> seen{0};
  f.on_message = [&](std::string_view, const Json&) {
    // Besides letting later messages through, this keeps arrived.set_value to a single call, as a
    // second one would throw.
    if (seen.fetch_add(1) != 0) return;
    arrived.set_value();
    release_future.wait();
  };
  auto reply = std::make_shared<PromisedReply>();
  auto outcome_future = reply->promise.get_future();
  ASSERT_TRUE(f.registry.dispatch_command(Invocation{"browse_directory", {{"path", dir.path()}}, "contact-sheet", reply}));
  arrived.get_future().wait();
  // What the window hook does when a window is destroyed.
  {
    auto map = f.jobs->by_window.lock();
    ASSERT_TRUE(map.ok());
    auto it = (*map)->find("contact-sheet");
    ASSERT_NE(it, (*map)->end());
    // The flag is set before the erase, because the iterator to it is no longer valid afterwards.
    // The enclosing block also gives the lock back before the listing is released.
    it->second->store(true);
    (*map)->erase(it);
  }
  release.set_value();
  auto outcome = outcome_future.get();
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error(), "フォルダ読み込みをキャンセルしました");
}

// A non-zero exit status is recorded as a test failure, but the output is still returned, so the
// caller's own checks run too.
std::string run(const std::string& command) {
  testing::ShellRun r = testing::run_shell(command);
  EXPECT_EQ(r.status, 0) << command;
  return r.out;
}

// Lines that do not parse are skipped, so ordinary log text may stand between the messages. A last
// line without a newline counts too: "{}\nlog\n[]" gives the two values {} and [].
std::vector<Json> json_lines(const std::string& text) {
  std::vector<Json> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    auto line = parse_json(std::string_view(text).substr(start, end - start));
    if (line) out.push_back(*line);
    start = end + 1;
  }
  return out;
}

TEST(OrbiskCall, BrowseDirectoryPrintsProgressEarlyListingAndListing) {
  testing::TempDir dir;
  const std::string photos = dir.mkdir("photos");
  // IMG_2.NEF and img_2.jpg differ in case and extension but form one picture: the listing below
  // shows the NEF and leaves the JPEG out.
  dir.write("photos/IMG_2.NEF", fixtures::exif_tiff("2021:06:01 10:00:00"));
  dir.write("photos/img_2.jpg", fixtures::jpeg_with_exif("2021:06:01 10:00:00"));
  dir.write("photos/IMG_1.jpg", fixtures::jpeg_with_exif("2022:06:01 10:00:00"));
  dir.mkdir("photos/sub");
  // Points the program's folders into the temporary directory, so the test neither reads nor
  // changes those of the user who runs it.
  const std::string env = "env XDG_CONFIG_HOME=" + dir.at("config") + " XDG_DATA_HOME=" + dir.at("data") +
                          " XDG_CACHE_HOME=" + dir.at("cache") + " XDG_RUNTIME_DIR=" + dir.at("run") + " ";
  const std::string args = R"('{"path":")" + photos + R"(","sortKey":"takenAt","initialDisplay":true}')";
  // Channel messages go to stderr, which is sent to a file, so stdout holds the reply alone and
  // can be parsed as one JSON value.
  const std::string stdout_text =
      run(env + ORBISK_CALL_PATH + " browse_directory " + args + " 2>" + dir.at("stderr.txt"));
  auto reply = parse_json(stdout_text);
  ASSERT_TRUE(reply.ok()) << stdout_text;
  EXPECT_EQ((*reply)["images"], Json::array({photos + "/IMG_2.NEF", photos + "/IMG_1.jpg"}));
  EXPECT_EQ((*reply)["subdirs"], Json::array({photos + "/sub"}));

  std::vector<std::string> stages;
  std::optional<Json> early;
  for (const auto& line : json_lines(testing::read_all(dir.at("stderr.txt")))) {
    if (line.value("channel", "") == "onProgress") stages.push_back(line["message"]["stage"]);
    if (line.value("channel", "") == "onInitial") early = line["message"];
  }
  ASSERT_FALSE(stages.empty());
  EXPECT_EQ(stages.front(), "scan");
  EXPECT_NE(std::find(stages.begin(), stages.end(), "takenAt"), stages.end());
  EXPECT_EQ(stages.back(), "sort");
  ASSERT_TRUE(early.has_value());
  // The early listing is in name order, IMG_1 before IMG_2, while the final reply puts the 2021
  // picture before the 2022 one. The fingerprint is the same in both.
  EXPECT_EQ((*early)["images"], Json::array({photos + "/IMG_1.jpg", photos + "/IMG_2.NEF"}));
  EXPECT_EQ((*early)["fingerprint"], (*reply)["fingerprint"]);
  // The capture-time cache went to the local data folder, one file for the folder.
  EXPECT_TRUE(testing::exists(dir.at("cache/dev.local.orbisk/taken-at-cache")));
  EXPECT_FALSE(testing::exists(dir.at("cache/dev.local.orbisk/taken-at-cache.json")));
}

}  // namespace
}  // namespace quorvel::app
