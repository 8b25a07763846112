// The shell's commands through the registry, after the same start-up as the
// programs run.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>

#include "app/commands.h"
#include "app/registry.h"
#include "app/setup.h"
#include "file_times.h"
#include "platform/headless/headless_host.h"
#include "scoped_env.h"
#include "shell/app_folders.h"
#include "shell/cache_location.h"
#include "shell/cache_root.h"
#include "shell/update_coordination.h"
#include "shell/window_front.h"
#include "shell/window_jobs.h"
#include "support/temp_dir.h"

namespace quorvel::app {
namespace {

using quorvel::testing::exists;
using quorvel::testing::ScopedEnv;
using quorvel::testing::TempDir;

// These values belong to the process and outlive a test. The two hooks at the end matter most:
// tests install lambdas that capture their own locals, which must not be called once the test is
// over.
void reset_process_state() {
  shell::reset_update_coordinator_for_tests();
  shell::reset_cache_root_for_tests();
  shell::reset_cache_location_state_for_tests();
  shell::reset_app_folders_for_tests();
  shell::reset_process_cache_config_for_tests();
  shell::forget_last_prune_for_tests();
  set_taken_at_cache_loader(nullptr);
  shell::set_front_pause(nullptr);
}

// Per-user folders in a fresh folder, as orbisk-call gets them from XDG_*.
struct UserHome {
  // The paths below are built from dir, so it has to come first. It also outlives env, which is
  // destroyed before it.
  TempDir dir;
  ScopedEnv env;
  std::string config = dir.at("config/dev.local.orbisk");
  std::string cache_base = dir.at("cache/dev.local.orbisk");
  std::string default_cache = cache_base + "/orbisk-cache";
  UserHome() {
    // Clears what an earlier test may have left before the new environment is set up.
    reset_process_state();
    env.set("HOME", dir.path());
    env.set("XDG_CONFIG_HOME", dir.at("config"));
    env.set("XDG_DATA_HOME", dir.at("data"));
    env.set("XDG_CACHE_HOME", dir.at("cache"));
    env.set("ORBISK_RESOURCE_DIR", dir.at("resources"));
    // Without this variable the runtime folder falls back to the cache folder, so the tests do not
    // depend on the session they run in.
    env.unset("XDG_RUNTIME_DIR");
  }
  // Runs after the members of derived fixtures are gone but before the temporary folder is, so no
  // process state keeps pointing into it.
  ~UserHome() { reset_process_state(); }
  // Must be called before setup, which reads the file. The text is written as given, so a test can
  // also supply broken JSON.
  void settings(const std::string& text) { dir.write("config/dev.local.orbisk/cache-location.json", text); }
};

// The registry holds pointers to the host, the states and the pool, so these are declared before
// it and destroyed after it. The constructor registers the commands but does not run setup, which
// lets a test arrange files and state first.
struct Program : UserHome {
  platform::HeadlessHost host;
  StateStore states;
  BlockingPool pool{4};
  Registry registry{Services{&host, &states, &pool}};
  Program() {
    host.open_window("main");
    register_all_commands(registry);
  }
  // For tests that need a start without trouble: a message means setup succeeded but has something
  // to report, such as a failed move, and counts as a failure here.
  void start() {
    auto setup = setup_back_end(states);
    ASSERT_TRUE(setup.ok()) << setup.error();
    ASSERT_FALSE(setup->message.has_value()) << *setup->message;
  }
  // The window is the label of the calling window, which some commands check. The arguments must
  // be valid JSON because the parse result is used unchecked.
  Result<Json> call(const std::string& command, const std::string& args = "{}", const std::string& window = "main") {
    return call_command(registry, command, *parse_json(args), window);
  }
  // Turns both outcomes into one text, so a single comparison covers them. A command that succeeds
  // without a value gives "ok: null", and an unexpected success shows its value in the test
  // output.
  std::string error_of(const std::string& command, const std::string& args = "{}",
                       const std::string& window = "main") {
    auto outcome = call(command, args, window);
    return outcome.ok() ? "ok: " + to_json_text(*outcome) : outcome.error();
  }
};

TEST(Setup, AFirstStartUsesThePrivateDefaultCacheAndRegistersEverything) {
  Program p;
  std::string loaded_from;
  // The loader is replaced before start because setup is what calls it; here it just notes the
  // path it was given.
  set_taken_at_cache_loader([&](const std::string& file, StateStore&) { loaded_from = file; });
  p.start();
  EXPECT_EQ(shell::cache_root(), p.default_cache);
  struct stat st;
  ASSERT_EQ(::stat(p.cache_base.c_str(), &st), 0);
  // The mask keeps the permission bits and drops the file type: the folder is open to its owner
  // alone.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(*p.call("get_cache_location"),
            *parse_json(R"({"currentDirectory":")" + p.default_cache + R"(","defaultDirectory":")" +
                        p.default_cache + R"(","pendingDirectory":null})"));
  EXPECT_EQ(*p.call("get_cache_config"), *parse_json(R"({"maxSizeMb":2048,"maxAgeDays":30})"));
  // Commands look their state up by type, so setup has to register each of these before a command
  // can use them.
  EXPECT_NE(p.states.find<shell::CacheLimits>(), nullptr);
  EXPECT_NE(p.states.find<shell::SimilarityJobs>(), nullptr);
  EXPECT_NE(p.states.find<shell::BrowseJobs>(), nullptr);
  EXPECT_NE(p.states.find<shell::ModelDownloadSlot>(), nullptr);
  // ASSERT rather than EXPECT, because the next line follows the pointer.
  ASSERT_NE(shell::nikon_sdk_folder(), nullptr);
  EXPECT_EQ(*shell::nikon_sdk_folder(), p.dir.at("resources/nikon-sdk"));
  ASSERT_NE(shell::model_folder(), nullptr);
  EXPECT_EQ(*shell::model_folder(), p.dir.at("data/dev.local.orbisk/models"));
  // This cache sits beside the image cache folder and not in it, so clearing the images does not
  // touch it.
  EXPECT_EQ(loaded_from, p.cache_base + "/taken-at-cache.json");
  // Starting with defaults does not write a settings file.
  EXPECT_FALSE(exists(p.config + "/cache-location.json"));
}

TEST(Setup, FatalFailuresEndTheStartWithTheirTexts) {
  struct Case {
    const char* name;
    std::function<void(Program&)> arrange;
    // A function and not a plain string, because one expected text contains a path that exists
    // only once the Program does. An empty text marks the case whose outcome depends on the
    // machine.
    std::function<std::string(Program&)> error;
  };
  const Case cases[] = {
      {"relative cache folder", [](Program& p) { p.settings(R"({"directory":"rel/orbisk-cache"})"); },
       [](Program&) { return std::string(shell::kNeedAbsolutePath); }},
      {"unparsable settings", [](Program& p) { p.settings(R"({"directory":)"); },
       [](Program&) { return std::string(shell::kCannotReadSettings); }},
      {"cache root already fixed", [](Program&) { ASSERT_TRUE(shell::fix_cache_root("/elsewhere").ok()); },
       [](Program&) { return std::string(shell::kCacheRootAlreadySet); }},
      {"cache location already set",
       [](Program&) { ASSERT_TRUE(shell::set_cache_location_state(shell::CacheLocationRecord{}).ok()); },
       [](Program&) { return std::string(shell::kLocationAlreadySet); }},
      {"cache root is a link",
       [](Program& p) {
         // The parent must exist before the link can be made at the default cache path itself.
         p.dir.mkdir("cache/dev.local.orbisk");
         ASSERT_EQ(::symlink(p.dir.mkdir("somewhere").c_str(), p.default_cache.c_str()), 0);
       },
       [](Program& p) { return std::string(shell::kCacheRootIsLink) + p.default_cache; }},
      {"no home folder at all",
       [](Program& p) {
         // Neither the config nor the data folder can now be taken from the environment: the
         // variables are missing or relative.
         p.env.unset("HOME");
         p.env.unset("XDG_CONFIG_HOME");
         p.env.set("XDG_DATA_HOME", "not/absolute");
       },
       [](Program&) { return std::string(); }},
  };
  for (const auto& c : cases) {
    Program p;
    // Arranging comes after the constructor, which resets the process state, and before setup,
    // which must run into the prepared trouble.
    c.arrange(p);
    auto setup = setup_back_end(p.states);
    std::string expected = c.error(p);
    if (expected.empty()) {
      // Root has a home folder in the password database; either way no crash.
      if (!setup.ok()) {
        EXPECT_FALSE(setup.error().empty());
      }
      continue;
    }
    ASSERT_FALSE(setup.ok()) << c.name;
    // Compares the beginning only, since a message may go on with details, for example about the
    // parse error.
    EXPECT_EQ(setup.error().substr(0, expected.size()), expected) << c.name << ": " << setup.error();
  }
}

TEST(Setup, AFailedMoveIsReportedAndTheOldCacheStaysInUse) {
  Program p;
  std::string pending = p.dir.mkdir("drive") + "/orbisk-cache";
  // The target already holds a file the source does not have, so the move is refused and names
  // that file.
  p.dir.write("drive/orbisk-cache/extra.jpg", "not from the source");
  p.settings(R"({"directory":null,"pending":")" + pending + R"("})");
  auto setup = setup_back_end(p.states);
  // A failed move is not fatal: setup succeeds and hands the text over as a message.
  ASSERT_TRUE(setup.ok()) << setup.error();
  ASSERT_TRUE(setup->message.has_value());
  EXPECT_EQ(*setup->message,
            std::string(shell::kMoveFailed) + "\n" + shell::kTargetDiffers + pending + "/extra.jpg");
  EXPECT_EQ(shell::cache_root(), p.default_cache);
  // The wish to move stays recorded although the old folder is in use.
  EXPECT_EQ((*p.call("get_cache_location"))["pendingDirectory"], pending);
  EXPECT_NE(p.states.find<shell::CacheLimits>(), nullptr);
}

TEST(Setup, ASuccessfulMoveSwitchesTheCacheRoot) {
  Program p;
  std::string pending = p.dir.mkdir("drive") + "/orbisk-cache";
  // One file of one byte in the old place; the stats below find it again through the new root.
  p.dir.write("cache/dev.local.orbisk/orbisk-cache/thumb-1.jpg", "T");
  p.settings(R"({"directory":null,"pending":")" + pending + R"("})");
  p.start();
  EXPECT_EQ(shell::cache_root(), pending);
  EXPECT_EQ(*p.call("get_cache_stats"), *parse_json(R"({"sizeBytes":1,"fileCount":1})"));
}

TEST(UpdateCommands, TheUpdateFlowThroughTheRegistry) {
  Program p;
  p.start();
  p.host.open_window("contact-sheet");
  // Job numbers are handed out across windows, so the second window's first job gets 2.
  EXPECT_EQ(*p.call("begin_update_job", "{}", "contact-sheet"), 1);
  EXPECT_EQ(*p.call("begin_update_job"), 2);
  // Two jobs are still running, which blocks the preparation.
  EXPECT_EQ(p.error_of("try_begin_preparation"), shell::kUpdateBusy);
  EXPECT_EQ(*p.call("end_update_job", R"({"id":1})", "contact-sheet"), nullptr);
  // Ending an unknown job is no error and leaves the others alone; job 2 is still there to be
  // ended next.
  EXPECT_EQ(*p.call("end_update_job", R"({"id":99})"), nullptr);
  EXPECT_EQ(*p.call("end_update_job", R"({"id":2})"), nullptr);
  // No job is left at this point, so the refusal is about the calling window alone.
  EXPECT_EQ(p.error_of("try_begin_preparation", "{}", "settings"), shell::kMainWindowOnly);

  auto labels = p.call("try_begin_preparation");
  ASSERT_TRUE(labels.ok());
  // The reply lists the open windows, here main and contact-sheet.
  EXPECT_EQ(labels->size(), 2u);
  EXPECT_EQ(p.error_of("set_cache_config", R"({"maxSizeMb":1,"maxAgeDays":1})"), shell::kUpdatePreparing);
  EXPECT_EQ(p.error_of("clear_cache"), shell::kUpdatePreparing);
  EXPECT_EQ(p.error_of("set_cache_location", R"({"directory":null})"), shell::kUpdatePreparing);
  EXPECT_EQ(p.error_of("begin_update_job"), shell::kUpdatePreparing);
  // Sealing needs the complete set of open windows. Leaving out contact-sheet is refused, but the
  // preparation stays open and a full list can follow.
  EXPECT_EQ(p.error_of("seal_preparation", R"({"windows":["main"]})"), shell::kWindowsChanged);
  EXPECT_EQ(p.error_of("seal_preparation", R"({"windows":["contact-sheet","main"]})"), "ok: null");
  EXPECT_EQ(p.error_of("cancel_preparation", "{}", "contact-sheet"), shell::kMainWindowOnly);
  // A sealed preparation can still be cancelled, by the main window. This sends the unlock event
  // and lets writers in again, as the last call shows.
  EXPECT_EQ(p.error_of("cancel_preparation"), "ok: null");
  ASSERT_FALSE(p.host.emitted().empty());
  EXPECT_EQ(p.host.emitted().back().event, "update-unlock");
  EXPECT_EQ(p.error_of("set_cache_config", R"({"maxSizeMb":1,"maxAgeDays":1})"), "ok: null");
}

TEST(UpdateCommands, ArgumentsAreCheckedBeforeAnythingRuns) {
  Program p;
  p.start();
  // Missing, text, negative and fractional: each must fail on the argument itself. The flow test
  // shows that a well-formed unknown id succeeds, so these errors do not come from the lookup. A
  // result of 0 from rfind with start 0 means the text begins with the prefix.
  for (const char* args : {"{}", R"({"id":"1"})", R"({"id":-1})", R"({"id":1.5})"})
    EXPECT_EQ(p.error_of("end_update_job", args).rfind("invalid argument `id` for command end_update_job: ", 0), 0u)
        << args;
  for (const char* args : {"{}", R"({"windows":"main"})", R"({"windows":[1]})"})
    EXPECT_EQ(p.error_of("seal_preparation", args).rfind("invalid argument `windows` for command seal_preparation", 0),
              0u)
        << args;
}

TEST(UpdateCommands, AThrowingWriterAnswersWithAFailureAndGivesItsPermitBack) {
  Program p;
  p.start();
  // A second registry with the same services takes the throwing command, so the program's own
  // registration of the commands stays as it is.
  Registry custom{p.registry.services()};
  custom.add("create_backup", [](CommandContext&) -> Result<Work> {
    return Work([]() -> Result<Json> {
      // The permit is a local of the work, so it is released when the exception unwinds the
      // function. Without that the count would stay at 1 and block updates for good.
      auto permit = QV_TRY(shell::acquire_write_permit(false));
      throw std::runtime_error("disk gone");
    });
  });
  auto outcome = call_command(custom, "create_backup", Json::object());
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error(), "internal error in create_backup: disk gone");
  EXPECT_EQ(shell::update_coordinator()->snapshot()->active_writes, 0u);
  EXPECT_TRUE(p.call("try_begin_preparation").ok());
}

TEST(CacheCommands, RepliesUseCamelCaseAndSetConfigPrunesAndSharesTheLimits) {
  Program p;
  p.start();
  // Comparing the dumped text also pins the key names and their order, which comparing parsed
  // values would not do for the order.
  EXPECT_EQ(p.call("get_cache_stats")->dump(), R"({"sizeBytes":0,"fileCount":0})");
  std::string old = p.dir.write("cache/dev.local.orbisk/orbisk-cache/old.jpg", "12345");
  ASSERT_TRUE(quorvel::testing::set_mtime(old, shell::file_time_now() - 3 * quorvel::testing::kTicksPerDay));
  p.dir.write("cache/dev.local.orbisk/orbisk-cache/new.png.tmp", "1");
  // 5 + 1 bytes: the unfinished file is counted although its name is no cache name.
  EXPECT_EQ(p.call("get_cache_stats")->dump(), R"({"sizeBytes":6,"fileCount":2})");
  EXPECT_EQ(p.error_of("set_cache_config", R"({"maxSizeMb":1,"maxAgeDays":1})"), "ok: null");
  EXPECT_EQ(p.call("get_cache_config")->dump(), R"({"maxSizeMb":1,"maxAgeDays":1})");
  EXPECT_EQ(shell::process_cache_config(), (shell::CacheConfig{1, 1}));
  // Three days old against the new limit of one day. The size limit plays no part with 6 bytes in
  // the folder.
  EXPECT_FALSE(exists(old));
  EXPECT_EQ(p.error_of("set_cache_config", R"({"maxSizeMb":-1,"maxAgeDays":1})").rfind("invalid argument `maxSizeMb`", 0),
            0u);
  EXPECT_EQ(p.error_of("clear_cache"), "ok: null");
  EXPECT_EQ(p.call("get_cache_stats")->dump(), R"({"sizeBytes":0,"fileCount":0})");
}

TEST(CacheCommands, SetCacheLocationRunsAsyncAndRecordsTheChoice) {
  Program p;
  p.start();
  std::string drive = p.dir.mkdir("drive");
  auto reply = p.call("set_cache_location", R"({"directory":")" + drive + R"("})");
  ASSERT_TRUE(reply.ok()) << reply.error();
  // The chosen folder is the parent; the cache gets its own subfolder in it. The choice is
  // pending, to be carried out by setup at a later start.
  EXPECT_EQ((*reply)["pendingDirectory"], drive + "/orbisk-cache");
  EXPECT_EQ(*p.call("get_cache_location"), *reply);
  EXPECT_EQ(p.error_of("set_cache_location", R"({"directory":"relative"})"), shell::kNeedExistingAbsoluteFolder);
  // A missing directory counts as null and takes the pending move back, while a value of the wrong
  // type is an error.
  EXPECT_TRUE((*p.call("set_cache_location", "{}"))["pendingDirectory"].is_null());
  EXPECT_EQ(p.error_of("set_cache_location", R"({"directory":5})").rfind("invalid argument `directory`", 0), 0u);
}

TEST(CacheCommands, TheLocationIsUnknownBeforeSetup) {
  // start() is left out on purpose: the commands are registered, but the state they need is not
  // there yet.
  Program p;
  EXPECT_EQ(p.error_of("get_cache_location"), shell::kLocationNotInitialised);
  EXPECT_EQ(p.error_of("get_cache_config"), "state CacheLimits is not registered for command get_cache_config");
}

// Replaces the real pause with a recorder, so the tests do not wait. For each pause it keeps the
// length and how many window requests had been made by then.
struct Front : Program {
  std::vector<size_t> paused_after;
  std::vector<std::chrono::milliseconds> pauses;
  Front() {
    start();
    // Installed after start and after the base constructor's reset, which would remove it. The
    // lambda captures this; the base destructor takes it out again.
    shell::set_front_pause([this](std::chrono::milliseconds ms) {
      pauses.push_back(ms);
      paused_after.push_back(host.window_requests().size());
    });
  }
};

TEST(BringContactSheetToFront, StepsThroughTheWindowRequestsInOrder) {
  {
    Front f;
    // Without a contact-sheet window the command answers false and asks nothing of the host, not
    // even whether it is minimized.
    EXPECT_EQ(*f.call("bring_contact_sheet_to_front"), false);
    EXPECT_TRUE(f.host.window_requests().empty());
  }
  {
    Front f;
    f.host.open_window("contact-sheet");
    f.host.set_minimized("contact-sheet", true);
    EXPECT_EQ(*f.call("bring_contact_sheet_to_front", "{}", "main"), true);
    const std::vector<std::string> expected = {
        "contact-sheet:minimized", "contact-sheet:unminimize",     "contact-sheet:show",
        "contact-sheet:focus",     "contact-sheet:always-on-top",  "contact-sheet:not-always-on-top",
        "contact-sheet:attention"};
    EXPECT_EQ(f.host.window_requests(), expected);
    EXPECT_EQ(f.pauses, std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(120)});
    // The one pause comes after the fifth request, between setting always-on-top and taking it
    // back.
    EXPECT_EQ(f.paused_after, std::vector<size_t>{5});
  }
  {
    Front f;
    f.host.open_window("contact-sheet");
    EXPECT_EQ(*f.call("bring_contact_sheet_to_front"), true);
    EXPECT_EQ(f.host.window_requests().size(), 6u);  // already in front: no un-minimize
  }
}

TEST(BringContactSheetToFront, AFailedRequestEndsTheCommandExceptTheLastOne) {
  struct Case {
    const char* failing;
    std::string outcome;
    // Counts the failing request too: a failure at focus, the fourth step, gives 4 and nothing
    // after it is tried. A failed attention request is ignored, so all 7 are made and the answer
    // is still true.
    size_t requests;
  };
  const Case cases[] = {
      {"minimized", "no state", 1}, {"unminimize", "no state", 2},         {"show", "no state", 3},
      {"focus", "no state", 4},     {"always-on-top", "no state", 5},      {"not-always-on-top", "no state", 6},
      {"attention", "ok: true", 7},
  };
  for (const auto& c : cases) {
    Front f;
    f.host.open_window("contact-sheet");
    f.host.set_minimized("contact-sheet", true);
    f.host.fail_request(c.failing, "no state");
    EXPECT_EQ(f.error_of("bring_contact_sheet_to_front"), c.outcome) << c.failing;
    EXPECT_EQ(f.host.window_requests().size(), c.requests) << c.failing;
  }
}

TEST(SmallCommands, OpenDevtoolsAlwaysFails) {
  Program p;
  // No setup is needed, since the command answers with this fixed text.
  EXPECT_EQ(p.error_of("open_devtools"), "検証ツールはデバッグビルドでのみ使用できます");
}

TEST(SmallCommands, CancelAiModelDownloadSetsTheRunningDownloadsFlag) {
  Program p;
  p.start();
  // With no download running there is no flag to set, and that is a success.
  EXPECT_EQ(p.error_of("cancel_ai_model_download"), "ok: null");
  auto slot = p.states.find<shell::ModelDownloadSlot>();
  // The slot and the test share one flag, as a running download would, so the command's change is
  // visible here.
  auto flag = shell::make_cancel_flag();
  **slot->cancel.lock() = flag;
  EXPECT_EQ(p.error_of("cancel_ai_model_download"), "ok: null");
  EXPECT_TRUE(flag->load());
  // Even a poisoned slot does not turn cancelling into an error.
  slot->cancel.poison_for_tests();
  EXPECT_EQ(p.error_of("cancel_ai_model_download"), "ok: null");
}

TEST(SmallCommands, CheckFileExistsFollowsLinksAndIsFalseOnAnyError) {
  Program p;
  std::string file = p.dir.write("photo.jpg", "x");
  std::string folder = p.dir.mkdir("folder");
  std::string link = p.dir.at("link.jpg");
  std::string dangling = p.dir.at("dangling.jpg");
  ASSERT_EQ(::symlink(file.c_str(), link.c_str()), 0);
  ASSERT_EQ(::symlink(p.dir.at("gone").c_str(), dangling.c_str()), 0);
  struct Case {
    std::string path;
    bool exists;
  };
  // The last path treats a regular file as a folder, which the system reports as an error and not
  // as a missing entry; the answer is false all the same.
  const Case cases[] = {
      {file, true},          {folder, true}, {link, true},          {dangling, false},
      {p.dir.at("no"), false}, {"", false},  {file + "/child", false},
  };
  for (const auto& c : cases) {
    // Built as an object and not pasted into JSON text, so a path needs no escaping.
    Json args = Json::object();
    args["path"] = c.path;
    auto reply = call_command(p.registry, "check_file_exists", args);
    ASSERT_TRUE(reply.ok()) << c.path;
    EXPECT_EQ(*reply, c.exists) << c.path;
  }
  EXPECT_EQ(p.error_of("check_file_exists", R"({"path":1})").rfind("invalid argument `path`", 0), 0u);
  // A NUL would make the question about a shorter path: refused like every path argument.
  Json nul = Json::object();
  // The explicit length of 2 keeps the NUL and the x; without it the literal would end at the NUL
  // and add nothing.
  nul["path"] = file + std::string("\0x", 2);
  EXPECT_EQ(call_command(p.registry, "check_file_exists", nul).error(),
            "invalid argument `path` for command check_file_exists: a path cannot contain a NUL character");
}

TEST(UserFolders, FollowTheXdgVariablesAndFallBackToHome) {
  UserHome h;
  auto folders = shell::resolve_user_folders();
  ASSERT_TRUE(folders.ok());
  EXPECT_EQ(folders->config_dir, h.dir.at("config/dev.local.orbisk"));
  EXPECT_EQ(folders->data_dir, h.dir.at("data/dev.local.orbisk"));
  EXPECT_EQ(folders->local_data_dir, h.dir.at("cache/dev.local.orbisk"));
  EXPECT_EQ(folders->cache_base_dir, folders->local_data_dir);
  EXPECT_EQ(folders->resource_dir, h.dir.at("resources"));
  EXPECT_EQ(folders->runtime_dir, folders->local_data_dir);

  // Relative, unset and empty are the three ways a variable can be unusable, and each falls back
  // to its folder under HOME.
  h.env.set("XDG_CONFIG_HOME", "relative");
  h.env.unset("XDG_DATA_HOME");
  h.env.set("XDG_CACHE_HOME", "");
  h.env.set("XDG_RUNTIME_DIR", h.dir.at("run"));
  h.env.unset("ORBISK_RESOURCE_DIR");
  folders = shell::resolve_user_folders();
  ASSERT_TRUE(folders.ok());
  EXPECT_EQ(folders->config_dir, h.dir.at(".config/dev.local.orbisk"));
  EXPECT_EQ(folders->data_dir, h.dir.at(".local/share/dev.local.orbisk"));
  EXPECT_EQ(folders->local_data_dir, h.dir.at(".cache/dev.local.orbisk"));
  EXPECT_EQ(folders->runtime_dir, h.dir.at("run"));
  char exe[4096] = {};
  // readlink adds no terminator. Reading one byte less than the zeroed buffer leaves a zero at the
  // end.
  ASSERT_GT(::readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
  // Without the variable the resources are expected beside the program: for /a/b/prog the right
  // side is /a/b/, hence the slash added on the left.
  EXPECT_EQ(folders->resource_dir + "/", std::string(exe).substr(0, std::string(exe).rfind('/') + 1));

  // A relative resource folder is taken from the working folder, as an installed copy's user may give it.
  char previous[4096] = {};
  ASSERT_NE(::getcwd(previous, sizeof previous), nullptr);
  ASSERT_EQ(::chdir(h.dir.path().c_str()), 0);
  h.env.set("ORBISK_RESOURCE_DIR", "given/resources");
  folders = shell::resolve_user_folders();
  // The working folder belongs to the whole process, so it is restored before the result is
  // checked; a failed ASSERT would otherwise leave later tests in a deleted folder.
  ASSERT_EQ(::chdir(previous), 0);
  ASSERT_TRUE(folders.ok());
  EXPECT_EQ(folders->resource_dir, h.dir.at("given/resources"));
}

}  // namespace
}  // namespace quorvel::app
